"""Two threads parsing two large inputs at once, against the same two parses in turn.

Usage: python bench/bench_threads.py [--size-mb 10] [--repeat 7] [--doc LABEL=PATH ...] [--json]

parse(), Document() and parse_file() release the interpreter lock while the
core parses a large input (and while parse_file reads it), so two threads
parsing two documents use two cores. The speed-up is the median time of the
two parses one after the other over the median time of the two in threads;
it is bounded by 2 and by the cores free on the machine. A control row does
the same with hashlib.sha256 over the same bytes (three times over), which
also runs without the lock: when it shows no speed-up either, the machine had
no second core free at the time, whatever the parser does. Inputs are the
first two documents (by default the records and text shapes); bench/run.py
gives it the records and nested shapes, which take about as long as each
other.

A second control reads each input's file three times over into a buffer
(os.preadv from the page cache, the lock released): a copy of memory and
nothing else, so its speed-up is what two cores get from memory traffic
alone. And each document's traffic is printed: a parse reads its input once
and writes a 32-byte record per node (element, attribute, text run), so it
moves 1 + 32 x nodes / bytes bytes per input byte. Where the parses scale
like the copy rather than like the hash, memory traffic is the bound; the
table reader's records (a few KB each) stay in the cache, which is why its
workers scale where two large parses do not (bench_records.py).

Hardware counters (perf stat's cache misses and bytes moved) are asked
for when perf has them; on a virtual machine they are often missing, and
the two controls stand in for them.
"""

from __future__ import annotations

import hashlib
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path
from typing import Callable

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import measure_from_command_line, markdown_table, median_seconds  # noqa: E402


def in_threads(calls: list[Callable[[], object]]) -> None:
    threads = [threading.Thread(target=call) for call in calls]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def copier(path: Path) -> Callable[[object], object]:
    """Reads the file three times over into a buffer of its own, the lock released: memory traffic only."""
    size = path.stat().st_size
    buffer = bytearray(size)

    def copy(_: object) -> object:
        with open(path, "rb", buffering=0) as file:
            for _ in range(3):
                os.preadv(file.fileno(), [buffer], 0)
        return None

    return copy


def traffic(path: Path) -> float:
    """Bytes a parse moves per input byte: the input read once, 32 bytes written per node."""
    document = _larkspin.parse_file(str(path))
    nodes = len(document.xpath("//node() | //@*"))
    return 1 + 32 * nodes / path.stat().st_size


def hardware_counters() -> str:
    """perf's word on the cache counters: what it measured, or why it could not."""
    if shutil.which("perf") is None:
        return "perf is not installed"
    done = subprocess.run(["perf", "stat", "-x,", "-e", "instructions,cache-misses", "true"], capture_output=True,
                          text=True)
    if "<not supported>" in done.stderr or done.returncode != 0:
        return "perf stat: hardware counters not supported on this machine"
    return "perf stat: hardware counters available (run perf stat -e cache-misses on core_bench for the figures)"


def measure(docs: list[tuple[str, Path]], repeat: int) -> list[dict]:
    (first_label, first_path), (second_label, second_path) = docs[:2]
    first_bytes, second_bytes = first_path.read_bytes(), second_path.read_bytes()
    first_copy, second_copy = copier(first_path), copier(second_path)
    moved, counters = [traffic(first_path), traffic(second_path)], hardware_counters()
    inputs = {
        "parse": (first_bytes, second_bytes, _larkspin.parse),
        "parse_file": (str(first_path), str(second_path), _larkspin.parse_file),
        "control: hashlib.sha256": (first_bytes * 3, second_bytes * 3, lambda data: hashlib.sha256(data).digest()),
        "control: memory copy": (None, None, None),
    }
    rows = []
    for operation, (first, second, parse) in inputs.items():
        calls = ([lambda: first_copy(None), lambda: second_copy(None)] if parse is None
                 else [lambda: parse(first), lambda: parse(second)])
        sequential = median_seconds(lambda: [call() for call in calls], repeat)
        threaded = median_seconds(lambda: in_threads(calls), repeat)
        rows.append({"document": f"{first_label} + {second_label}", "size": first_path.stat().st_size
                     + second_path.stat().st_size, "operation": operation,
                     "seconds": {"one after the other": sequential, "two threads": threaded},
                     "cores": os.cpu_count(), "traffic": moved, "counters": counters})
    return rows


def main() -> None:
    rows = measure_from_command_line("threads", __doc__.splitlines()[0], measure)
    if rows is None:
        return
    table = [[row["document"], row["operation"], f"{row['seconds']['one after the other'] * 1e3:.1f}",
              f"{row['seconds']['two threads'] * 1e3:.1f}",
              f"{row['seconds']['one after the other'] / row['seconds']['two threads']:.2f}x"] for row in rows]
    print(markdown_table(["inputs", "operation", "one after the other ms", "two threads ms", "speed-up"], table))
    print(f"cores: {rows[0]['cores']}; bytes a parse moves per input byte: "
          + ", ".join(f"{t:.1f}" for t in rows[0]["traffic"]) + f"; {rows[0]['counters']}")


if __name__ == "__main__":
    main()
