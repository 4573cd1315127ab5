"""Parse throughput: _larkspin.parse against lxml and ElementTree, and the C++ core alone.

Usage: python bench/bench_parse.py [--size-mb 10] [--repeat 7]

Every parser gets the same bytes in the same run; figures are medians in MB/s
of input. The C++ core figures come from bench/core_bench.cpp, built here with
CMake in build/bench.
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import markdown_table, median_seconds, throughput_mb_s  # noqa: E402
from generate import SHAPES, ensure_file  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def build_core_bench() -> Path:
    build = ROOT / "build" / "bench"
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DLARKSPIN_BUILD_BENCH=ON", "-DLARKSPIN_BUILD_PYTHON=OFF"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(build), "--target", "core_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return build / "core_bench"


def core_figures(binary: Path, files: list[Path], repeat: int) -> dict[tuple[str, str], float]:
    out = subprocess.run([str(binary), "--repeat", str(repeat), *map(str, files)],
                         check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        row = json.loads(line)
        figures[(Path(row["file"]).name, row["what"])] = row["mb_per_s"]
    return figures


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()

    files = [ensure_file(shape, args.size_mb) for shape in SHAPES]
    core = core_figures(build_core_bench(), files, args.repeat)

    rows = []
    for shape, path in zip(SHAPES, files):
        data = path.read_bytes()
        mb_s = {
            name: throughput_mb_s(len(data), median_seconds(lambda fn=fn: fn(data), args.repeat))
            for name, fn in (
                ("larkspin", _larkspin.parse),
                ("lxml", lxml.etree.fromstring),
                ("ElementTree", ElementTree.fromstring),
            )
        }
        rows.append([
            f"{shape} ({len(data) / 1e6:.0f} MB)",
            f"{mb_s['larkspin']:.0f}",
            f"{mb_s['lxml']:.0f}",
            f"{mb_s['ElementTree']:.0f}",
            f"{mb_s['larkspin'] / mb_s['lxml']:.1f}x",
            f"{mb_s['larkspin'] / mb_s['ElementTree']:.1f}x",
            f"{core[(path.name, 'larkspin')]:.0f}",
        ])
    print(markdown_table(
        ["document", "larkspin MB/s", "lxml MB/s", "ElementTree MB/s", "vs lxml", "vs ElementTree",
         "C++ core MB/s"],
        rows,
    ))


if __name__ == "__main__":
    main()
