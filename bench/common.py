"""Timing helpers shared by the benchmark scripts.

Every figure is a median over several repetitions after one warm-up call, so
a single slow run (a page-cache miss, another process) does not move it.
"""

from __future__ import annotations

import argparse
import gc
import json
import statistics
import time
from pathlib import Path
from typing import Callable, Hashable, TypeVar

Key = TypeVar("Key", bound=Hashable)


def median_seconds(
    fn: Callable[[], object], repeat: int = 7, warmup: int = 1, clock: Callable[[], float] = time.perf_counter
) -> float:
    """Median time of ``fn()`` over ``repeat`` runs, garbage collector paused.

    Wall time by default; ``clock=time.process_time`` counts processor time
    only, which on a shared machine keeps waiting for a processor out of it.
    """
    for _ in range(warmup):
        fn()
    times = []
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeat):
            start = clock()
            fn()
            times.append(clock() - start)
            gc.collect()
    finally:
        if gc_was_enabled:
            gc.enable()
    return statistics.median(times)


def interleaved_medians(fns: dict[Key, Callable[[], object]], rounds: int = 7) -> dict[Key, float]:
    """Median wall time of each function over ``rounds`` rounds that time every function once, in turn.

    On a shared machine a burst of load then falls on all the implementations
    alike, not on whichever happened to be running.
    """
    for fn in fns.values():
        fn()  # warm-up
    times: dict[Key, list[float]] = {name: [] for name in fns}
    for _ in range(rounds):
        for name, fn in fns.items():
            times[name].append(median_seconds(fn, repeat=1, warmup=0))
    return {name: statistics.median(values) for name, values in times.items()}


def interleaved_within_budget(fns: dict[Key, Callable[[], object]], repeat: int,
                              budget: float) -> dict[Key, tuple[float, bool, object]]:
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
    times: dict[Key, list[float]] = {name: [] for name in repeated}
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


def throughput_mb_s(size_bytes: int, seconds: float) -> float:
    return size_bytes / 1e6 / seconds


