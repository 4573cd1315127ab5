"""Deterministic benchmark documents.

Three shapes that stress different parts of a parser:

- ``records``: a flat list of small elements with several attributes each
  (many nodes per byte: the node store and attribute loop dominate);
- ``text``: paragraphs of long mixed text with a little inline markup (the
  byte search for '<' and the text copy dominate);
- ``nested``: chains of elements about 200 levels deep (the open-element
  stack and linking dominate).

Besides the shapes, ``items(count)`` makes the records the Python-surface
and XPath-set benchmarks read: ``count`` items of about 300 bytes and 6
elements each (an ``item`` with ``id``, ``kind`` and ``price`` attributes and
``name``, ``tags/tag`` x2 and ``note`` children).

The same arguments always give the same bytes (a fixed-seed PRNG), so
figures from different runs and machines compare like with like.
"""

from __future__ import annotations

import argparse
import random
from pathlib import Path

SHAPES = ("records", "text", "nested")

_WORDS = (
    "lark spin parse node tree branch leaf root text value query path step axis "
    "river stone field cloud window garden letter number market season engine "
    "paper silver orange yellow purple candle"
).split()


def _sentence(rng: random.Random, words: int) -> str:
    return " ".join(rng.choice(_WORDS) for _ in range(words))


def _records(rng: random.Random, target: int) -> str:
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<catalog>\n']
    size = sum(map(len, parts))
    i = 0
    while size < target:
        price = rng.randint(1, 500) / 4
        item = (
            f'  <item id="i{i}" sku="{rng.randint(100000, 999999)}" category="{rng.choice(_WORDS)}" '
            f'price="{price:.2f}" stock="{rng.randint(0, 50)}">'
            f"<name>{rng.choice(_WORDS)} {rng.choice(_WORDS)}</name>"
            f"<price>{price:.2f}</price></item>\n"
        )
        parts.append(item)
        size += len(item)
        i += 1
    parts.append("</catalog>\n")
    return "".join(parts)


def _text(rng: random.Random, target: int) -> str:
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<book>\n']
    size = sum(map(len, parts))
    chapter = 0
    while size < target:
        chunk = [f'<chapter n="{chapter}"><title>{_sentence(rng, 4)}</title>\n']
        for _ in range(8):
            chunk.append(
                f"<p>{_sentence(rng, 60)} <em>{_sentence(rng, 3)}</em> "
                f"{_sentence(rng, 80)} &amp; {_sentence(rng, 40)}.</p>\n"
            )
        chunk.append("</chapter>\n")
        piece = "".join(chunk)
        parts.append(piece)
        size += len(piece)
        chapter += 1
    parts.append("</book>\n")
    return "".join(parts)


def _nested(rng: random.Random, target: int) -> str:
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<root>\n']
    size = sum(map(len, parts))
    depth = 200
    while size < target:
        opens = "".join(f'<n{d % 10} d="{d}">' for d in range(depth))
        leaf = f"<leaf>{_sentence(rng, 5)}</leaf>"
        closes = "".join(f"</n{d % 10}>" for d in reversed(range(depth)))
        piece = opens + leaf + closes + "\n"
        parts.append(piece)
        size += len(piece)
    parts.append("</root>\n")
    return "".join(parts)


_BUILDERS = {"records": _records, "text": _text, "nested": _nested}


def generate(shape: str, size_mb: float = 10.0, seed: int = 20261216) -> bytes:
    """Return a document of the given shape, at least ``size_mb`` MB long."""
    rng = random.Random(f"{shape}:{seed}")
    return _BUILDERS[shape](rng, int(size_mb * 1_000_000)).encode("utf-8")


ITEM_KINDS = "abcde"
ITEMS = 30_000  # the count the Python-surface benchmarks use


def items(count: int = ITEMS, seed: int = 20261216) -> bytes:
    """``count`` item records; names end with the item's number, so that
    ``contains(name, '99')`` selects about one in fifty."""
    rng = random.Random(f"items:{seed}")
    parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<catalog>\n']
    for i in range(count):
        parts.append(
            f'  <item id="i{i}" kind="{rng.choice(ITEM_KINDS)}" price="{rng.randint(100, 50000) / 100:.2f}">'
            f"<name>{rng.choice(_WORDS)} {rng.choice(_WORDS)} {i}</name>"
            f"<tags><tag>{rng.choice(_WORDS)}</tag><tag>{rng.choice(_WORDS)}</tag></tags>"
            f"<note>{_sentence(rng, 26)}</note></item>\n"
        )
    parts.append("</catalog>\n")
    return "".join(parts).encode("utf-8")


RECORD_NOTES = 512  # distinct notes the large record files draw from, so that writing 1 GB takes seconds


def record_chunks(size_bytes: int, seed: int = 20261216):
    """The record files of bench_records.py, in pieces of about 100 KB: at least ``size_bytes``
    of ``item`` records of about 1 KB each (an ``id`` attribute, ``name``, ``price`` and a
    ``note`` of prose)."""
    rng = random.Random(f"large-records:{seed}")
    notes = [_sentence(rng, 150) for _ in range(RECORD_NOTES)]
    head, tail = '<?xml version="1.0" encoding="UTF-8"?>\n<catalog>\n', "</catalog>\n"
    yield head.encode()
    written, i = len(head) + len(tail), 0
    while written < size_bytes:
        batch = []
        for _ in range(100):
            batch.append(f'  <item id="r{i}"><name>{rng.choice(_WORDS)} {rng.choice(_WORDS)} {i}</name>'
                         f"<price>{rng.randint(100, 50000) / 100:.2f}</price>"
                         f"<note>{rng.choice(notes)}</note></item>\n")
            i += 1
        chunk = "".join(batch).encode()
        yield chunk
        written += len(chunk)
    yield tail.encode()


def ensure_records(size_mb: float, part: int = 0) -> Path:
    """A record file of about ``size_mb`` MB in ``bench/data`` (``part`` makes another of the same
    size), written once, piece by piece."""
    path = _data_directory() / f"large-records-{size_mb:g}mb-{part}.xml"
    if not path.exists():
        partial = path.with_suffix(".partial")
        with open(partial, "wb") as out:
            for chunk in record_chunks(int(size_mb * 1_000_000), seed=20261216 + part):
                out.write(chunk)
        partial.rename(path)
    return path


def _data_directory() -> Path:
    directory = Path(__file__).resolve().parent / "data"
    directory.mkdir(parents=True, exist_ok=True)
    return directory


def _ensure(name: str, make) -> Path:
    """Write a document to ``bench/data`` once and return its path."""
    path = _data_directory() / name
    if not path.exists():
        path.write_bytes(make())
    return path


def ensure_file(shape: str, size_mb: float = 10.0) -> Path:
    return _ensure(f"{shape}-{size_mb:g}mb.xml", lambda: generate(shape, size_mb))


def ensure_items(count: int = ITEMS) -> Path:
    return _ensure(f"items-{count}.xml", lambda: items(count))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--items", type=int, default=ITEMS, help="how many item records (0: none)")
    parser.add_argument("shapes", nargs="*", default=list(SHAPES))
    args = parser.parse_args()
    for shape in args.shapes:
        print(ensure_file(shape, args.size_mb))
    if args.items:
        print(ensure_items(args.items))


if __name__ == "__main__":
    main()
