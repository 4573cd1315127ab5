"""XPath query times against lxml and pugixml's binding, and how query time grows with document size.

Usage: python bench/bench_xpath.py [--size-mb 10] [--items 30000] [--repeat 7] [--budget 2]
                                   [--scaling 1000000,2000000] [--standard] [--json]
                                   [--invariant] [--invariant-elements 20000] [--threads] [--interrupt]

Typical queries (the sets live in xpath_queries.py, which bench/compare.sh
counts the instructions of too): on the benchmark documents, each answered by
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

The item set: ten queries on --items generated item records
(generate.items), answered by Document.xpath, by lxml as above and by
pugixml's PyPI binding (select_nodes, its result listed as a user iterates
it: one XPathNode per result), where that is installed. Each side's result
count is shown: a single path here keeps the repeats an XPath node-set drops
(`//tag/..` lists an item once per tag), while the union drops them. On this
set lxml's quadratic node-sets take seconds on `//tag/..` and
`//note/ancestor::*` and more than a minute on the union, measured once.

The standard reading (--standard measures it alone; printed after the
tables above otherwise): the same ten queries, which are XPath 1.0 as
written, compiled once with XPath(query, standard=True) and answered by
Document.evaluate, against lxml's etree.XPath, pugixml's binding (an
XPathQuery compiled once, select_nodes listed) and the tolerant reading's Document.xpath of the same query (its result count differs where
a single path keeps repeats); the time of compiling each query a thousand
times against lxml's etree.XPath; and the first build of the namespace
table (timed as the first standard query that reads an attribute, less the
second) against the parse of the item records and of the real-world
catalogue. With --json, --standard prints these rows for bench/run.py.

Invariant operands (--invariant prints them alone): predicates whose other
operand is the same for every candidate (an absolute path, count() of one)
on a document of --invariant-elements elements e, through evaluate against
lxml's xpath on the same tree, and through the tolerant reading's
Element.xpath of the same path. The engine works such an operand out once
per call; lxml, by its own design, once per candidate, which on the last
query is quadratic (seconds: measured once).

Two threads (--threads prints them alone): count() of the item set's queries
through evaluate, each 20 times, by one thread and then split between two threads
querying the same document, which run at once since a query over a large
document releases the interpreter lock; medians of wall time, and the ratio
of one thread's time to two threads'.

Ctrl-C (--interrupt prints it alone): a thread sends this process SIGINT
0.1 s into a query that would run for minutes, and the time from the signal
to the KeyboardInterrupt the call raises is the latency; medians over
--repeat sends, for queries whose work lies in different loops.

Scaling: four queries on generated documents of two sizes (by default one and
two million elements), through xpath_string (the evaluation alone) and xpath
(with a handle per result); linear time shows as a ratio near 2. These
figures are medians of processor time, which the machine's other load moves
less than wall time. Below about a million elements the node store (32 bytes
a node) still fits the processor's caches and queries run faster per node, so
a smaller first size shows that step rather than the growth.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path
from typing import Callable

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import (CORPUS, CORPUS_LABEL, PUGIXML_BINDING, emit, interleaved_within_budget,  # noqa: E402
                    markdown_table, median_seconds, pugi, pugixml_document, standard_tables, xpath_table)
from generate import ITEMS, ensure_file, ensure_items  # noqa: E402
from xpath_queries import ELEMENT_QUERY, QUERIES, item_queries  # noqa: E402


def measured_row(document: str, size: int, operation: str, fns: dict[str, Callable[[], object]],
                 count: Callable[[object], int], repeat: int, budget: float) -> dict:
    got = interleaved_within_budget(fns, repeat, budget)
    return {
        "document": document,
        "size": size,
        "operation": operation,
        "seconds": {name: seconds for name, (seconds, _, _) in got.items()},
        "single run": any(once for _, once, _ in got.values()),
        "results": {name: count(result) for name, (_, _, result) in got.items()},
    }


def compare_with_lxml(size_mb: float, repeat: int, budget: float) -> list[dict]:
    documents = {}
    for shape in sorted({shape for shape, _ in QUERIES} | {ELEMENT_QUERY[0]}):
        data = ensure_file(shape, size_mb).read_bytes()
        documents[shape] = (len(data), _larkspin.parse(data), lxml.etree.fromstring(data))

    def measure(shape, operation, ours_fn, theirs_fn, count):
        return measured_row(shape, documents[shape][0], operation, {"larkspin": ours_fn, "lxml": theirs_fn}, count,
                            repeat, budget)

    measured = []
    for shape, query in QUERIES:
        _, doc, root = documents[shape]
        measured.append(measure(shape, query, lambda: doc.xpath(query), lambda: root.xpath(query), len))

    shape, query, count = ELEMENT_QUERY
    _, doc, root = documents[shape]
    ours_elements = doc.xpath("//item")[:count]
    their_elements = root.xpath("//item")[:count]
    measured.append(measure(
        shape,
        f"Element.xpath('{query}') from {count} elements",
        lambda: [e.xpath(query) for e in ours_elements],
        lambda: [e.xpath(query) for e in their_elements],
        lambda results: sum(map(len, results)),
    ))
    return measured


def compare_item_set(count: int, repeat: int, budget: float) -> list[dict]:
    data = ensure_items(count).read_bytes()
    doc, root = _larkspin.parse(data), lxml.etree.fromstring(data)
    theirs = pugixml_document(data) if pugi is not None else None
    measured = []
    for query in item_queries(count):
        fns = {"larkspin": lambda: doc.xpath(query), "lxml": lambda: root.xpath(query)}
        if theirs is not None:
            fns[PUGIXML_BINDING] = lambda: list(theirs.select_nodes(query))
        measured.append(measured_row("items", len(data), query, fns, len, repeat, budget))
    return measured


def compare_standard_item_set(count: int, repeat: int, budget: float) -> list[dict]:
    """The item set in the standard reading: evaluate() against lxml, against
    pugixml's binding (select_nodes, listed) where installed, and against the
    tolerant reading (Document.xpath) of the same query, each compiled once."""
    data = ensure_items(count).read_bytes()
    doc, root = _larkspin.parse(data), lxml.etree.fromstring(data)
    pugixml_doc = pugixml_document(data) if pugi is not None else None
    measured = []
    for query in item_queries(count):
        standard, tolerant, theirs = (_larkspin.XPath(query, standard=True), _larkspin.XPath(query),
                                      lxml.etree.XPath(query))
        fns = {"larkspin": lambda: doc.evaluate(standard), "lxml": lambda: theirs(root),
               "tolerant reading": lambda: doc.xpath(tolerant)}
        if pugixml_doc is not None:
            compiled = pugi.XPathQuery(query)
            fns[PUGIXML_BINDING] = lambda: list(pugixml_doc.select_nodes(compiled))
        measured.append(measured_row("items", len(data), f"evaluate: {query}", fns, len, repeat, budget))
    return measured


def compare_compile(count: int, repeat: int) -> list[dict]:
    """Compiling each item query in the standard reading against lxml's etree.XPath, 1000 times each."""
    rows = []
    for query in item_queries(count):
        times = interleaved_within_budget(
            {"larkspin": lambda: [_larkspin.XPath(query, standard=True) for _ in range(1000)],
             "lxml": lambda: [lxml.etree.XPath(query) for _ in range(1000)]}, repeat, 10.0)
        rows.append({"document": "items", "size": 0, "operation": f"compile: {query}",
                     "seconds": {name: seconds for name, (seconds, _, _) in times.items()}})
    return rows


