"""Records of large files and corpora: iter_records against iterparse, read_records and read_table with workers, Dask.

Usage: python bench/bench_records.py [--size-mb 1000] [--files 8] [--file-mb 5] [--stream-gb 0]
                                     [--repeat 3] [--json]

Cases, each in a fresh process (its peak resident memory is the kernel's
high-water mark of that process and of the worker processes it waited for):
  iter_records          for doc in iter_records(path, "item"): doc.root.attr("id")
  lxml iterparse        lxml's iterparse(path, tag="item") with the recipe that
                        keeps memory flat: elem.clear(), then delete the
                        siblings before it from the parent
  ElementTree iterparse iterparse(path, events=("start", "end")), root.clear()
                        after every item (the recipe for ElementTree)
  ... without clear     the two peers without their recipe: what the
                        recipe is for (memory grows with the file)
on a file of --size-mb of records of about 1 KB (an item with an id
attribute, name, price and a note of prose), each reading the id of every
record; and on --files files of --file-mb:
  read_records          three fields (id, name, price), workers=1 and 2
  Dask                  larkspin.dask.read_records(...).compute() on a
                        LocalCluster of 2 worker processes (started before
                        the clock)
and, on the same corpus, on one file of --file-mb x 4 and on the real
software list (Debian's mame-data, when installed):
  read_table            the same three fields (price as float64), workers=1
                        and 2, against read_records and iter_records
  pandas.read_xml       lxml's parser, the same columns (price as float64)
  lxml to DataFrame     lxml's iterparse with the clearing recipe, the
                        three values gathered into lists, then a DataFrame
Memory: read_table over the large file (peak against the Arrow table's
size), iter_batches over it, and `larkspin records --format parquet` over it.
With --stream-gb, iter_records also reads that many GB from a file object
that generates the records as it is read (no disk), and iter_batches does
too: their peak memory shows that memory does not grow with the input.
The machine's core count is printed with the tables.

Figures are medians of --repeat runs after a warm-up; the cases without the
recipe and the stream run once.
"""

from __future__ import annotations

import argparse
import io
import json
import os
import resource
import subprocess
import sys
from pathlib import Path
from typing import Callable

BENCH = Path(__file__).resolve().parent
SRC = BENCH.parent / "src"
sys.path.insert(0, str(BENCH))
from common import emit, median_seconds, records_table  # noqa: E402
from generate import ensure_records, record_chunks  # noqa: E402

TAG = "item"
FIELDS = {"id": "@id", "name": "name", "price": "price"}
TYPES = {"price": "float64"}
# The real document: a software list, its records and four of their values.
MAME_LIST = Path("/usr/share/games/mame/hash/vgmplay.xml")
MAME_TAG = "software"
MAME_FIELDS = {"name": "@name", "description": "description", "year": "year", "publisher": "publisher"}


def iter_records(paths: list[str]) -> int:
    import larkspin

    count = 0
    for document in larkspin.iter_records(paths[0], TAG):
        document.root.attr("id")
        count += 1
    return count


def lxml_iterparse(paths: list[str], clear: bool = True) -> int:
    import lxml.etree

    count = 0
    for _, element in lxml.etree.iterparse(paths[0], tag=TAG):
        element.get("id")
        count += 1
        if clear:
            element.clear(keep_tail=True)
            while element.getprevious() is not None:
                del element.getparent()[0]
    return count


def elementtree_iterparse(paths: list[str], clear: bool = True) -> int:
    import xml.etree.ElementTree as ElementTree

    count = 0
    events = ElementTree.iterparse(paths[0], events=("start", "end"))
    _, root = next(events)
    for event, element in events:
        if event == "end" and element.tag == TAG:
            element.get("id")
            count += 1
            if clear:
                root.clear()
    return count


def read_records(paths: list[str], workers: int) -> int:
    import larkspin

    return sum(1 for _ in larkspin.read_records(paths, TAG, FIELDS, workers=workers))


