"""Timing helpers shared by the benchmark scripts.

Every figure is a median over several repetitions after one warm-up call, so
a single slow run (a page-cache miss, another process) does not move it.
"""

from __future__ import annotations

import gc
import statistics
import time
from typing import Callable


def median_seconds(fn: Callable[[], object], repeat: int = 7, warmup: int = 1) -> float:
    """Median wall time of ``fn()`` over ``repeat`` runs, garbage collector paused."""
    for _ in range(warmup):
        fn()
    times = []
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeat):
            start = time.perf_counter()
            fn()
            times.append(time.perf_counter() - start)
            gc.collect()
    finally:
        if gc_was_enabled:
            gc.enable()
    return statistics.median(times)


def throughput_mb_s(size_bytes: int, seconds: float) -> float:
    return size_bytes / 1e6 / seconds


def markdown_table(headers: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(headers) + " |", "|" + "|".join("---" for _ in headers) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)