def markdown_table(headers: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(headers) + " |", "|" + "|".join("---" for _ in headers) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def surface_table(rows: list[dict]) -> str:
    """bench_surface.py's rows: handle rows in ns per handle, the parent loop's two times, the rest in ms."""
    peers = ["lxml", "ElementTree"]
    table = []
    for row in rows:
        seconds = row["seconds"]
        if row["operation"] == "parent loop":
            cells = [f"n: {seconds['n'] * 1e3:.1f} ms, 4n: {seconds['4n'] * 1e3:.1f} ms", "-", "-",
                     f"4n / n: {seconds['4n'] / seconds['n']:.2f}", "-"]
        else:
            unit, scale = ("ns", 1e9 / row["count"]) if row["operation"].startswith("handle") else ("ms", 1e3)
            cells = [f"{seconds[name] * scale:.1f} {unit}" if name in seconds else "-" for name in ["larkspin", *peers]]
            cells += [f"{seconds[peer] / seconds['larkspin']:.2f}x" if peer in seconds else "-" for peer in peers]
        operation = f"{row['operation']} {row['detail']}" if row.get("detail") else row["operation"]
        operation += " *" if row.get("single run") else ""
        table.append([row["document"], operation, f"{row['count']:,}", *cells])
    return markdown_table(["document", "operation", "count", "larkspin", *peers, *(f"vs {peer}" for peer in peers)],
                          table)


def records_table(rows: list[dict]) -> str:
    """bench_records.py's rows: a line per reader with MB/s, records/s and peak resident memory."""
    table = []
    for row in rows:
        for name, seconds in row["seconds"].items():
            table.append([row["document"], f"{row['operation']}: {name}", f"{row['size'] / 1e6 / seconds:.1f}",
                          f"{row['records'] / seconds:,.0f}", f"{row['peak'][name] / 1e6:.0f}"])
    return markdown_table(["input", "reader", "MB/s", "records/s", "peak MB"], table)


def xpath_table(rows: list[dict]) -> str:
    """bench_xpath.py's rows: each side's result count and time in ms; '*' marks a row not repeated."""
    peers = list(dict.fromkeys(peer for row in rows for peer in row["seconds"] if peer != "larkspin"))
    table = []
    for row in rows:
        seconds = row["seconds"]
        table.append([
            f"{row['document']}: `{row['operation']}`" + (" *" if row["single run"] else ""),
            " / ".join(str(row["results"].get(name, "-")) for name in ["larkspin", *peers]),
            *(f"{seconds[name] * 1e3:.1f}" if name in seconds else "-" for name in ["larkspin", *peers]),
            *(f"{seconds[peer] / seconds['larkspin']:.2f}x" if peer in seconds else "-" for peer in peers),
        ])
    return markdown_table(["query", f"results ({' / '.join(['larkspin', *peers])})",
                           *(f"{name} ms" for name in ["larkspin", *peers]), *(f"vs {peer}" for peer in peers)], table)


def standard_tables(rows: list[dict]) -> str:
    """The standard reading's rows of bench_xpath.py as three tables: evaluate() against lxml and the
    tolerant reading, compiling against lxml's etree.XPath, and the namespace table against the parse."""
    evaluate = [row for row in rows if row["operation"].startswith("evaluate")]
    compiled = [[f"`{row['operation'].removeprefix('compile: ')}`", f"{row['seconds']['larkspin'] * 1e3:.2f}",
                 f"{row['seconds']['lxml'] * 1e3:.2f}", f"{row['seconds']['lxml'] / row['seconds']['larkspin']:.2f}x"]
                for row in rows if row["operation"].startswith("compile")]
    tables = [[row["document"], f"{row['size'] / 1e6:.1f}", f"{row['seconds']['parse'] * 1e3:.1f}",
               f"{row['seconds']['table'] * 1e3:.2f}", f"{row['seconds']['table'] / row['seconds']['parse']:.1%}"]
              for row in rows if row["operation"] == "namespace table"]
    return "\n".join([
        xpath_table(evaluate), "", "Compiling each query 1000 times (ms):", "",
        markdown_table(["query", "larkspin ms", "lxml ms", "vs lxml"], compiled), "",
        "The namespace table's first build against the parse (ms):", "",
        markdown_table(["document", "MB", "parse", "table", "table / parse"], tables)])


# pugixml's PyPI binding, a peer for parse and XPath where it is installed
# (bench/run.py installs it); its rows are left out where it is not.
PUGIXML_BINDING = "pugixml binding"
try:
    from pugixml import pugi
except ImportError:
    pugi = None


def pugixml_document(source: bytes | str) -> object:
    """A document as the binding's users make one: load_buffer for bytes, load_file for a path."""
    document = pugi.XMLDocument()
    if isinstance(source, bytes):
        result = document.load_buffer(source, len(source))
    else:
        result = document.load_file(source)
    if not result:
        raise ValueError(f"pugixml binding: {result.description()}")
    return document


# The real-world document of the suite: the largest software list that
# Debian's mame-data ships (a catalogue of 20 MB: nested records with many
# attributes, indented with tabs). bench/run.py installs the package.
CORPUS_PACKAGE = "mame-data"
CORPUS = Path("/usr/share/games/mame/hash/vgmplay.xml")
CORPUS_LABEL = "vgmplay (real)"


def add_document_arguments(parser: argparse.ArgumentParser, shapes: bool = True) -> None:
    """--doc LABEL=PATH (repeatable), --json and --repeat, shared by the suite's scripts, and --size-mb
    for those whose default documents are the generated shapes."""
    parser.add_argument("--doc", action="append", default=[], metavar="LABEL=PATH",
                        help="a document to measure (default: the generated documents and the corpus)")
    if shapes:
        parser.add_argument("--size-mb", type=float, default=10.0, help="size of the generated documents")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--json", action="store_true", help="print one JSON object for bench/run.py")


def documents(args: argparse.Namespace) -> list[tuple[str, Path]]:
    """(label, path) of every document to measure, generating them when needed."""
    if args.doc:
        return [(label, Path(path)) for label, _, path in (doc.partition("=") for doc in args.doc)]
    from generate import SHAPES, ensure_file

    docs = [(shape, ensure_file(shape, args.size_mb)) for shape in SHAPES]
    if CORPUS.exists():
        docs.append((CORPUS_LABEL, CORPUS))
    return docs


def measure_from_command_line(
    benchmark: str, description: str, measure: Callable[[list[tuple[str, Path]], int], list[dict]]
) -> list[dict] | None:
    """The shared start of every suite script: read the document arguments,
    measure, and with --json print the rows for bench/run.py. Returns the rows
    for a table, or None when they went out as JSON."""
    parser = argparse.ArgumentParser(description=description)
    add_document_arguments(parser)
    args = parser.parse_args()
    rows = measure(documents(args), args.repeat)
    if args.json:
        emit(benchmark, rows)
        return None
    return rows


def emit(benchmark: str, rows: list[dict], **extra: object) -> None:
    """The machine-readable result of one script: rows of median seconds (or bytes) by implementation."""
    print(json.dumps({"benchmark": benchmark, "rows": rows, **extra}))