def fields_of(paths: list[str]) -> tuple[str, dict[str, str]]:
    return (MAME_TAG, MAME_FIELDS) if paths[0] == str(MAME_LIST) else (TAG, FIELDS)


def iter_records_of(paths: list[str]) -> int:
    import larkspin

    tag, _ = fields_of(paths)
    return sum(1 for _ in larkspin.iter_records(paths[0], tag))


def read_records_of(paths: list[str], workers: int) -> int:
    import larkspin

    tag, fields = fields_of(paths)
    return sum(1 for _ in larkspin.read_records(paths, tag, fields, workers=workers))


TABLE_BYTES = [0]  # the Arrow size of the last table read_table made, for its memory row


def read_table(paths: list[str], workers: int) -> int:
    import larkspin

    tag, fields = fields_of(paths)
    table = larkspin.read_table(paths, tag, fields, types=TYPES if tag == TAG else None, workers=workers)
    TABLE_BYTES[0] = table.to_pyarrow().nbytes
    return table.num_rows


def iter_batches(paths: list[str]) -> int:
    import larkspin

    source = (io.BufferedReader(GeneratedRecords(int(float(paths[0][len("stream:"):]) * 1e9)), 1 << 20)
              if paths[0].startswith("stream:") else paths)
    return sum(batch.num_rows for batch in larkspin.iter_batches(source, TAG, FIELDS, types=TYPES))


def parquet_command(paths: list[str]) -> int:
    """`larkspin records --format parquet`, as a child process whose peak is counted with this one's."""
    import tempfile

    import pyarrow.parquet

    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "out.parquet")
        fields = [f"--field={name}={query}" for name, query in FIELDS.items()]
        subprocess.run([sys.executable, "-m", "larkspin", "records", "--tag", TAG, *fields, "--type",
                        "price=float64", "--format", "parquet", "--output", output, *paths], check=True)
        return pyarrow.parquet.ParquetFile(output).metadata.num_rows


def pandas_read_xml(paths: list[str]) -> int:
    import pandas

    tag, fields = fields_of(paths)
    names = list(fields)
    frames = []
    for path in paths:
        # read_xml's default columns are the record's attributes and
        # children; the same columns as the fields are kept.
        frame = pandas.read_xml(path, xpath=f"//{tag}", parser="lxml")
        frames.append(frame.reindex(columns=names))
    frame = pandas.concat(frames)
    if tag == TAG:
        frame["price"] = pandas.to_numeric(frame["price"], errors="coerce")
    return len(frame)


def lxml_dataframe(paths: list[str]) -> int:
    import lxml.etree
    import pandas

    tag, fields = fields_of(paths)
    first = next(iter(fields.values()))[1:]  # the attribute
    children = [query for query in fields.values() if not query.startswith("@")]
    columns: dict[str, list] = {name: [] for name in fields}
    names = list(fields)
    for path in paths:
        for _, element in lxml.etree.iterparse(path, tag=tag):
            columns[names[0]].append(element.get(first))
            for name, child in zip(names[1:], children):
                columns[name].append(element.findtext(child))
            element.clear(keep_tail=True)
            while element.getprevious() is not None:
                del element.getparent()[0]
    frame = pandas.DataFrame(columns)
    if tag == TAG:
        frame["price"] = pandas.to_numeric(frame["price"], errors="coerce")
    return len(frame)


class GeneratedRecords(io.RawIOBase):
    """A binary file object that makes the record file as it is read, so that any size streams
    without a disk."""

    def __init__(self, size_bytes: int) -> None:
        self.chunks = record_chunks(size_bytes)
        self.pending = b""

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        while not self.pending:
            self.pending = next(self.chunks, b"")
            if not self.pending:
                return 0
        count = min(len(buffer), len(self.pending))
        buffer[:count] = self.pending[:count]
        self.pending = self.pending[count:]
        return count


