"""Records of files of any size, and of corpora of many files, as rows of strings.

`read_records` turns every record (an element named `tag` that is not inside
another record, as `iter_records` finds them) into a dict of strings, one per
field, in file order and record order, in this process or over a pool of
worker processes. The record splitting is always one sequential scan, so that
a block never has to guess whether it starts inside a comment or a record;
the workers only parse and query.
"""

from __future__ import annotations

import collections
import concurrent.futures
import io
import multiprocessing
import os
import pickle
from typing import IO, Any, Dict, Iterable, Iterator, List, Mapping, NamedTuple, Tuple, Union, cast

from _larkspin import XPath, parse, parse_record, scan_records

PathSource = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Source = Union[PathSource, IO[bytes]]
Row = Dict[str, str]
# A piece of the work done: its rows and how many bytes of input it covered
# (for a progress bar).
Batch = Tuple[List[Row], int]

# The work goes to the workers in pieces of about this many bytes of input: a
# file up to this size as a whole (so a corpus of many files is spread file by
# file), a larger one as groups of its records. A piece is small enough that
# a few of them in flight per worker keep memory flat, and large enough that
# shipping its rows back costs little next to parsing them.
BATCH_BYTES = 8 << 20
IN_FLIGHT_PER_WORKER = 2

# number() without an argument reads the context node's text strictly and
# fails with this message on a text that is not a number: that depends on the
# records, not on the query, so the check of a query made before any record
# is read lets it through.
NUMBER_READ_FAILURE = "stod"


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


def checked_fields(fields: Mapping[str, Any]) -> dict[str, Any]:
    """The fields as a dict, each query tried once on a small document so that a query the engine
    refuses (a wrong type, too deeply nested) fails here, before any file is read."""
    if not isinstance(fields, Mapping):
        raise TypeError(f"fields must be a mapping of column name to XPath query, not {type(fields).__name__}")
    probe = parse(b"<record/>")
    checked = {}
    for name, query in fields.items():
        if not isinstance(name, str):
            raise TypeError(f"field names must be str, not {type(name).__name__}")
        if isinstance(query, XPath) and query.standard:
            # The column of a standard query is the XPath string() of its value, whatever its type.
            query = XPath(f"string({query.query})", standard=True, namespaces=query.namespaces)
        try:
            if isinstance(query, XPath) and query.standard:
                probe.root.evaluate(query)
            else:
                probe.xpath_values(query)
        except TypeError as exc:
            raise TypeError(f"field {name!r}: {exc}") from None
        except ValueError as exc:
            if str(exc) != NUMBER_READ_FAILURE:
                raise ValueError(f"field {name!r}: {exc}") from None
        checked[name] = query
    return checked


def checked_tag(tag: str | bytes) -> str | bytes:
    if not isinstance(tag, (str, bytes)):
        raise TypeError(f"tag must be str or bytes, not {type(tag).__name__}")
    if not tag:
        raise ValueError("tag must not be empty")
    return tag


def row_of(document: Any, queries: Mapping[str, Any]) -> Row:
    """Each field's first value in the record's document, or ""."""
    row = {}
    for name, query in queries.items():
        if isinstance(query, XPath) and query.standard:
            # Wrapped in string() by checked_fields, and read from the record element.
            row[name] = document.root.evaluate(query)
            continue
        # The document's own method: relative paths start at its root element,
        # the record, and a union's members all count.
        values = document.xpath_values(query)
        row[name] = values[0] if values else ""
    return row


def rows_of_scan(scan: Iterable[tuple[int, int, int, bytes]], queries: Mapping[str, Any],
                 decode: bool) -> Iterator[tuple[Row, int]]:
    """The row of every record a scan yields, with the offset just past the record."""
    for offset, length, depth, data in scan:
        yield row_of(parse_record(data, depth, decode=decode), queries), offset + length


def rows_of_file(path: PathSource, tag: str | bytes, queries: Mapping[str, Any], decode: bool) -> list[Row]:
    """Every row of one file (a worker's task for a file of at most BATCH_BYTES)."""
    return [row for row, _ in rows_of_scan(scan_records(path, tag, decode=decode), queries, decode)]


