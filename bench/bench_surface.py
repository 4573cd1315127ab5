"""The Python surface as users reach for it: _larkspin against lxml and ElementTree.

Usage: python bench/bench_surface.py [--items 30000] [--repeat 7] [--doc LABEL=PATH ...] [--json]

Documents: the generated item records (generate.items) and the real
catalogue (a software list); each has a task, chosen by its root element:
the record element, the two attributes and the child read from every record,
the tag for iter(tag) and the query for xpath_values.

Operations, each peer written as its users write it:
  handle xpath    doc.xpath("//*") against lxml's root.xpath("//*"): the
                  figure that matters is the time per element selected
  handle children e.children of every element that has element children
                  against list(e): the time per child handle made
  iter walk       for e in root.iter(): e.name, e.attrs; the peers:
                  for e in root.iter(): e.tag, len(e.attrib)
  parse+iter walk the same walk, parse of the bytes included
  end-to-end      parse the bytes, then a dict of the two attributes and the
                  child's text for every record: iter(record), get and
                  findtext, the same code for the three libraries
  parent          [e.parent for e in records] against lxml's
                  [e.getparent() for e in records]
  parent loop     e.xpath("..") on every item of generated documents of n
                  and 4n items (n = 1000, less for fewer --items; catalog
                  documents only): the ratio of the two times is about 4 when
                  the loop is linear, 16 when each call costs time in
                  proportion to the document
  iter(tag)       a loop over root.iter(tag), against lxml's and ElementTree's
  values          doc.xpath_values(query) against lxml's root.xpath(query)
ElementTree has no parent and no XPath, so it is left out of those rows; its
handles are its elements, so its children row is a list copy.

Figures are medians of --repeat rounds after a warm-up, each round timing
every library once in turn; a side whose warm-up takes more than --budget
seconds is not repeated, and that run is its figure (the row says so).
Results are checked alike before timing.
"""

from __future__ import annotations

import argparse
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from typing import Callable, NamedTuple

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import (CORPUS, CORPUS_LABEL, add_document_arguments, emit, interleaved_within_budget,  # noqa: E402
                    surface_table)
from generate import ITEMS, ensure_items, items  # noqa: E402


class Task(NamedTuple):
    record: str
    attributes: tuple[str, str]
    child: str
    tag: str
    values_query: str
    generated: Callable[[int], bytes] | None  # the same kind of document with n records, if it can be made


TASKS = {  # by root element name
    "catalog": Task("item", ("id", "price"), "name", "tag", "//item/@id", items),
    "softwarelist": Task("software", ("name", "cloneof"), "description", "rom", "//rom/@crc", None),
}
PARENT_LOOP_RECORDS = 1000
PARSERS = {"larkspin": _larkspin.parse, "lxml": lxml.etree.fromstring, "ElementTree": ElementTree.fromstring}


def count(iterable) -> int:
    total = 0
    for _ in iterable:
        total += 1
    return total


def walk_larkspin(root: _larkspin.Element) -> int:
    elements = 0
    for e in root.iter():
        e.name, e.attrs
        elements += 1
    return elements


def walk_etree(root) -> int:  # lxml and ElementTree elements alike
    elements = 0
    for e in root.iter():
        e.tag, len(e.attrib)
        elements += 1
    return elements


WALKS = {"larkspin": walk_larkspin, "lxml": walk_etree, "ElementTree": walk_etree}


def root_of(name: str, tree):
    return tree.root if name == "larkspin" else tree


def records(parse: Callable, data: bytes, task: Task) -> list[dict]:
    """The end-to-end task: larkspin's Document and the peers' root elements all have iter, get and findtext."""
    first, second = task.attributes
    return [{first: e.get(first), second: e.get(second), task.child: e.findtext(task.child)}
            for e in parse(data).iter(task.record)]


