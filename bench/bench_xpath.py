"""XPath query times against lxml, and how query time grows with document size.

Usage: python bench/bench_xpath.py [--size-mb 10] [--repeat 7] [--scaling 500000,1000000]

Part 1: typical queries on the benchmark documents, each answered by
Document.xpath and by lxml's xpath on the root element of the same document
parsed by lxml, in the same run. Figures are medians in milliseconds,
including the making of the result objects (Element handles here, lxml's
element proxies and strings there); the ratio is lxml's time over ours.

lxml is quadratic on some queries: its node-sets drop repeats by a linear
search for every node added or merged, so "//price/.." takes tens of seconds
on the 10 MB document, and the union "//name | //price" minutes (the table's
union is smaller for that reason). A measurement whose first run exceeds
--budget seconds is not repeated, and is marked with "*".

Part 2: four queries on generated documents of two sizes (by default 500,000
and 1,000,000 elements); linear time shows as a ratio near 2 between them.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import markdown_table, median_seconds  # noqa: E402
from generate import ensure_file  # noqa: E402

# (document shape, query); ELEMENT_QUERY runs Element.xpath from many elements.
QUERIES = [
    ("records", "//item[@id='i5000']"),
    ("records", "//item/name/text()"),
    ("records", "//item[price > 100]"),
    ("records", "//item[count(price) = 1][@stock > 45]"),
    ("records", "//price/.."),
    ("records", "//name/ancestor::*"),
    ("records", "//item[@stock=0]/name | //item[@stock=50]/price"),
    ("records", "//*[contains(., 'garden')]"),
    ("records", "/catalog/item[@category='river']/@id"),
    ("text", "//p[contains(., 'lark spin')]/em"),
    ("nested", "//leaf/ancestor::n3[@d > 150]"),
]
ELEMENT_QUERY = ("records", "price/text()", 10_000)


def timed(fn, repeat: int, budget: float) -> tuple[float, bool, object]:
    """Median seconds of fn(), whether it ran only once (a first run longer
    than `budget`), and the result of the first run."""
    start = time.perf_counter()
    result = fn()
    first = time.perf_counter() - start
    if first > budget:
        return first, True, result
    return median_seconds(fn, repeat, warmup=0), False, result


def fmt(seconds: float, single: bool) -> str:
    return f"{seconds * 1e3:.1f}{' *' if single else ''}"


def compare_with_lxml(size_mb: float, repeat: int, budget: float) -> None:
    documents = {}
    for shape in sorted({shape for shape, _ in QUERIES} | {ELEMENT_QUERY[0]}):
        data = ensure_file(shape, size_mb).read_bytes()
        documents[shape] = (_larkspin.parse(data), lxml.etree.fromstring(data))

    rows, ratios = [], []

    def add_row(label, ours_fn, theirs_fn, count):
        ours, ours_single, ours_result = timed(ours_fn, repeat, budget)
        theirs, theirs_single, theirs_result = timed(theirs_fn, repeat, budget)
        ours_count, theirs_count = count(ours_result), count(theirs_result)
        ratios.append(theirs / ours)
        counts = str(ours_count) if ours_count == theirs_count else f"{ours_count} / {theirs_count}"
        rows.append([label, counts, fmt(ours, ours_single), fmt(theirs, theirs_single), f"{theirs / ours:.1f}x"])

    for shape, query in QUERIES:
        doc, root = documents[shape]
        add_row(f"{shape}: `{query}`", lambda: doc.xpath(query), lambda: root.xpath(query), len)

    shape, query, count = ELEMENT_QUERY
    doc, root = documents[shape]
    ours_elements = doc.xpath("//item")[:count]
    their_elements = root.xpath("//item")[:count]
    add_row(
        f"{shape}: `Element.xpath('{query}')` from {count} elements",
        lambda: [e.xpath(query) for e in ours_elements],
        lambda: [e.xpath(query) for e in their_elements],
        lambda results: sum(map(len, results)),
    )

    print(markdown_table(["query", "results (ours / lxml)", "larkspin ms", "lxml ms", "speed-up"], rows))
    print(f"\nMedian speed-up: {statistics.median(ratios):.1f}x; smallest: {min(ratios):.1f}x.")
    print(f"Medians of {repeat} runs on the {size_mb:g} MB documents; '*': one run over {budget:g} s, not repeated.")
    print("Result counts differ where a single path keeps repeats here (XPath node-sets drop them).")


def scaling_document(elements: int) -> bytes:
    """Sections of groups, each group an x with two y's, an x with one y, and
    a z: 7 elements per group, 100 groups per section."""
    group = "<g><x><y/><y/></x><x><y/></x><z/></g>"
    groups = max(1, elements // 7)
    section = "<s>" + group * 100 + "</s>"
    sections, rest = divmod(groups, 100)
    return ("<r>" + section * sections + "<s>" + group * rest + "</s></r>").encode()


SCALING_QUERIES = ["//x/..", "//x/ancestor::*", "//x | //y", "//x[count(y) > 1]"]


def scaling(sizes: list[int], repeat: int) -> None:
    times = {}
    for size in sizes:
        doc = _larkspin.parse(scaling_document(size))
        for query in SCALING_QUERIES:
            times[size, query] = median_seconds(lambda: doc.xpath(query), repeat)
        times[size, "elements"] = doc.element_count
    rows = []
    for query in SCALING_QUERIES:
        row = [f"`{query}`"] + [f"{times[size, query] * 1e3:.1f}" for size in sizes]
        row.append(f"{times[sizes[-1], query] / times[sizes[0], query]:.2f}")
        rows.append(row)
    headers = ["query"] + [f"{times[size, 'elements']:,} elements, ms" for size in sizes]
    headers.append(f"ratio ({sizes[-1] // sizes[0]}x the elements)")
    print(markdown_table(headers, rows))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--budget", type=float, default=2.0, help="seconds; slower first runs are not repeated")
    parser.add_argument("--scaling", default="500000,1000000", help="element counts, comma-separated ('' to skip)")
    args = parser.parse_args()

    compare_with_lxml(args.size_mb, args.repeat, args.budget)
    if args.scaling:
        print()
        scaling([int(size) for size in args.scaling.split(",")], args.repeat)


if __name__ == "__main__":
    main()
