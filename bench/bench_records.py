"""Records of large files and corpora: iter_records against iterparse, read_records with workers, Dask.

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
With --stream-gb, iter_records also reads that many GB from a file object
that generates the records as it is read (no disk): its peak memory shows
that memory does not grow with the input.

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
    print(json.dumps({"seconds": seconds, "records": records, "peak": peak_resident_bytes()}))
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
            "peak": {name: result["peak"] for name, result in cases.items()}}


def measure(args: argparse.Namespace) -> list[dict]:
    large = ensure_records(args.size_mb)
    files = [ensure_records(args.file_mb, part) for part in range(1, args.files + 1)]
    large_cases = ["iter_records", "lxml", "ElementTree", "lxml no clear", "ElementTree no clear"]
    rows = [group(f"items, {large.stat().st_size / 1e6:.0f} MB", large.stat().st_size, "iter_records",
                  {CASES[case][0]: measure_case(case, [str(large)], args.repeat) for case in large_cases})]
    corpus = [str(path) for path in files]
    corpus_size = sum(path.stat().st_size for path in files)
    corpus_cases = {CASES[case][0]: measure_case(case, corpus, args.repeat) for case in ("read_records 1",
                                                                                          "read_records 2")}
    try:
        import dask.distributed  # noqa: F401
    except ImportError:
        print("note: Dask is not installed; its row is left out", file=sys.stderr)
    else:
        corpus_cases["Dask, 2 workers"] = measure_case("dask", corpus, args.repeat)
    rows.append(group(f"{args.files} files of {args.file_mb:g} MB", corpus_size, "read_records", corpus_cases))
    if args.stream_gb:
        rows.append(group(f"generated, {args.stream_gb:g} GB", int(args.stream_gb * 1e9), "iter_records stream",
                          {"larkspin": measure_case("stream", [str(args.stream_gb)], 1)}))
    return rows


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=1000.0, help="size of the large record file")
    parser.add_argument("--files", type=int, default=8, help="files of the corpus for read_records and Dask")
    parser.add_argument("--file-mb", type=float, default=5.0, help="size of each corpus file")
    parser.add_argument("--stream-gb", type=float, default=0.0,
                        help="also stream this many GB generated on the fly through iter_records (0: not)")
    parser.add_argument("--repeat", type=int, default=3)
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
        print(records_table(rows))


if __name__ == "__main__":
    main()