def rows_of_records(records: list[tuple[bytes, int]], queries: Mapping[str, Any], decode: bool) -> list[Row]:
    """The rows of records shipped as their bytes and depths (from a file object or a transcoded file)."""
    return [row_of(parse_record(data, depth, decode=decode), queries) for data, depth in records]


def enclosing_tags(tag: str | bytes, depth: int) -> bytes:
    """`depth` start tags of an element that is not a record, to read a group of records behind."""
    name = b"a" if (tag.encode() if isinstance(tag, str) else tag) != b"a" else b"b"
    return (b"<" + name + b">") * depth


def rows_of_group(path: PathSource, group: RecordGroup, tag: str | bytes, queries: Mapping[str, Any],
                  decode: bool) -> list[Row]:
    """The rows of a group of records read back from its byte range.

    The range starts where a record starts, in content, with `depth` elements
    open, none a record; end tags close by position, whatever their name. So
    the range scanned behind `depth` start tags of another name is in the very
    state the whole file's scan was in there, and gives the same records at the
    same depths. The count and the ends are checked all the same: a file
    changed since the scan would give other records.
    """
    with open(path, "rb") as file:
        file.seek(group.start)
        data = file.read(group.end - group.start)
    opening = enclosing_tags(tag, group.depth)
    scan = list(scan_records(io.BytesIO(opening + data), tag, decode=decode))
    if (len(scan) != group.record_count or scan[0][0] != len(opening) or scan[0][2] != group.depth
            or scan[-1][0] + scan[-1][1] != len(opening) + len(data)):
        raise RuntimeError(f"{os.fsdecode(path)}: the records between bytes {group.start} and {group.end} are not "
                           f"those listed before (was the file changed?)")
    return [row for row, _ in rows_of_scan(scan, queries, decode)]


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


def worker_count(workers: int) -> int:
    if not isinstance(workers, int) or isinstance(workers, bool):
        raise TypeError(f"workers must be an int, not {type(workers).__name__}")
    if workers < 0:
        raise ValueError(f"workers must be 0 (all cores) or more, not {workers}")
    return workers or os.cpu_count() or 1


def row_batches(sources: Source | Iterable[Source], tag: str | bytes, fields: Mapping[str, Any], *,
                workers: int = 1, decode: bool = False) -> Iterator[Batch]:
    """read_records' rows in batches, each with the bytes of input it covered. The arguments are
    checked here, at the call, before any file is read."""
    queries = checked_fields(fields)
    tag = checked_tag(tag)
    workers = worker_count(workers)
    chosen = iter(cast("tuple[Source]", (sources,)) if is_one_source(sources) else cast("Iterable[Source]", sources))
    if workers == 1:
        return batches_here(chosen, tag, queries, decode)
    pickle.dumps(queries)  # a query object that cannot reach a worker fails now, not in the pool
    return batches_in_pool(chosen, tag, queries, decode, workers)


def source_size(source: Source) -> int | None:
    return os.path.getsize(cast(PathSource, source)) if is_path(source) else None


def checked_source(source: object) -> Source:
    if not is_one_source(source):
        raise TypeError(f"a source is a path or a binary file object, not {type(source).__name__}")
    return cast(Source, source)


def batches_here(sources: Iterator[Source], tag: str | bytes, queries: Mapping[str, Any],
                 decode: bool) -> Iterator[Batch]:
    for source in map(checked_source, sources):
        size = source_size(source)  # a missing file fails as it does with workers
        covered = 0
        for row, end in rows_of_scan(scan_records(source, tag, decode=decode), queries, decode):
            yield [row], end - covered
            covered = end
        if size is not None and size > covered:  # what follows the last record
            yield [], size - covered


class Task(NamedTuple):
    """A piece of work for the pool, or rows already known (None), with the bytes it covers."""

    function: Any
    arguments: tuple[Any, ...]
    covers: int


