"""Parse time: _larkspin against lxml and ElementTree, from bytes and from a file.

Usage: python bench/bench_parse.py [--size-mb 10] [--repeat 7] [--doc LABEL=PATH ...] [--json]

pugixml's PyPI binding joins as a peer where it is installed: load_buffer
for bytes, load_file for a path.

Every parser gets the same bytes (or the same file, read from the page cache)
in the same process; figures are medians of --repeat rounds after one
warm-up, each round timing every parser once in turn (so a burst of load on
a shared machine falls on all alike), and include freeing the tree, which
every parser pays once per parse. "larkspin decode" is the same call with
decode=True, and the table gives what it costs over the default reading.
Without --json a table of MB/s of input is printed. The C++ core alone is
measured by bench/core_bench.cpp (see bench/run.py).
"""

from __future__ import annotations

import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import lxml.etree

import _larkspin

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import (PUGIXML_BINDING, interleaved_medians, markdown_table, measure_from_command_line,  # noqa: E402
                    pugi, pugixml_document)

PARSERS = {
    "parse": {
        "larkspin": _larkspin.parse,
        "larkspin decode": lambda data: _larkspin.parse(data, decode=True),
        "lxml": lxml.etree.fromstring,
        "ElementTree": ElementTree.fromstring,
    },
    "parse_file": {
        "larkspin": _larkspin.parse_file,
        "larkspin decode": lambda path: _larkspin.parse_file(path, decode=True),
        "lxml": lxml.etree.parse,
        "ElementTree": ElementTree.parse,
    },
}
if pugi is not None:
    for parsers in PARSERS.values():
        parsers[PUGIXML_BINDING] = pugixml_document
PEERS = [peer for peer in PARSERS["parse"] if peer != "larkspin"]
OTHERS = [peer for peer in PEERS if peer != "larkspin decode"]


def measure(docs: list[tuple[str, Path]], repeat: int) -> list[dict]:
    rows = []
    for label, path in docs:
        data = path.read_bytes()
        arguments = {"parse": data, "parse_file": str(path)}
        for operation, parsers in PARSERS.items():
            argument = arguments[operation]
            times = interleaved_medians({name: lambda fn=fn: fn(argument) for name, fn in parsers.items()}, repeat)
            rows.append({"document": label, "size": len(data), "operation": operation, "seconds": times})
    return rows


def main() -> None:
    rows = measure_from_command_line("parse", __doc__.splitlines()[0], measure)
    if rows is None:
        return
    table = []
    for row in rows:
        mb_s = {name: row["size"] / 1e6 / seconds for name, seconds in row["seconds"].items()}
        table.append([
            f"{row['document']} ({row['size'] / 1e6:.0f} MB)", row["operation"],
            *(f"{mb_s[name]:.0f}" for name in ["larkspin", *PEERS]),
            f"{(row['seconds']['larkspin decode'] / row['seconds']['larkspin'] - 1) * 100:+.0f}%",
            *(f"{mb_s['larkspin'] / mb_s[peer]:.1f}x" for peer in OTHERS),
        ])
    print(markdown_table(["document", "operation", *(f"{name} MB/s" for name in ["larkspin", *PEERS]), "decode time",
                          *(f"vs {peer}" for peer in OTHERS)], table))


if __name__ == "__main__":
    main()
