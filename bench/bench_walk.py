"""Walking a whole parsed tree from Python: _larkspin against lxml and ElementTree.

Usage: python bench/bench_walk.py [--size-mb 10] [--repeat 7] [--doc LABEL=PATH ...] [--json]

Each library walks the tree it parsed from the same document, depth first,
reading for every element its name, its attributes as a dict and its list of
element children, and the text of every element without element children.
Only there do the three libraries mean the same string by "text" (larkspin's
is all text below the element; lxml's and ElementTree's is the text before
the first child), so the walks do the same work and must count the same
elements, name bytes and attributes, which the script checks. Figures are
median seconds of one walk over rounds that time every library once, in turn.
"""

from __future__ import annotations

import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import measure_from_command_line, interleaved_medians, markdown_table  # noqa: E402


def walk_larkspin(root: _larkspin.Element) -> tuple[int, int, int, int]:
    elements = name_bytes = attributes = text_chars = 0
    stack = [root]
    while stack:
        element = stack.pop()
        elements += 1
        name_bytes += len(element.name)
        attributes += len(element.attrs)
        children = element.children
        if children:
            stack.extend(children)
        else:
            text_chars += len(element.text)
    return elements, name_bytes, attributes, text_chars


def walk_etree(root) -> tuple[int, int, int, int]:  # lxml and ElementTree elements alike
    elements = name_bytes = attributes = text_chars = 0
    stack = [root]
    while stack:
        element = stack.pop()
        elements += 1
        name_bytes += len(element.tag)
        attributes += len(dict(element.attrib))
        children = list(element)
        if children:
            stack.extend(children)
        else:
            text_chars += len(element.text or "")
    return elements, name_bytes, attributes, text_chars


def measure(docs: list[tuple[str, Path]], repeat: int) -> list[dict]:
    rows = []
    for label, path in docs:
        data = path.read_bytes()
        walks = {
            "larkspin": (walk_larkspin, _larkspin.parse(data).root),
            # Comments and processing instructions dropped, as larkspin and
            # ElementTree do, so that lxml walks elements only.
            "lxml": (walk_etree, lxml.etree.fromstring(data, lxml.etree.XMLParser(remove_comments=True,
                                                                                  remove_pis=True))),
            "ElementTree": (walk_etree, ElementTree.fromstring(data)),
        }
        totals = {name: walk(root) for name, (walk, root) in walks.items()}
        # Text lengths may differ: larkspin keeps references such as "&amp;"
        # as written, the others decode them.
        if len({total[:3] for total in totals.values()}) != 1:
            raise SystemExit(f"{label}: the walks disagree: {totals}")
        times = interleaved_medians({name: lambda w=walk, r=root: w(r) for name, (walk, root) in walks.items()},
                                    repeat)
        rows.append({"document": label, "size": len(data), "operation": "walk", "elements": totals["lxml"][0],
                     "seconds": times})
    return rows


def main() -> None:
    rows = measure_from_command_line("walk", __doc__.splitlines()[0], measure)
    if rows is None:
        return
    table = [[row["document"], f"{row['elements']:,}",
              *(f"{row['seconds'][name] * 1e3:.0f}" for name in ("larkspin", "lxml", "ElementTree")),
              f"{row['seconds']['lxml'] / row['seconds']['larkspin']:.1f}x",
              f"{row['seconds']['ElementTree'] / row['seconds']['larkspin']:.1f}x"] for row in rows]
    print(markdown_table(["document", "elements", "larkspin ms", "lxml ms", "ElementTree ms", "vs lxml",
                          "vs ElementTree"], table))


if __name__ == "__main__":
    main()
