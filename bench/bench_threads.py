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
"""

from __future__ import annotations

import hashlib
import os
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


def measure(docs: list[tuple[str, Path]], repeat: int) -> list[dict]:
    (first_label, first_path), (second_label, second_path) = docs[:2]
    first_bytes, second_bytes = first_path.read_bytes(), second_path.read_bytes()
    inputs = {
        "parse": (first_bytes, second_bytes, _larkspin.parse),
        "parse_file": (str(first_path), str(second_path), _larkspin.parse_file),
        "control: hashlib.sha256": (first_bytes * 3, second_bytes * 3, lambda data: hashlib.sha256(data).digest()),
    }
    rows = []
    for operation, (first, second, parse) in inputs.items():
        calls = [lambda: parse(first), lambda: parse(second)]
        sequential = median_seconds(lambda: [call() for call in calls], repeat)
        threaded = median_seconds(lambda: in_threads(calls), repeat)
        rows.append({"document": f"{first_label} + {second_label}", "size": first_path.stat().st_size
                     + second_path.stat().st_size, "operation": operation,
                     "seconds": {"one after the other": sequential, "two threads": threaded},
                     "cores": os.cpu_count()})
    return rows


def main() -> None:
    rows = measure_from_command_line("threads", __doc__.splitlines()[0], measure)
    if rows is None:
        return
    table = [[row["document"], row["operation"], f"{row['seconds']['one after the other'] * 1e3:.1f}",
              f"{row['seconds']['two threads'] * 1e3:.1f}",
              f"{row['seconds']['one after the other'] / row['seconds']['two threads']:.2f}x"] for row in rows]
    print(markdown_table(["inputs", "operation", "one after the other ms", "two threads ms", "speed-up"], table))


if __name__ == "__main__":
    main()