def stream(paths: list[str]) -> int:
    import larkspin

    size = int(float(paths[0]) * 1e9)
    return sum(1 for _ in larkspin.iter_records(io.BufferedReader(GeneratedRecords(size), 1 << 20), TAG))


def dask_compute(paths: list[str]) -> Callable[[], int]:
    """The Dask case: a cluster started before the clock, the read timed."""
    import dask.distributed

    import larkspin.dask

    cluster = dask.distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                            dashboard_address=None)
    client = dask.distributed.Client(cluster)
    return lambda: len(client.compute(larkspin.dask.read_records(paths, TAG, FIELDS)).result())


# case -> (label, the function of the paths, runs once)
CASES: dict[str, tuple[str, Callable[[list[str]], int], bool]] = {
    "iter_records": ("larkspin", iter_records, False),
    "lxml": ("lxml", lxml_iterparse, False),
    "ElementTree": ("ElementTree", elementtree_iterparse, False),
    "lxml no clear": ("lxml, no clear", lambda paths: lxml_iterparse(paths, clear=False), True),
    "ElementTree no clear": ("ElementTree, no clear", lambda paths: elementtree_iterparse(paths, clear=False), True),
    "read_records 1": ("1 worker", lambda paths: read_records(paths, 1), False),
    "read_records 2": ("2 workers", lambda paths: read_records(paths, 2), False),
    "stream": ("larkspin", stream, True),
    "table read_records 1": ("read_records, 1 worker", lambda paths: read_records_of(paths, 1), False),
    "table read_records 2": ("read_records, 2 workers", lambda paths: read_records_of(paths, 2), False),
    "table iter_records": ("iter_records", iter_records_of, False),
    "read_table 1": ("1 worker", lambda paths: read_table(paths, 1), False),
    "read_table 2": ("2 workers", lambda paths: read_table(paths, 2), False),
    "pandas": ("pandas.read_xml", pandas_read_xml, False),
    "lxml DataFrame": ("lxml to DataFrame", lxml_dataframe, False),
    "read_table memory": ("read_table", lambda paths: read_table(paths, 0), True),
    "iter_batches": ("iter_batches", iter_batches, True),
    "parquet": ("records --format parquet", parquet_command, True),
}


def peak_resident_bytes() -> int:
    # Linux reports KiB; the children counted are the workers this process waited for.
    return max(resource.getrusage(who).ru_maxrss for who in (resource.RUSAGE_SELF, resource.RUSAGE_CHILDREN)) * 1024


def child(case: str, paths: list[str], repeat: int) -> None:
    if case == "dask":
        run, once = dask_compute(paths), False
    else:
        _, function, once = CASES[case]
        run = lambda: function(paths)  # noqa: E731
    records = run()
    seconds = median_seconds(run, repeat=1 if once else repeat, warmup=0)
    print(json.dumps({"seconds": seconds, "records": records, "peak": peak_resident_bytes(),
                      "table": TABLE_BYTES[0]}))
    sys.stdout.flush()
    os._exit(0)  # the Dask case leaves its cluster to the exit; nothing else is pending


