"""Records of XML files as a Dask DataFrame or Bag, for corpora beyond one machine.

Needs Dask (``pip install "larkspin[dask]"``); ``import larkspin`` never
imports this module, nor Dask.

    import larkspin.dask

    frame = larkspin.dask.read_table(paths, "item", {"id": "@id", "price": "price"},
                                     types={"price": "float64"}, blocksize="64MB")
    frame.groupby("id").price.sum().compute()

Each file is one partition, or, when larger than `blocksize`, one partition
per group of records of about `blocksize` bytes. The groups come from one
sequential pass over the file's structure on the client, which alone can tell
a record from text that looks like one inside a comment, a CDATA section or an
attribute value; a worker then reads its byte range starting at a record, at
the record's depth. So every record is in exactly one partition, in file
order. Each partition is read by the same native reader as larkspin.read_table
and larkspin.read_records.
"""

from __future__ import annotations

import os
from typing import Any, Iterable, Mapping, NamedTuple, Optional, cast

import _larkspin
from larkspin.records import (CHUNK_BYTES, PathSource, RecordGroup, TypeName, checked_fields, checked_row_fields,
                              checked_tag, checked_types, group_source, is_path, record_groups, rows_of_partition)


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


def partition_rows(partition: Partition, tag: str | bytes, fields: list[tuple[str, Any]],
                   decode: bool) -> list[dict[str, str]]:
    return rows_of_partition(partition.path, partition.group, tag, fields, decode)


def frame_of_rows(rows: list[dict[str, str]], names: list[str]) -> Any:
    import pandas  # type: ignore[import-untyped, unused-ignore]

    return pandas.DataFrame({name: pandas.array([row[name] for row in rows], dtype="string") for name in names})


def frame_of_partition(partition: Partition, tag: str | bytes, fields: list[tuple[str, Any]], decode: bool) -> Any:
    return frame_of_rows(partition_rows(partition, tag, fields, decode), [name for name, _ in fields])


def checked_paths(paths: PathSource | Iterable[PathSource]) -> list[PathSource]:
    chosen = [cast(PathSource, paths)] if is_path(paths) else list(cast("Iterable[PathSource]", paths))
    if not chosen:
        raise ValueError("no paths given")
    for path in chosen:
        if not is_path(path):
            raise TypeError(f"paths must be paths (str, bytes or os.PathLike), not {type(path).__name__}")
    return chosen


def checked_blocksize(blocksize: int | str | None) -> int | None:
    from dask.utils import parse_bytes

    size = parse_bytes(blocksize) if isinstance(blocksize, str) else blocksize
    if size is not None and size <= 0:
        raise ValueError(f"blocksize must be positive, not {blocksize!r}")
    return size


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

    pairs = checked_row_fields(fields)
    tag = checked_tag(tag)
    size = checked_blocksize(blocksize)
    parts = [part for path in checked_paths(paths) for part in partitions(path, tag, decode, size)]
    if bag:
        rows = delayed(partition_rows, pure=True)
        return dask.bag.from_delayed(  # type: ignore[no-untyped-call, unused-ignore]
            [rows(part, tag, pairs, decode) for part in parts])
    return dask.dataframe.from_map(  # type: ignore[no-untyped-call, unused-ignore]
        frame_of_partition, parts, args=(tag, pairs, decode), meta=frame_of_rows([], [name for name, _ in pairs]),
        label="larkspin-records")


def table_of_partition(partition: Partition, tag: str | bytes, fields: list[tuple[str, Any]] | None,
                       types: dict[str, str], decode: bool) -> Any:
    source = partition.path if partition.group is None else group_source(partition.path, partition.group)
    return _larkspin.read_table(iter((source,)), tag, fields, types, 1, decode, False, CHUNK_BYTES)


def frame_of_table_partition(partition: Partition, tag: str | bytes, fields: list[tuple[str, Any]] | None,
                             types: dict[str, str], decode: bool, meta: Any) -> Any:
    frame = table_of_partition(partition, tag, fields, types, decode).to_pandas()
    extra = [name for name in frame.columns if name not in meta.columns]
    if extra:
        raise ValueError(f"a record of {os.fsdecode(partition.path)} has the column {extra[0]!r}, which the first "
                         f"partition did not have: name the columns with fields=")
    # Columns the first partition had and this one has not are all null.
    return frame.reindex(columns=meta.columns).astype(meta.dtypes.to_dict())


def read_table(paths: PathSource | Iterable[PathSource], tag: str | bytes, fields: Mapping[str, Any] | None = None,
               *, types: Mapping[str, TypeName] | None = None, blocksize: int | str | None = None,
               decode: bool = False) -> Any:
    """A dask.dataframe.DataFrame with Arrow-backed columns, a row per record of `paths`.

    Each partition is what larkspin.read_table gives for a file or a group of
    its records (see `blocksize` in read_records), read within the worker.
    `fields`, `types` and `decode` are read_table's; with `fields=None` the
    columns are those inferred from the first partition (read on the client
    to know them), and a column first seen in another raises ValueError.
    """
    import dask.dataframe

    pairs = checked_fields(fields)
    chosen_types = checked_types(types, pairs)
    tag = checked_tag(tag)
    size = checked_blocksize(blocksize)
    parts = [part for path in checked_paths(paths) for part in partitions(path, tag, decode, size)]
    meta = table_of_partition(parts[0], tag, pairs, chosen_types, decode).to_pandas().iloc[:0]
    return dask.dataframe.from_map(  # type: ignore[no-untyped-call, unused-ignore]
        frame_of_table_partition, parts, args=(tag, pairs, chosen_types, decode, meta), meta=meta,
        label="larkspin-table")
