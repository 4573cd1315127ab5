"""XPath query times against lxml, and how query time grows with document size.

Usage: python bench/bench_xpath.py [--size-mb 10] [--repeat 7] [--budget 2] [--scaling 1000000,2000000] [--json]

Part 1: typical queries on the benchmark documents, each answered by
Document.xpath and by lxml's xpath on the root element of the same document
parsed by lxml, in the same run, taking turns in rounds. Figures are medians
in milliseconds, including the making of the result objects (Element handles
here, lxml's element proxies and strings there); the ratio is lxml's time over
ours. --json prints the figures for bench/run.py instead of the tables.

lxml is quadratic on some queries: its node-sets drop repeats by a linear
search for every node added or merged, so "//price/.." takes tens of seconds
on the 10 MB document, and the union "//name | //price" minutes (the table's
union is smaller for that reason). A measurement whose first run exceeds
--budget seconds is not repeated, and is marked with "*".

Part 2: four queries on generated documents of two sizes (by default one and
two million elements), through xpath_string (the evaluation alone) and xpath
(with a handle per result); linear time shows as a ratio near 2. These
figures are medians of processor time, which the machine's other load moves
less than wall time. Below about a million elements the node store (32 bytes
a node) still fits the processor's caches and queries run faster per node, so
a smaller first size shows that step rather than the growth.
"""

from __future__ import annotations

import argparse
import gc
import statistics
import sys
import time
from pathlib import Path
from typing import Callable

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import emit, markdown_table, median_seconds  # noqa: E402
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


def interleaved(fns: dict[str, Callable[[], object]], repeat: int, budget: float):
    """Median seconds of each function, taking turns in rounds so that load
    from other processes falls on every implementation alike. The first call
    of each is the warm-up and gives the result; a function whose first call
    exceeds `budget` is not repeated, and that call is its figure.

    Returns {name: (seconds, ran_once, result)}."""
    first, results = {}, {}
    for name, fn in fns.items():
        start = time.perf_counter()
        results[name] = fn()
        first[name] = time.perf_counter() - start
    repeated = [name for name in fns if first[name] <= budget]
    times: dict[str, list[float]] = {name: [] for name in repeated}
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeat):
            for name in repeated:
                start = time.perf_counter()
                fns[name]()
                times[name].append(time.perf_counter() - start)
                gc.collect()
    finally:
        if gc_was_enabled:
            gc.enable()
    return {name: (statistics.median(times[name]) if name in times else first[name], name not in times, results[name])
            for name in fns}


def fmt(seconds: float, single: bool) -> str:
    return f"{seconds * 1e3:.1f}{' *' if single else ''}"


def compare_with_lxml(size_mb: float, repeat: int, budget: float) -> list[dict]:
    documents = {}
    for shape in sorted({shape for shape, _ in QUERIES} | {ELEMENT_QUERY[0]}):
        data = ensure_file(shape, size_mb).read_bytes()
        documents[shape] = (len(data), _larkspin.parse(data), lxml.etree.fromstring(data))

    measured = []

    def measure(shape, operation, ours_fn, theirs_fn, count):
        got = interleaved({"larkspin": ours_fn, "lxml": theirs_fn}, repeat, budget)
        measured.append({
            "document": shape,
            "size": documents[shape][0],
            "operation": operation,
            "seconds": {name: seconds for name, (seconds, _, _) in got.items()},
            "single run": any(once for _, once, _ in got.values()),
            "results": {name: count(result) for name, (_, _, result) in got.items()},
            "once": {name: once for name, (_, once, _) in got.items()},
        })

    for shape, query in QUERIES:
        _, doc, root = documents[shape]
        measure(shape, query, lambda: doc.xpath(query), lambda: root.xpath(query), len)

    shape, query, count = ELEMENT_QUERY
    _, doc, root = documents[shape]
    ours_elements = doc.xpath("//item")[:count]
    their_elements = root.xpath("//item")[:count]
    measure(
        shape,
        f"Element.xpath('{query}') from {count} elements",
        lambda: [e.xpath(query) for e in ours_elements],
        lambda: [e.xpath(query) for e in their_elements],
        lambda results: sum(map(len, results)),
    )
    return measured


def print_comparison(measured: list[dict], size_mb: float, repeat: int, budget: float) -> None:
    rows, ratios = [], []
    for row in measured:
        ours, theirs = row["seconds"]["larkspin"], row["seconds"]["lxml"]
        counts = row["results"]
        ratios.append(theirs / ours)
        rows.append([
            f"{row['document']}: `{row['operation']}`",
            str(counts["larkspin"]) if counts["larkspin"] == counts["lxml"] else f"{counts['larkspin']} / {counts['lxml']}",
            fmt(ours, row["once"]["larkspin"]),
            fmt(theirs, row["once"]["lxml"]),
            f"{theirs / ours:.1f}x",
        ])
    print(markdown_table(["query", "results (ours / lxml)", "larkspin ms", "lxml ms", "speed-up"], rows))
    print(f"\nMedian speed-up: {statistics.median(ratios):.1f}x; smallest: {min(ratios):.1f}x.")
    print(f"Medians of {repeat} rounds on the {size_mb:g} MB documents; '*': one run over {budget:g} s, not repeated.")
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
    """Each query twice: xpath_string evaluates the whole query but makes one
    string (the engine alone); xpath also makes a handle for every result."""
    times = {}
    for size in sizes:
        doc = _larkspin.parse(scaling_document(size))
        times[size, "elements"] = doc.element_count
        for query in SCALING_QUERIES:
            times[size, query, "engine"] = median_seconds(lambda: doc.xpath_string(query), repeat, clock=time.process_time)
            times[size, query, "handles"] = median_seconds(lambda: doc.xpath(query), repeat, clock=time.process_time)
            times[size, query, "results"] = len(doc.xpath(query))
    rows = []
    for query in SCALING_QUERIES:
        for what, label in (("engine", "xpath_string"), ("handles", "xpath")):
            row = [f"`{query}`", label, f"{times[sizes[-1], query, 'results']:,}"]
            row += [f"{times[size, query, what] * 1e3:.1f}" for size in sizes]
            row.append(f"{times[sizes[-1], query, what] / times[sizes[0], query, what]:.2f}")
            rows.append(row)
    headers = ["query", "method", f"results at {times[sizes[-1], 'elements']:,}"]
    headers += [f"{times[size, 'elements']:,} elements, CPU ms" for size in sizes]
    headers.append(f"ratio ({sizes[-1] / sizes[0]:g}x the elements)")
    print(markdown_table(headers, rows))
    print("\nxpath_string evaluates the whole query and converts only its first node: the engine's time;")
    print("xpath adds one Element handle per result.")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--budget", type=float, default=2.0, help="seconds; slower first runs are not repeated")
    parser.add_argument("--scaling", default="1000000,2000000", help="element counts, comma-separated ('' to skip)")
    parser.add_argument("--json", action="store_true", help="print one JSON object for bench/run.py (no scaling)")
    args = parser.parse_args()

    measured = compare_with_lxml(args.size_mb, args.repeat, args.budget)
    if args.json:
        emit("xpath", [{key: row[key] for key in ("document", "size", "operation", "seconds", "single run")}
                       for row in measured])
        return
    print_comparison(measured, args.size_mb, args.repeat, args.budget)
    if args.scaling:
        print()
        scaling([int(size) for size in args.scaling.split(",")], args.repeat)


if __name__ == "__main__":
    main()
