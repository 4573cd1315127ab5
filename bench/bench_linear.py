"""Queries whose work could grow with the square of the input, against lxml, at n and 4n.

Usage: python bench/bench_linear.py [--n 20000] [--repeat 5] [--budget 2]

Each query runs on one generated document at n and at 4n (siblings, or
elements, or bytes of text as the row says), answered by Document.evaluate
(the standard reading) or Document.xpath (the tolerant one) and by lxml's
xpath on the same document parsed by lxml, in the same run. Figures are
medians of --repeat runs in milliseconds of processor time; "4n / n" is the
growth of our time, 4 when the work is linear and 16 when it is quadratic.
A side whose first run takes more than --budget seconds is not run again,
and its figure is marked "*".

- siblings: n empty-text elements under one root, a positional predicate on
  a sibling axis for each of them;
- ids: n elements with xml:id, and id() in a predicate of each;
- contains: a text of 100 n bytes of 'a' and a pattern of n/10 bytes, 'a's
  then 'b', which it does not hold (the worst case of a search that compares
  the pattern at every place).
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path
from typing import Callable

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import markdown_table, median_seconds  # noqa: E402


def siblings(n: int) -> str:
    return "<r>" + "<e>1</e>" * n + "</r>"


def identified(n: int) -> str:
    return "<r>" + "".join(f'<e xml:id="x{i}"/>' for i in range(n)) + "</r>"


def long_text(n: int) -> str:
    return "<r><t>" + "a" * (100 * n) + "</t><p>" + "a" * (n // 10) + "b</p></r>"


# (label, document, reading, query); lxml answers the standard query.
CASES = [
    ("following-sibling [1]", siblings, "standard", "count(//*[following-sibling::*[1] = 'zz'])"),
    ("preceding-sibling [1]", siblings, "standard", "count(//*[preceding-sibling::*[1]])"),
    ("preceding-sibling [last()]", siblings, "standard", "count(//*[preceding-sibling::*[last()]])"),
    ("following-sibling [1], tolerant", siblings, "tolerant", "//e[following-sibling::e[1] = 'zz']"),
    ("preceding-sibling [1], tolerant", siblings, "tolerant", "//e[preceding-sibling::e[1]]"),
    ("id() in a predicate", identified, "standard", "count(//*[id('x5')])"),
    ("id() of each candidate", identified, "standard", "count(//*[id(@xml:id)])"),
    ("contains, long pattern", long_text, "standard", "contains(/r/t, /r/p)"),
    ("substring-after, long pattern", long_text, "standard", "substring-after(/r/t, /r/p)"),
]


def lxml_query(reading: str, query: str) -> str:
    """The tolerant queries are XPath 1.0 as written; lxml counts their nodes."""
    return query if reading == "standard" else f"count({query})"


def measure(fn: Callable[[], object], repeat: int, budget: float) -> tuple[float, bool]:
    """Processor seconds of fn(): the median of `repeat` runs, or the one run
    (True) when it took more than `budget`."""
    start = time.process_time()
    fn()
    once = time.process_time() - start
    if once > budget:
        return once, True
    return median_seconds(fn, repeat, warmup=0, clock=time.process_time), False


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=int, default=20000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--budget", type=float, default=2.0)
    args = parser.parse_args()
    rows = []
    for label, make, reading, query in CASES:
        seconds = {}
        for size in (args.n, 4 * args.n):
            xml = make(size)
            ours = _larkspin.parse(xml)
            theirs = lxml.etree.fromstring(xml.encode())
            answer = ours.evaluate if reading == "standard" else ours.xpath
            seconds["ours", size] = measure(lambda: answer(query), args.repeat, args.budget)
            seconds["lxml", size] = measure(lambda: theirs.xpath(lxml_query(reading, query)), args.repeat,
                                            args.budget)
        row = [label, f"`{query}`"]
        for size in (args.n, 4 * args.n):
            for side in ("ours", "lxml"):
                figure, once = seconds[side, size]
                row.append(f"{figure * 1e3:.1f}{'*' if once else ''}")
        row.append(f"{seconds['ours', 4 * args.n][0] / seconds['ours', args.n][0]:.2f}")
        rows.append(row)
    headers = ["case", "query", f"n={args.n:,}: ours ms", "lxml ms", f"4n={4 * args.n:,}: ours ms", "lxml ms",
               "ours 4n / n"]
    print(markdown_table(headers, rows))
    print(f"\nMedians of {args.repeat} runs, processor time; '*': one run over {args.budget:g} s, not repeated.")


if __name__ == "__main__":
    main()