def namespace_table_cost(label: str, path: Path, repeat: int) -> dict:
    """The namespace table's first build (on the first standard query that reads
    an attribute, less the second such query) against the parse of the same
    document: medians of each."""
    data = path.read_bytes()
    parses, builds = [], []
    for _ in range(repeat):
        started = time.perf_counter()
        doc = _larkspin.parse(data)
        parsed = time.perf_counter()
        doc.evaluate("count(/*/@*)")
        first = time.perf_counter()
        doc.evaluate("count(/*/@*)")
        second = time.perf_counter()
        parses.append(parsed - started)
        builds.append((first - parsed) - (second - first))
    return {"document": label, "size": len(data), "operation": "namespace table",
            "seconds": {"parse": statistics.median(parses), "table": statistics.median(builds)}}


def measure_standard(count: int, repeat: int, budget: float) -> list[dict]:
    """Every row of the standard reading: evaluate, compile, and the namespace table."""
    rows = compare_standard_item_set(count, repeat, budget) + compare_compile(count, repeat)
    documents = [("items", ensure_items(count))] + ([(CORPUS_LABEL, CORPUS)] if CORPUS.is_file() else [])
    return rows + [namespace_table_cost(label, path, repeat) for label, path in documents]


INVARIANT_QUERIES = [
    "count(//e[@id = /*])",
    "count(//e[. = /r/e[5]])",
    "count(//e[@n = /r/e[3]/@n])",
    "count(//e[string-length(/r/e[1]) > 5])",
    "count(//e[count(//e) > 3])",
]


def compare_invariant_operands(elements: int, repeat: int, budget: float) -> list[dict]:
    xml = ("<r>" + "".join(f"<e id='i{i}' n='{i % 7}'>t{i % 5}</e>" for i in range(elements)) + "</r>").encode()
    doc, tree = _larkspin.parse(xml), lxml.etree.fromstring(xml).getroottree()
    measured = []
    for query in INVARIANT_QUERIES:
        path = query[len("count(//"):-1]
        fns = {"larkspin": lambda: doc.evaluate(query), "lxml": lambda: tree.xpath(query),
               "tolerant reading": lambda: len(doc.root.xpath(path))}
        measured.append(measured_row(f"{elements:,} e", len(xml), query, fns, lambda value: int(value), repeat, budget))
    return measured