def measure_document(label: str, data: bytes, repeat: int, budget: float) -> list[dict]:
    trees = {name: parse(data) for name, parse in PARSERS.items()}
    doc, root = trees["larkspin"], trees["larkspin"].root
    if root.name not in TASKS:
        raise SystemExit(f"{label}: no task for a document whose root element is {root.name!r}")
    task = TASKS[root.name]
    roots = {name: root_of(name, tree) for name, tree in trees.items()}
    rows = []

    def row(operation: str, fns: dict[str, Callable[[], object]], counted: int, detail: str = "") -> None:
        got = interleaved_within_budget(fns, repeat, budget)
        rows.append({"document": label, "size": len(data), "operation": operation, "detail": detail,
                     "count": counted, "seconds": {name: seconds for name, (seconds, _, _) in got.items()},
                     "single run": any(once for _, once, _ in got.values())})

    elements = walk_larkspin(root)
    if walk_etree(roots["ElementTree"]) != elements:
        raise SystemExit(f"{label}: larkspin and ElementTree walk different numbers of elements")
    selected = len(doc.xpath("//*"))
    row("handle xpath", {"larkspin": lambda: doc.xpath("//*"), "lxml": lambda: roots["lxml"].xpath("//*")},
        selected)
    parents = {name: [e for e in tree.iter() if len(e)] for name, tree in roots.items()}
    row("handle children", {
        "larkspin": lambda: [e.children for e in parents["larkspin"]],
        "lxml": lambda: [list(e) for e in parents["lxml"]],
        "ElementTree": lambda: [list(e) for e in parents["ElementTree"]],
    }, sum(len(e) for e in parents["larkspin"]))
    row("iter walk", {name: lambda name=name: WALKS[name](roots[name]) for name in PARSERS}, elements)
    row("parse+iter walk",
        {name: lambda name=name: WALKS[name](root_of(name, PARSERS[name](data))) for name in PARSERS}, elements)

    dicts = {name: records(parse, data, task) for name, parse in PARSERS.items()}
    # Where the document holds references ("&amp;"), larkspin's strings keep them as written.
    if len({len(found) for found in dicts.values()}) != 1 or (b"&" not in data and dicts["larkspin"] != dicts["lxml"]):
        raise SystemExit(f"{label}: the end-to-end task gives different records")
    row("end-to-end", {name: lambda parse=parse: records(parse, data, task) for name, parse in PARSERS.items()},
        len(dicts["larkspin"]))

    ours, theirs = list(doc.iter(task.record)), list(roots["lxml"].iter(task.record))
    if [e.parent.name for e in ours] != [e.getparent().tag for e in theirs]:
        raise SystemExit(f"{label}: the records' parents differ")
    row("parent", {"larkspin": lambda: [e.parent for e in ours], "lxml": lambda: [e.getparent() for e in theirs]},
        len(ours))
    if task.generated is not None:
        n = max(1, min(PARENT_LOOP_RECORDS, len(ours) // 4))
        loops = {}
        for size, records_made in (("n", n), ("4n", 4 * n)):
            made = _larkspin.parse(task.generated(records_made))
            loops[size] = lambda chosen=list(made.iter(task.record)), made=made: [e.xpath("..") for e in chosen]
        row("parent loop", loops, n)

    tagged = {name: count(tree.iter(task.tag)) for name, tree in roots.items()}
    if len(set(tagged.values())) != 1:
        raise SystemExit(f"{label}: iter({task.tag!r}) counts differ: {tagged}")
    row("iter(tag)", {name: lambda tree=tree: count(tree.iter(task.tag)) for name, tree in roots.items()},
        tagged["larkspin"], repr(task.tag))

    values = doc.xpath_values(task.values_query)
    if values != [str(value) for value in roots["lxml"].xpath(task.values_query)]:
        raise SystemExit(f"{label}: xpath_values({task.values_query!r}) differs from lxml's xpath")
    row("values", {"larkspin": lambda: doc.xpath_values(task.values_query),
                   "lxml": lambda: roots["lxml"].xpath(task.values_query)}, len(values), task.values_query)
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_document_arguments(parser, shapes=False)
    parser.add_argument("--items", type=int, default=ITEMS, help="how many item records to generate")
    parser.add_argument("--budget", type=float, default=2.0, help="seconds; slower first runs are not repeated")
    args = parser.parse_args()
    docs = [(label, Path(path)) for label, _, path in (doc.partition("=") for doc in args.doc)]
    if not docs:
        docs = [("items", ensure_items(args.items))] + ([(CORPUS_LABEL, CORPUS)] if CORPUS.exists() else [])
    rows = [row for label, path in docs for row in measure_document(label, path.read_bytes(), args.repeat, args.budget)]
    if args.json:
        emit("surface", rows)
    else:
        print(surface_table(rows))


if __name__ == "__main__":
    main()