def tasks_of(source: Source, tag: str | bytes, queries: Mapping[str, Any], decode: bool) -> Iterator[Task]:
    size = source_size(source)
    if size is not None and size <= BATCH_BYTES:
        yield Task(rows_of_file, (source, tag, queries, decode), size)
        return
    covered = 0
    groups = record_groups(cast(PathSource, source), tag, decode, BATCH_BYTES) if size is not None else None
    if groups is not None:
        for group in groups:
            yield Task(rows_of_group, (source, group, tag, queries, decode), group.end - covered)
            covered = group.end
    else:
        # A file object, or a file converted from another encoding: the scan
        # here holds each record's bytes, and they travel.
        for records, end in record_batches(source, tag, decode):
            yield Task(rows_of_records, (records, queries, decode), end - covered)
            covered = end
    if size is not None and size > covered:
        yield Task(None, (), size - covered)


def record_batches(source: Source, tag: str | bytes, decode: bool) -> Iterator[tuple[list[tuple[bytes, int]], int]]:
    """The records of a scan as (bytes, depth), in batches of about BATCH_BYTES, each with the offset
    just past its last record."""
    records: list[tuple[bytes, int]] = []
    held = end = 0
    for offset, length, depth, data in scan_records(source, tag, decode=decode):
        records.append((data, depth))
        held, end = held + length, offset + length
        if held >= BATCH_BYTES:
            yield records, end
            records, held = [], 0
    if records:
        yield records, end


def pool_context() -> multiprocessing.context.BaseContext:
    """How worker processes start. Not by fork: the caller may have threads
    running, whose held locks a fork would copy. A fork server, where there is
    one, forks each worker from a process that has already imported this
    module: a pool then starts in tens of milliseconds where spawning two
    interpreters takes about half a second, which would be most of the time
    of a call on a few files. Elsewhere, spawn."""
    if "forkserver" not in multiprocessing.get_all_start_methods():
        return multiprocessing.get_context("spawn")
    context = multiprocessing.get_context("forkserver")
    context.set_forkserver_preload([__name__])
    return context


def batches_in_pool(sources: Iterator[Source], tag: str | bytes, queries: Mapping[str, Any], decode: bool,
                    workers: int) -> Iterator[Batch]:
    """Tasks go out in file and record order and their rows are handed on in that order, with at most
    a few tasks per worker in flight, so that memory stays flat however large the input."""
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=pool_context()) as pool:
        pending: collections.deque[tuple[concurrent.futures.Future[list[Row]] | None, int]] = collections.deque()
        try:
            for source in map(checked_source, sources):
                for task in tasks_of(source, tag, queries, decode):
                    future = pool.submit(task.function, *task.arguments) if task.function else None
                    pending.append((future, task.covers))
                    while len(pending) > IN_FLIGHT_PER_WORKER * workers:
                        yield finished(pending.popleft())
            while pending:
                yield finished(pending.popleft())
        finally:
            for future, _ in pending:
                if future is not None:
                    future.cancel()


def finished(entry: tuple[concurrent.futures.Future[list[Row]] | None, int]) -> Batch:
    future, covers = entry
    return (future.result() if future is not None else []), covers


def read_records(sources: Source | Iterable[Source], tag: str | bytes, fields: Mapping[str, Any], *,
                 workers: int = 1, decode: bool = False) -> Iterator[dict[str, str]]:
    """One dict of str per record of `sources`, in file order and record order.

    `sources` is one source (a path, or a binary file object such as
    ``gzip.open(path)``) or an iterable of them. `fields` maps each column to
    an XPath query relative to the record (``{"id": "@id", "year":
    "meta/year"}``); its value is the first string the record document's
    `xpath_values` gives for the query, or "" when there is none; for an
    ``XPath(query, standard=True)`` it is the XPath string() of the query's
    value from the record element (``count(author)`` gives "2"). `workers`
    processes share the work (0: one per core): files of a corpus one by one,
    a large file by groups of the records one sequential scan finds; the rows
    are the same for every `workers`. `decode` is parse's option.
    """
    batches = row_batches(sources, tag, fields, workers=workers, decode=decode)
    return (row for rows, _ in batches for row in rows)
