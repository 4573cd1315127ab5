"""Serialization and validation throughput: to_xml against lxml and ElementTree, and validate.

Usage: python bench/bench_serialize.py [--size-mb 10] [--repeat 7] [--doc LABEL=PATH ...] [--json]

Each library writes the tree it parsed from the same document. Figures are
MB/s of the *input document's* size (the same bytes for every library), so
they compare as inverse times. Compact outputs are about the input's size;
pretty outputs are not (larkspin indents every level, lxml leaves mixed
content alone), so their sizes are printed too.

- to_xml: Document.to_xml(False), returning str; lxml.etree.tostring(root),
  returning bytes (its default and fastest form); ElementTree.tostring(root,
  encoding="unicode"), returning str;
- to_xml pretty: Document.to_xml(True); lxml.etree.tostring(root,
  pretty_print=True) (ElementTree has no pretty-printing of its own);
- validate: _larkspin.validate over the document's str.

Each figure is the median of --repeat rounds. A round times every
implementation once, in turn, so a burst of load on a shared machine falls on
all of them alike rather than on whichever happened to run then.
"""

from __future__ import annotations

import argparse
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import add_document_arguments, documents, emit, interleaved_medians, markdown_table  # noqa: E402


def measure(docs: list[tuple[str, Path]], repeat: int) -> tuple[list[dict], dict[str, tuple[float, float]]]:
    rows = []
    pretty_sizes = {}
    for label, path in docs:
        data = path.read_bytes()
        text = data.decode("utf-8")
        doc = _larkspin.parse(data)
        lxml_root = lxml.etree.fromstring(data)
        et_root = ElementTree.fromstring(data)
        operations = {
            "to_xml": {
                "larkspin": lambda: doc.to_xml(False),
                "lxml": lambda: lxml.etree.tostring(lxml_root),
                "ElementTree": lambda: ElementTree.tostring(et_root, encoding="unicode"),
            },
            "to_xml pretty": {
                "larkspin": lambda: doc.to_xml(True),
                "lxml": lambda: lxml.etree.tostring(lxml_root, pretty_print=True),
            },
            "validate": {"larkspin": lambda: _larkspin.validate(text)},
        }
        seconds = interleaved_medians(
            {(operation, impl): fn for operation, impls in operations.items() for impl, fn in impls.items()}, repeat
        )
        for operation, impls in operations.items():
            rows.append({"document": label, "size": len(data), "operation": operation,
                         "seconds": {impl: seconds[operation, impl] for impl in impls}})
        pretty_sizes[label] = (len(doc.to_xml(True).encode()) / 1e6,
                               len(lxml.etree.tostring(lxml_root, pretty_print=True)) / 1e6)
    return rows, pretty_sizes


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_document_arguments(parser)
    args = parser.parse_args()
    rows, pretty_sizes = measure(documents(args), args.repeat)
    if args.json:
        emit("serialize", rows)
        return

    by_document: dict[str, dict[str, dict[str, float]]] = {}
    for row in rows:
        by_document.setdefault(row["document"], {"size": row["size"]})[row["operation"]] = {
            impl: row["size"] / 1e6 / seconds for impl, seconds in row["seconds"].items()
        }
    table = []
    for label, ops in by_document.items():
        compact, pretty, validate = ops["to_xml"], ops["to_xml pretty"], ops["validate"]
        table.append([
            f"{label} ({ops['size'] / 1e6:.0f} MB)",
            f"{compact['larkspin']:.0f}",
            f"{pretty['larkspin']:.0f}",
            f"{compact['lxml']:.0f}",
            f"{pretty['lxml']:.0f}",
            f"{compact['ElementTree']:.0f}",
            f"{compact['larkspin'] / compact['lxml']:.1f}x",
            f"{pretty['larkspin'] / pretty['lxml']:.1f}x",
            "{:.0f} / {:.0f}".format(*pretty_sizes[label]),
            f"{validate['larkspin']:.0f}",
        ])
    print(markdown_table(
        ["document", "to_xml(False)", "to_xml(True)", "lxml", "lxml pretty", "ElementTree",
         "vs lxml", "pretty vs lxml pretty", "pretty output MB (larkspin / lxml)", "validate"],
        table,
    ))
    print(f"\nMB/s of input document size; median of {args.repeat} interleaved rounds.")


if __name__ == "__main__":
    main()
