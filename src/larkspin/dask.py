"""Records of XML files as a Dask DataFrame or Bag, for corpora beyond one machine.

Needs Dask (``pip install "larkspin[dask]"``); ``import larkspin`` never
imports this module, nor Dask.

    import larkspin.dask

    frame = larkspin.dask.read_records(paths, "item", {"id": "@id", "name": "name"}, blocksize="64MB")
    frame.groupby("name").size().compute()

Each file is one partition, or, when larger than `blocksize`, one partition
per group of records of about `blocksize` bytes. The groups come from one
sequential pass over the file's structure on the client, which alone can tell
a record from text that looks like one inside a comment, a CDATA section or an
attribute value; a worker then reads its byte range starting at a record. So
every record is in exactly one partition, in file order.
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Mapping, NamedTuple, Optional, cast

from larkspin.records import (PathSource, RecordGroup, checked_fields, checked_tag, is_path, record_groups,
                              rows_of_file, rows_of_group)


class Partition(NamedTuple):
    path: PathSource
    group: Optional[RecordGroup]  # None: the whole file


def partitions(path: PathSource, tag: str | bytes, decode: bool, blocksize: int | None) -> list[Partition]:
    if blocksize is None or os.path.getsize(path) <= blocksize:
        return [Partition(path, None)]
    groups = record_groups(path, tag, decode, blocksize)
    # A file converted from another encoding is scanned in its UTF-8 form,
    # whose offsets are not the file's: it stays whole.
    return [Partition(path, group) for group in groups] if groups is not None else [Partition(path, None)]


def rows_of_partition(partition: Partition, tag: str | bytes, queries: Mapping[str, Any],
                      decode: bool) -> list[dict[str, str]]:
    if partition.group is None:
        return rows_of_file(partition.path, tag, queries, decode)
    return rows_of_group(partition.path, partition.group, tag, queries, decode)


def frame_of_rows(rows: list[dict[str, str]], names: list[str]) -> Any:
    import pandas  # type: ignore[import-untyped, unused-ignore]

    return pandas.DataFrame({name: pandas.array([row[name] for row in rows], dtype="string") for name in names})


def frame_of_partition(partition: Partition, tag: str | bytes, queries: Mapping[str, Any], decode: bool) -> Any:
    return frame_of_rows(rows_of_partition(partition, tag, queries, decode), list(queries))


def read_records(paths: PathSource | Iterable[PathSource], tag: str | bytes, fields: Mapping[str, Any], *,
                 blocksize: int | str | None = None, decode: bool = False, bag: bool = False) -> Any:
    """A dask.dataframe.DataFrame with a string column per field and a row per record of `paths`
    (with bag=True, a dask.bag.Bag of the same rows as dicts).

    `paths` is one path or an iterable of them; `fields` and `decode` are
    those of larkspin.read_records. `blocksize` (bytes, or a string such as
    "64MB"): files larger than this are split into groups of records of about
    that size, one partition each; None keeps one partition per file.
    """
    import dask.bag
    import dask.dataframe
    from dask.delayed import delayed
    from dask.utils import parse_bytes

    queries = checked_fields(fields)
    tag = checked_tag(tag)
    chosen = [cast(PathSource, paths)] if is_path(paths) else list(cast("Iterable[PathSource]", paths))
    if not chosen:
        raise ValueError("no paths given")
    for path in chosen:
        if not is_path(path):
            raise TypeError(f"paths must be paths (str, bytes or os.PathLike), not {type(path).__name__}")
    size = parse_bytes(blocksize) if isinstance(blocksize, str) else blocksize
    if size is not None and size <= 0:
        raise ValueError(f"blocksize must be positive, not {blocksize!r}")
    parts = [part for path in chosen for part in partitions(path, tag, decode, size)]
    if bag:
        rows = delayed(rows_of_partition, pure=True)
        return dask.bag.from_delayed(  # type: ignore[no-untyped-call, unused-ignore]
            [rows(part, tag, queries, decode) for part in parts])
    return dask.dataframe.from_map(  # type: ignore[no-untyped-call, unused-ignore]
        frame_of_partition, parts, args=(tag, queries, decode), meta=frame_of_rows([], list(queries)),
        label="larkspin-records")