def measure_case(case: str, paths: list[str], repeat: int) -> dict:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(SRC), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, __file__, "--child", case, "--repeat", str(repeat), *paths],
                          capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise SystemExit(f"bench_records.py: case {case} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def group(document: str, size: int, operation: str, cases: dict[str, dict]) -> dict:
    """One row of several implementations; all must have read the same number of records."""
    counts = {name: result["records"] for name, result in cases.items()}
    if len(set(counts.values())) != 1:
        raise SystemExit(f"bench_records.py: {operation} on {document}: record counts differ: {counts}")
    return {"document": document, "size": size, "operation": operation, "records": next(iter(counts.values())),
            "seconds": {name: result["seconds"] for name, result in cases.items()},
            "peak": {name: result["peak"] for name, result in cases.items()},
            "table": {name: result.get("table", 0) for name, result in cases.items()}}


def measure(args: argparse.Namespace) -> list[dict]:
    large = ensure_records(args.size_mb)
    files = [ensure_records(args.file_mb, part) for part in range(1, args.files + 1)]
    corpus = [str(path) for path in files]
    corpus_size = sum(path.stat().st_size for path in files)
    rows = []
    if not args.tables_only:
        large_cases = ["iter_records", "lxml", "ElementTree", "lxml no clear", "ElementTree no clear"]
        rows.append(group(f"items, {large.stat().st_size / 1e6:.0f} MB", large.stat().st_size, "iter_records",
                          {CASES[case][0]: measure_case(case, [str(large)], args.repeat) for case in large_cases}))
        corpus_cases = {CASES[case][0]: measure_case(case, corpus, args.repeat) for case in ("read_records 1",
                                                                                              "read_records 2")}
        try:
            import dask.distributed  # noqa: F401
        except ImportError:
            print("note: Dask is not installed; its row is left out", file=sys.stderr)
        else:
            corpus_cases["Dask, 2 workers"] = measure_case("dask", corpus, args.repeat)
        rows.append(group(f"{args.files} files of {args.file_mb:g} MB", corpus_size, "read_records", corpus_cases))
    table_cases = ["table iter_records", "table read_records 1", "table read_records 2", "read_table 1",
                   "read_table 2", "pandas", "lxml DataFrame"]
    one_file = ensure_records(args.file_mb * 4, 1)
    inputs = [(f"{args.files} files of {args.file_mb:g} MB", corpus, corpus_size),
              (f"items, {one_file.stat().st_size / 1e6:.0f} MB", [str(one_file)], one_file.stat().st_size)]
    if MAME_LIST.exists():
        inputs.append(("software list (real)", [str(MAME_LIST)], MAME_LIST.stat().st_size))
    else:
        print(f"note: {MAME_LIST} is missing (Debian's mame-data); its rows are left out", file=sys.stderr)
    for document, paths, size in inputs:
        # iter_records reads one file; on the corpus it stands for the first.
        cases = {CASES[case][0]: measure_case(case, paths, args.repeat) for case in table_cases
                 if case != "table iter_records" or len(paths) == 1}
        rows.append(group(document, size, "read_table", cases))
    large_name = f"items, {large.stat().st_size / 1e6:.0f} MB"
    for case in ("read_table memory", "iter_batches", "parquet"):
        rows.append(group(large_name, large.stat().st_size, f"{CASES[case][0]} memory",
                          {CASES[case][0]: measure_case(case, [str(large)], 1)}))
    if args.stream_gb:
        if not args.tables_only:
            rows.append(group(f"generated, {args.stream_gb:g} GB", int(args.stream_gb * 1e9), "iter_records stream",
                              {"larkspin": measure_case("stream", [str(args.stream_gb)], 1)}))
        rows.append(group(f"generated, {args.stream_gb:g} GB", int(args.stream_gb * 1e9), "iter_batches memory",
                          {"iter_batches": measure_case("iter_batches", [f"stream:{args.stream_gb}"], 1)}))
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=1000.0, help="size of the large record file")
    parser.add_argument("--files", type=int, default=8, help="files of the corpus for read_records and Dask")
    parser.add_argument("--file-mb", type=float, default=5.0, help="size of each corpus file")
    parser.add_argument("--stream-gb", type=float, default=0.0,
                        help="also stream this many GB generated on the fly through iter_records (0: not)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tables-only", action="store_true",
                        help="only the read_table rows and the memory of the table readers")
    parser.add_argument("--json", action="store_true", help="print one JSON object for bench/run.py")
    parser.add_argument("--child", metavar="CASE", help=argparse.SUPPRESS)
    parser.add_argument("paths", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child, args.paths, args.repeat)
        return
    rows = measure(args)
    if args.json:
        emit("records", rows)
    else:
        print(f"cores: {os.cpu_count()}")
        print(records_table(rows))


if __name__ == "__main__":
    main()