def two_threads(count: int, repeat: int) -> None:
    from concurrent.futures import ThreadPoolExecutor

    doc = _larkspin.parse(ensure_items(count).read_bytes())
    # count() of each, so that the threads time the engine, not the handles
    # they would make under the interpreter lock.
    queries = [_larkspin.XPath(f"count({query})", standard=True) for query in item_queries(count)] * 20

    def run(share: list) -> None:
        for query in share:
            doc.evaluate(query)

    with ThreadPoolExecutor(2) as pool:
        one = median_seconds(lambda: run(queries), repeat)
        two = median_seconds(lambda: list(pool.map(run, [queries[0::2], queries[1::2]])), repeat)
    print(markdown_table(["queries", "one thread ms", "two threads ms", "two / one"],
                         [[f"{len(queries)} (count() of the item set's, 20 times)", f"{one * 1e3:.1f}", f"{two * 1e3:.1f}",
                           f"{one / two:.2f}x"]]))


INTERRUPT_CASES = [
    ("paths in predicates", "<r>" + "<a><b/></a>" * 20_000 + "</r>",
     "//a[count(ancestor::r//b[count(ancestor::r//a) > 0]) > 0]"),
    ("node-set comparisons", "<r>" + "<a>1</a>" * 20_000 + "</r>", "count(//a[. = following::a])"),
    ("a long text searched", "<r><t>" + "a" * 20_000_000 + "</t>" + "<p>" + "a" * 5_000 + "b</p>" * 200 + "</r>",
     "count(//p[contains(/r/t, .)])"),
]


def interrupt_latency(repeat: int) -> None:
    import signal
    import os
    import threading

    rows = []
    for label, xml, query in INTERRUPT_CASES:
        doc = _larkspin.parse(xml)
        latencies = []
        for _ in range(repeat):
            sent = []

            def send() -> None:
                time.sleep(0.1)
                sent.append(time.perf_counter())
                os.kill(os.getpid(), signal.SIGINT)

            sender = threading.Thread(target=send)
            sender.start()
            try:
                doc.evaluate(query)
                raise RuntimeError(f"{query} ended before the signal")
            except KeyboardInterrupt:
                latencies.append(time.perf_counter() - sent[0])
            sender.join()
        rows.append([label, f"`{query[:60]}`", f"{statistics.median(latencies) * 1e3:.1f}",
                     f"{max(latencies) * 1e3:.1f}"])
    print(markdown_table(["work", "query", "median ms", "most ms"], rows))


def print_comparison(measured: list[dict], repeat: int, budget: float) -> None:
    print(xpath_table(measured))
    ratios = [row["seconds"]["lxml"] / row["seconds"]["larkspin"] for row in measured]
    print(f"\nAgainst lxml: median speed-up {statistics.median(ratios):.1f}x; smallest: {min(ratios):.1f}x.")
    print(f"Medians of {repeat} rounds; '*': a side's one run over {budget:g} s, not repeated.")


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
    parser.add_argument("--items", type=int, default=ITEMS, help="item records for the item set (0: no item set)")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--budget", type=float, default=2.0, help="seconds; slower first runs are not repeated")
    parser.add_argument("--scaling", default="1000000,2000000", help="element counts, comma-separated ('' to skip)")
    parser.add_argument("--standard", action="store_true", help="the standard reading's rows alone")
    parser.add_argument("--json", action="store_true", help="print one JSON object for bench/run.py (no scaling)")
    parser.add_argument("--invariant", action="store_true", help="the invariant operands' rows alone")
    parser.add_argument("--threads", action="store_true", help="one thread against two, alone")
    parser.add_argument("--interrupt", action="store_true", help="Ctrl-C's latency, alone")
    parser.add_argument("--invariant-elements", type=int, default=20_000)
    args = parser.parse_args()

    if args.interrupt:
        interrupt_latency(args.repeat)
        return
    if args.threads:
        two_threads(args.items or ITEMS, args.repeat)
        return
    if args.invariant:
        print(xpath_table(compare_invariant_operands(args.invariant_elements, args.repeat, args.budget)))
        return

    if args.standard:
        rows = measure_standard(args.items or ITEMS, args.repeat, args.budget)
        if args.json:
            emit("standard", rows)
        else:
            print(standard_tables(rows))
        return
    measured = compare_with_lxml(args.size_mb, args.repeat, args.budget)
    if args.items:
        measured += compare_item_set(args.items, args.repeat, args.budget)
    if args.json:
        emit("xpath", measured)
        return
    print_comparison(measured, args.repeat, args.budget)
    if args.items:
        print()
        print(standard_tables(measure_standard(args.items, args.repeat, args.budget)))
    print()
    print(xpath_table(compare_invariant_operands(args.invariant_elements, args.repeat, args.budget)))
    if args.items:
        print()
        two_threads(args.items, args.repeat)
    print()
    interrupt_latency(args.repeat)
    if args.scaling:
        print()
        scaling([int(size) for size in args.scaling.split(",")], args.repeat)


if __name__ == "__main__":
    main()
