"""Records of files of any size, and of corpora of many files, as rows and tables.

`read_records` turns every record (an element named `tag` that is not inside
another record, as `iter_records` finds them) into a dict of strings, one per
field; `read_table` and `iter_batches` into the columns of a `Table`, typed
as asked. All three are one native pipeline (src/tables/pipeline.h): the
calling thread reads the sources and splits them into records with one
sequential scan (so that a block never has to guess whether it starts inside
a comment or a record), and native worker threads parse the records and
evaluate the fields, with the interpreter lock released; the batches come
back in order. `read_records` is that pipeline's batches with a field that
selected nothing read as "" (`_larkspin.record_rows`), as are the rows of the
Dask readers' partitions and of the command line.

The arguments are checked here, and only here: at the call, before any file
is read, with messages that name the Python types (`type(x).__name__`) and
keys (`repr`) as the caller wrote them; the Dask readers run the same checks
on the client before any task is scheduled. The native entry points are
private and take what these checks let through; they only compile the
queries (refusing one the engine cannot run).
"""

from __future__ import annotations

import os
from collections.abc import Mapping
from typing import IO, Any, Dict, Iterable, Iterator, List, NamedTuple, Optional, Tuple, Union, cast

import _larkspin
from _larkspin import Table, TableStream, XPath, scan_records

PathSource = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Source = Union[PathSource, IO[bytes]]
Row = Dict[str, str]
# A piece of the work done: its rows and how many bytes of input it covered
# (for a progress bar).
Batch = Tuple[List[Row], int]
TypeName = Union[str, type]
# A group of records as the native reader takes it (group_source).
RecordRange = Tuple[PathSource, int, int, int, int]

# The records go to the worker threads in chunks that close at this many
# bytes: small enough that a few per worker in flight keep memory flat and
# every core busy until the input's end, large enough that handing one over
# costs nothing next to reading it (about a millisecond of work).
CHUNK_BYTES = 1 << 20

COLUMN_TYPES = {"string": "string", "int64": "int64", "float64": "float64", "bool": "bool",
                str: "string", int: "int64", float: "float64", bool: "bool"}


class RecordGroup(NamedTuple):
    """Consecutive records of one file, as one sequential scan found them."""

    start: int  # byte offset of the first record
    end: int  # byte offset just past the last record
    depth: int  # elements open around the first record
    record_count: int


def is_path(source: object) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


def is_one_source(sources: object) -> bool:
    return is_path(sources) or hasattr(sources, "read")


def sources_of(sources: Source | Iterable[Source]) -> Iterator[Source]:
    if is_one_source(sources):
        return iter((cast(Source, sources),))
    return iter(cast("Iterable[Source]", sources))


def checked_fields(fields: Mapping[str, Any] | None) -> list[tuple[str, Any]] | None:
    """The fields as (name, query) pairs; the native reader compiles them at the call, before any file is
    read, and refuses a query the engine cannot run (nested too deeply)."""
    if fields is None:
        return None
    if not isinstance(fields, Mapping):
        raise TypeError(f"fields must be a mapping of column name to XPath query, not {type(fields).__name__}")
    pairs = []
    for name, query in fields.items():
        if not isinstance(name, str):
            raise TypeError(f"field names must be str, not {type(name).__name__}")
        if not isinstance(query, (str, bytes, XPath)):
            raise TypeError(f"field {name!r}: a query is an XPath, str or bytes, not {type(query).__name__}")
        pairs.append((name, query))
    return pairs


def checked_types(types: Mapping[str, TypeName] | None, fields: list[tuple[str, Any]] | None) -> dict[str, str]:
    if types is None:
        return {}
    if not isinstance(types, Mapping):
        raise TypeError(f"types must be a mapping of column name to type, not {type(types).__name__}")
    names = None if fields is None else {name for name, _ in fields}
    checked = {}
    for name, kind in types.items():
        if not isinstance(name, str):
            raise TypeError(f"column names must be str, not {type(name).__name__}")
        if names is not None and name not in names:
            raise ValueError(f"types names {name!r}, which is not a field")
        try:
            checked[name] = COLUMN_TYPES[kind]
        except (KeyError, TypeError):
            raise ValueError(f"column {name!r}: the type is one of 'string', 'int64', 'float64', 'bool' (or str, "
                             f"int, float, bool), not {kind!r}") from None
    return checked


def checked_tag(tag: str | bytes) -> str | bytes:
    if not isinstance(tag, (str, bytes)):
        raise TypeError(f"tag must be str or bytes, not {type(tag).__name__}")
    if not tag:
        raise ValueError("tag must not be empty")
    return tag


def worker_count(workers: int | None) -> int:
    """Worker threads: None or 0, one per core."""
    if workers is None:
        return os.cpu_count() or 1
    if not isinstance(workers, int) or isinstance(workers, bool):
        raise TypeError(f"workers must be an int, not {type(workers).__name__}")
    if workers < 0:
        raise ValueError(f"workers must be 0 (all cores) or more, not {workers}")
    return workers or os.cpu_count() or 1


def record_groups(path: PathSource, tag: str | bytes, decode: bool, blocksize: int) -> Iterator[RecordGroup] | None:
    """Groups of records spanning about `blocksize` bytes, from one sequential scan of the file's
    structure, made as they are consumed; None when the file was converted to UTF-8, whose offsets
    are not the file's."""
    scan = scan_records(path, tag, decode=decode, with_data=False)
    if scan.transcoded:
        return None
    return grouped(scan, blocksize)


