"""Memory added by a parse: _larkspin against lxml and ElementTree.

Usage: python bench/bench_memory.py [--size-mb 100] [--doc LABEL=PATH ...] [--json]

Every (parser, document) pair runs in a fresh interpreter that imports its
parser, reads the document's bytes, notes its resident memory, parses, and
reports its peak resident memory (the kernel's high-water mark) minus the
resident memory noted before the parse: what the parse added at its worst,
copies and growth slack included, with the tree still alive. The input's own
bytes are not counted for anyone.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import add_document_arguments, documents, emit, markdown_table  # noqa: E402

PARSERS = ("larkspin", "lxml", "ElementTree")


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_resident_bytes() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # Linux reports KiB


def child(parser: str, path: str) -> None:
    if parser == "larkspin":
        import _larkspin

        parse = _larkspin.parse
    elif parser == "lxml":
        import lxml.etree

        parse = lxml.etree.fromstring
    else:
        import xml.etree.ElementTree as ElementTree

        parse = ElementTree.fromstring
    data = Path(path).read_bytes()
    before = resident_bytes()
    peak_before = peak_resident_bytes()
    tree = parse(data)
    peak = peak_resident_bytes()
    print(json.dumps({"added": peak - before, "resident_before": before, "peak_before": peak_before,
                      "alive": tree is not None}))


def measure(docs: list[tuple[str, Path]]) -> list[dict]:
    rows = []
    for label, path in docs:
        added = {}
        for parser in PARSERS:
            out = subprocess.run([sys.executable, __file__, "--child", parser, str(path)], check=True,
                                 capture_output=True, text=True).stdout
            added[parser] = json.loads(out)["added"]
        rows.append({"document": label, "size": path.stat().st_size, "operation": "memory", "bytes": added})
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_document_arguments(parser)
    parser.add_argument("--child", nargs=2, metavar=("PARSER", "PATH"), help=argparse.SUPPRESS)
    parser.set_defaults(size_mb=100.0)
    args = parser.parse_args()
    if args.child:
        child(*args.child)
        return
    rows = measure(documents(args))
    if args.json:
        emit("memory", rows)
        return
    table = [[f"{row['document']} ({row['size'] / 1e6:.0f} MB)",
              *(f"{row['bytes'][name] / 1e6:.0f} ({row['bytes'][name] / row['size']:.1f}x)" for name in PARSERS)]
             for row in rows]
    print(markdown_table(["document", *(f"{name} MB added (x input)" for name in PARSERS)], table))


if __name__ == "__main__":
    main()
