"""Serialization and validation throughput: to_xml against lxml and ElementTree, and validate.

Usage: python bench/bench_serialize.py [--size-mb 10] [--rounds 7]

Each library writes the tree it parsed from the same document. Figures are
medians in MB/s of the *input document's* size (the same bytes for every
library), so they compare as inverse times. Compact outputs are about the
input's size; pretty outputs are not (larkspin indents every level, lxml leaves
mixed content alone), so their sizes are printed too.

- larkspin: Document.to_xml(False) and to_xml(True), returning str;
- lxml: lxml.etree.tostring(root) and with pretty_print=True, returning bytes
  (its default and fastest form);
- ElementTree: ElementTree.tostring(root, encoding="unicode"), returning str
  (it has no pretty-printing of its own);
- validate: _larkspin.validate over the document's str.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import markdown_table, median_seconds, throughput_mb_s  # noqa: E402
from generate import SHAPES, ensure_file  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    rows = []
    for shape in SHAPES:
        data = ensure_file(shape, args.size_mb).read_bytes()
        text = data.decode("utf-8")
        doc = _larkspin.parse(data)
        lxml_root = lxml.etree.fromstring(data)
        et_root = ElementTree.fromstring(data)
        timed = {
            "compact": lambda: doc.to_xml(False),
            "pretty": lambda: doc.to_xml(True),
            "lxml compact": lambda: lxml.etree.tostring(lxml_root),
            "lxml pretty": lambda: lxml.etree.tostring(lxml_root, pretty_print=True),
            "ElementTree": lambda: ElementTree.tostring(et_root, encoding="unicode"),
            "validate": lambda: _larkspin.validate(text),
        }
        # Rounds take turns over the libraries, so a burst of load on a shared
        # machine falls on all of them alike rather than on whichever ran then.
        rounds: dict[str, list[float]] = {name: [] for name in timed}
        for fn in timed.values():
            fn()  # warm-up
        for _ in range(args.rounds):
            for name, fn in timed.items():
                rounds[name].append(median_seconds(fn, repeat=3, warmup=0))
        mb_s = {name: throughput_mb_s(len(data), statistics.median(times)) for name, times in rounds.items()}
        # Pretty output sizes differ widely: larkspin indents every level,
        # lxml leaves mixed content (and so most of these documents) as is.
        pretty_mb = len(doc.to_xml(True).encode()) / 1e6
        lxml_pretty_mb = len(timed["lxml pretty"]()) / 1e6
        rows.append([
            f"{shape} ({len(data) / 1e6:.0f} MB)",
            f"{mb_s['compact']:.0f}",
            f"{mb_s['pretty']:.0f}",
            f"{mb_s['lxml compact']:.0f}",
            f"{mb_s['lxml pretty']:.0f}",
            f"{mb_s['ElementTree']:.0f}",
            f"{mb_s['compact'] / mb_s['lxml compact']:.1f}x",
            f"{mb_s['pretty'] / mb_s['lxml pretty']:.1f}x",
            f"{pretty_mb:.0f} / {lxml_pretty_mb:.0f}",
            f"{mb_s['validate']:.0f}",
        ])

    print(markdown_table(
        ["document", "to_xml(False)", "to_xml(True)", "lxml", "lxml pretty", "ElementTree",
         "vs lxml", "pretty vs lxml pretty", "pretty output MB (larkspin / lxml)", "validate"],
        rows,
    ))
    print(f"\nMB/s of input document size; median over {args.rounds} rounds of the median of 3 runs.")


if __name__ == "__main__":
    main()