def grouped(scan: Iterable[tuple[int, int, int, bytes]], blocksize: int) -> Iterator[RecordGroup]:
    group: RecordGroup | None = None
    for offset, length, depth, _ in scan:
        if group is not None and offset + length - group.start > blocksize:
            yield group
            group = None
        if group is None:
            group = RecordGroup(offset, offset + length, depth, 1)
        else:
            group = group._replace(end=offset + length, record_count=group.record_count + 1)
    if group is not None:
        yield group


def group_source(path: PathSource, group: RecordGroup) -> RecordRange:
    """A group as the native reader takes it: read from the file at its offsets and depth, with its
    records checked against the listing (a file changed since raises RuntimeError)."""
    return (path, group.start, group.end, group.depth, group.record_count)


def checked_row_fields(fields: Mapping[str, Any]) -> list[tuple[str, Any]]:
    """read_records' fields, which it needs: rows have no inferred columns."""
    pairs = checked_fields(fields)
    if pairs is None:
        raise TypeError("fields must be a mapping of column name to XPath query, not None")
    return pairs


def checked_row_batches(sources: Iterator[Source | RecordRange], tag: str | bytes, pairs: list[tuple[str, Any]], workers: int,
                        decode: bool) -> Iterator[Batch]:
    """The one stream of read_records' rows, over checked arguments."""
    return cast(Iterator[Batch], _larkspin.record_rows(sources, tag, pairs, workers, decode, CHUNK_BYTES))


def row_batches(sources: Source | Iterable[Source], tag: str | bytes, fields: Mapping[str, Any], *,
                workers: int = 1, decode: bool = False) -> Iterator[Batch]:
    """read_records' rows in batches, each with the bytes of input it covered. The arguments are
    checked here, at the call, before any file is read."""
    pairs = checked_row_fields(fields)
    return checked_row_batches(sources_of(sources), checked_tag(tag), pairs, worker_count(workers), decode)


def read_records(sources: Source | Iterable[Source], tag: str | bytes, fields: Mapping[str, Any], *,
                 workers: int = 1, decode: bool = False) -> Iterator[dict[str, str]]:
    """One dict of str per record of `sources`, in file order and record order.

    `sources` is one source (a path, or a binary file object such as
    ``gzip.open(path)``) or an iterable of them. `fields` maps each column to
    an XPath query relative to the record (``{"id": "@id", "year":
    "meta/year"}``); its value is the first string the record document's
    `xpath_values` gives for the query, or "" when there is none. `workers`
    native threads share the work (0: one per core); the rows are the same
    for every `workers`. `decode` is parse's option.
    """
    batches = row_batches(sources, tag, fields, workers=workers, decode=decode)
    return rows_of(batches)


def rows_of(batches: Iterator[Batch]) -> Iterator[Row]:
    try:
        for rows, _ in batches:
            yield from rows
    finally:
        # A loop left early stops the threads now, not when the iterator is collected.
        cast(Any, batches).close()


def rows_of_partition(path: PathSource, group: Optional[RecordGroup], tag: str | bytes,
                      fields: list[tuple[str, Any]], decode: bool) -> list[Row]:
    """The rows of a file, or of a group of its records (a Dask partition)."""
    source = path if group is None else group_source(path, group)
    return list(rows_of(checked_row_batches(iter((source,)), tag, fields, 1, decode)))


def read_table(sources: Source | Iterable[Source], tag: str | bytes, fields: Mapping[str, Any] | None = None, *,
               types: Mapping[str, TypeName] | None = None, workers: int | None = None, decode: bool = False,
               strict_types: bool = False) -> Table:
    """The records of `sources` as a Table: a column per field, a row per record, in file and record order.

    `sources`, `tag`, `fields` and `decode` are read_records' (a field that
    selects nothing is null here). With `fields=None` the columns are each
    record's attributes and its child elements that have no element
    children, in the order first seen. `types` maps a column to "string"
    (the default), "int64", "float64" or "bool"; a value that does not
    convert is null and counted in `Table.conversion_errors`, or, with
    `strict_types=True`, raises ValueError. `workers` native threads share
    the work (None: one per core; 1: the calling thread alone).
    """
    pairs = checked_fields(fields)
    return _larkspin.read_table(sources_of(sources), checked_tag(tag), pairs, checked_types(types, pairs),
                                worker_count(workers), decode, bool(strict_types), CHUNK_BYTES)


def iter_batches(sources: Source | Iterable[Source], tag: str | bytes, fields: Mapping[str, Any] | None = None, *,
                 types: Mapping[str, TypeName] | None = None, workers: int | None = None, decode: bool = False,
                 strict_types: bool = False, batch_rows: int = 65536) -> TableStream:
    """read_table's rows as Tables of at most `batch_rows` rows each, in order, for inputs larger than
    memory. With `fields=None` the first table's columns are every table's: a column first seen later
    raises ValueError. Leaving the loop (or `close()`) stops the worker threads."""
    if not isinstance(batch_rows, int) or isinstance(batch_rows, bool) or batch_rows < 1:
        raise ValueError(f"batch_rows must be a positive int, not {batch_rows!r}")
    pairs = checked_fields(fields)
    return _larkspin.iter_batches(sources_of(sources), checked_tag(tag), pairs, checked_types(types, pairs),
                                  worker_count(workers), decode, bool(strict_types), batch_rows,
                                  CHUNK_BYTES)
