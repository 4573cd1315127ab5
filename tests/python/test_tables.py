"""read_table and iter_batches: records into typed Arrow columns on native threads, read by pyarrow,
pandas, Polars and DuckDB; their agreement with read_records, their conversions, faults and threads."""

import _thread
import gc
import gzip
import io
import os
import subprocess
import sys
import threading
import time

import pytest

import larkspin
from larkspin import records
from test_read_records import FIELDS, RECORD, corpus

# Set by tests/run_python_asan.sh, whose extension is built with AddressSanitizer.
SANITIZED = os.environ.get("LARKSPIN_SANITIZED") == "1"

pa = pytest.importorskip("pyarrow", reason="pyarrow is not installed (pip install 'larkspin[arrow]')")


def arrow_of(table):
    """The table through the Arrow C stream interface, checked in full."""
    result = pa.table(table)
    result.validate(full=True)
    assert result.num_rows == table.num_rows == len(table)
    assert result.column_names == table.column_names
    return result


def expected_values(xml, fields, decode=False):
    """Each record's first value of each field by the whole parse, None when the query selects nothing."""
    document = larkspin.parse(xml, decode=decode)
    rows = []
    for element in (e for e in document.iter("item") if not e.xpath("ancestor::item")):
        row = {}
        for name, query in fields.items():
            values = element.xpath_values(query)
            row[name] = values[0] if values else None
        rows.append(row)
    return rows


def os_threads():
    return len(os.listdir("/proc/self/task"))


needs_proc = pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")


@pytest.fixture(scope="module")
def corpus_paths(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tables")
    paths = []
    for number in range(6):
        path = folder / f"part{number}.xml"
        path.write_bytes(corpus(100 + number, 40 + 30 * number))
        paths.append(path)
    return paths


@pytest.mark.parametrize("workers", [1, 2, 4])
@pytest.mark.parametrize("chunk_bytes", [1, 2000, 1 << 20])
def test_read_table_equals_the_whole_parse_for_every_worker_count(corpus_paths, monkeypatch, workers, chunk_bytes):
    monkeypatch.setattr(records, "CHUNK_BYTES", chunk_bytes)
    fields = {**FIELDS, "missing": "nothing/here", "empty": "name[false()]|self::item/@empty"}
    table = larkspin.read_table(corpus_paths, "item", fields, workers=workers)
    expected = [row for path in corpus_paths for row in expected_values(path.read_bytes(), fields)]
    assert arrow_of(table).to_pylist() == expected == table.to_pylist()
    assert len(expected) > 300


def test_read_table_is_read_records_with_nulls(corpus_paths):
    rows = list(larkspin.read_records(corpus_paths, "item", FIELDS, workers=2))
    table = larkspin.read_table(corpus_paths, "item", FIELDS, workers=2).to_pylist()
    assert [{k: ("" if v is None else v) for k, v in row.items()} for row in table] == rows
    assert any(value is None for row in table for value in row.values())


def test_an_empty_string_is_not_null():
    xml = b"<r><item><a/><b></b></item></r>"
    table = larkspin.read_table(io.BytesIO(xml), "item", {"a": "a", "b": "b", "c": "c"})
    assert table.to_pylist() == [{"a": "", "b": "", "c": None}]


@pytest.mark.parametrize("form", ["path", "file object", "gzip", "utf-16"])
def test_sources_of_every_kind_and_decode(tmp_path, form):
    path = tmp_path / "r.xml"
    xml = RECORD * 3
    if form == "utf-16":
        xml = ('<?xml version="1.0" encoding="UTF-16"?>' + (RECORD * 3).decode()).encode("utf-16")
    path.write_bytes(gzip.compress(xml) if form == "gzip" else xml)
    source = {"path": path, "file object": io.BytesIO(xml), "gzip": gzip.open(path),
              "utf-16": path}[form]
    table = larkspin.read_table([source, io.BytesIO(RECORD)], "item", {"note": "note"}, decode=True, workers=2)
    assert table.to_pylist() == [{"note": "x & y<z>"}] * 4


# --- Columns without fields ------------------------------------------------------------------------

FLAT = (b"<catalog>"
        b"<item id='1' kind='a'><name>Stone</name><price>3.5</price></item>"
        b"<item id='2'><name>Reed</name><size>L</size></item>"
        b"<item kind='c' id='3'><price>7</price><name>Moss</name><extra x='1'>z</extra></item>"
        b"</catalog>")


def test_inferred_columns_are_those_of_pandas_read_xml():
    pandas = pytest.importorskip("pandas")
    pytest.importorskip("lxml")
    frame = pandas.read_xml(io.BytesIO(FLAT), xpath="//item", parser="lxml", dtype=str)
    table = larkspin.read_table(io.BytesIO(FLAT), "item", workers=2)
    assert table.column_names == list(frame.columns)
    ours = table.to_pylist()
    theirs = frame.astype(object).where(frame.notna(), None).to_dict("records")
    assert ours == theirs


def test_inferred_columns_skip_children_with_children_and_name_clashes():
    xml = (b"<r><item id='1'><id>one</id><tags><tag>t</tag></tags><tag>first</tag><tag>second</tag></item>"
           b"<item><id>two</id><new>n</new></item></r>")
    table = larkspin.read_table(io.BytesIO(xml), "item")
    assert table.column_names == ["@id", "id", "tag", "new"]
    assert table.to_pylist() == [{"@id": "1", "id": "one", "tag": "first", "new": None},
                                 {"@id": None, "id": "two", "tag": None, "new": "n"}]


def test_inferred_columns_take_types_by_name():
    table = larkspin.read_table(io.BytesIO(FLAT), "item", types={"id": int, "price": "float64"})
    assert arrow_of(table).schema.field("id").type == pa.int64()
    assert [row["price"] for row in table.to_pylist()] == [3.5, None, 7.0]


def test_iter_batches_infers_from_the_first_batch_and_refuses_a_later_column():
    with pytest.raises(ValueError, match="'size'.*fields="):
        list(larkspin.iter_batches(io.BytesIO(FLAT), "item", batch_rows=1))
    batches = list(larkspin.iter_batches(io.BytesIO(FLAT), "item", {"id": "@id", "size": "size"}, batch_rows=1))
    assert [b.to_pylist() for b in batches] == [[{"id": "1", "size": None}], [{"id": "2", "size": "L"}],
                                                [{"id": "3", "size": None}]]


# --- Batches -------------------------------------------------------------------------------------


@pytest.mark.parametrize("workers", [1, 2])
@pytest.mark.parametrize("batch_rows", [1, 7, 100, 65536])
def test_iter_batches_concatenated_is_read_table(corpus_paths, monkeypatch, workers, batch_rows):
    monkeypatch.setattr(records, "CHUNK_BYTES", 3000)
    whole = arrow_of(larkspin.read_table(corpus_paths, "item", FIELDS, types={"id": int}, workers=workers))
    batches = list(larkspin.iter_batches(corpus_paths, "item", FIELDS, types={"id": int}, workers=workers,
                                         batch_rows=batch_rows))
    assert all(0 < b.num_rows <= batch_rows for b in batches)
    assert pa.concat_tables([arrow_of(b) for b in batches]).equals(whole)


def test_a_table_reaches_pandas_polars_and_duckdb(corpus_paths):
    table = larkspin.read_table(corpus_paths, "item", {"id": "@id", "year": "meta/year"}, types={"year": int})
    expected = arrow_of(table).to_pylist()
    frame = table.to_pandas()
    assert str(frame.dtypes["year"]) == "int64[pyarrow]"
    assert frame.astype(object).where(frame.notna(), None).to_dict("records") == expected
    polars = pytest.importorskip("polars")
    assert table.to_polars().to_dicts() == expected == polars.DataFrame(table).to_dicts()
    duckdb = pytest.importorskip("duckdb")
    t = table  # noqa: F841 (DuckDB finds the table by its variable name)
    [(count, total)] = duckdb.sql("select count(*), sum(year) from t").fetchall()
    assert (count, total) == (len(expected), sum(row["year"] for row in expected if row["year"] is not None))


def test_schema_and_empty_tables():
    empty = larkspin.read_table(io.BytesIO(b"<r/>"), "item", {"a": "@a", "n": "n"}, types={"n": bool})
    assert arrow_of(empty).schema == pa.schema([("a", pa.large_string()), ("n", pa.bool_())])
    assert pa.schema(empty) == arrow_of(empty).schema
    assert larkspin.read_table(io.BytesIO(b"<r/>"), "item").column_names == []


def test_a_missing_library_names_its_extra(monkeypatch):
    import sys

    table = larkspin.read_table(io.BytesIO(RECORD), "item", {"id": "@id"})
    monkeypatch.setitem(sys.modules, "polars", None)
    with pytest.raises(ImportError, match=r'larkspin\[polars\]'):
        table.to_polars()


def test_to_pyarrow_and_the_parquet_command_leave_pandas_unimported(tmp_path):
    # pyarrow.table() imports pandas, when installed, to ask whether its
    # argument is a DataFrame: 48 MB of resident memory for nothing here.
    pytest.importorskip("pandas", reason="the fault needs pandas installed (pip install 'larkspin[pandas]')")
    pytest.importorskip("pyarrow.parquet", reason="Parquet needs pyarrow (pip install 'larkspin[arrow]')")
    source = tmp_path / "items.xml"
    source.write_bytes(b"<r>" + RECORD * 3 + b"</r>")
    script = (
        "import sys, larkspin, larkspin.cli\n"
        f"table = larkspin.read_table({str(source)!r}, 'item', {{'id': '@id'}})\n"
        "assert table.to_pyarrow().num_rows == 3\n"
        f"larkspin.cli.main(['records', '--tag', 'item', '--format', 'parquet', '--output', "
        f"{str(tmp_path / 'out.parquet')!r}, {str(source)!r}])\n"
        "print(sorted(name for name in sys.modules if name.split('.')[0] == 'pandas'))\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


# --- Types ---------------------------------------------------------------------------------------

NOT_CONVERTED = object()


@pytest.mark.parametrize(
    "kind, text, value",
    [
        ("int64", "42", 42),
        ("int64", " \t\n42\r\n ", 42),
        ("int64", "+7", 7),
        ("int64", "-7", -7),
        ("int64", "9223372036854775807", 2**63 - 1),
        ("int64", "-9223372036854775808", -(2**63)),
        ("int64", "9223372036854775808", NOT_CONVERTED),
        ("int64", "1e5", NOT_CONVERTED),
        ("int64", "4.0", NOT_CONVERTED),
        ("int64", "+-1", NOT_CONVERTED),
        ("int64", "1 2", NOT_CONVERTED),
        ("int64", "0x10", NOT_CONVERTED),
        ("int64", "", None),
        ("int64", "   ", None),
        ("float64", "1e5", 1e5),
        ("float64", " -2.5 ", -2.5),
        ("float64", "+.5", 0.5),
        ("float64", "NaN", "nan"),
        ("float64", "-inf", float("-inf")),
        ("float64", "1e999", NOT_CONVERTED),
        ("float64", "1,5", NOT_CONVERTED),
        ("float64", "0x1p3", NOT_CONVERTED),
        ("float64", "", None),
        ("bool", "true", True),
        ("bool", " 0 ", False),
        ("bool", "1", True),
        ("bool", "false", False),
        ("bool", "True", NOT_CONVERTED),
        ("bool", "yes", NOT_CONVERTED),
        ("string", "  kept as written ", "  kept as written "),
    ],
)
def test_conversions(kind, text, value):
    xml = f"<r><item><v>{text}</v></item><item/></r>".encode()
    table = larkspin.read_table(io.BytesIO(xml), "item", {"v": "v"}, types={"v": kind})
    got, absent = [row["v"] for row in arrow_of(table).to_pylist()]
    assert absent is None  # a field that selects nothing is null, and no conversion error
    assert table.conversion_errors == {"v": 1 if value is NOT_CONVERTED else 0}
    if value is NOT_CONVERTED:
        assert got is None
        with pytest.raises(ValueError) as raised:
            larkspin.read_table(io.BytesIO(xml), "item", {"v": "v"}, types={"v": kind}, strict_types=True)
        assert f"byte offset 3: column 'v': '{text}' is not a" in str(raised.value)
        assert str(raised.value).startswith("<BytesIO>: ")
    elif value == "nan":
        assert got != got
    else:
        assert got == value and type(got) is type(value)


@pytest.mark.parametrize(
    "types, error",
    [({"v": "int32"}, ValueError), ({"w": "int64"}, ValueError), ({"v": list}, ValueError), ({1: "int64"}, TypeError),
     ("int64", TypeError)],
)
def test_bad_types_fail_at_the_call(types, error):
    with pytest.raises(error):
        larkspin.read_table("no such file.xml", "item", {"v": "v"}, types=types)


def test_strict_errors_name_the_file_and_come_in_order(tmp_path, monkeypatch):
    monkeypatch.setattr(records, "CHUNK_BYTES", 1)
    good, bad = tmp_path / "good.xml", tmp_path / "bad.xml"
    good.write_bytes(b"<r>" + b"<item><n>1</n></item>" * 50 + b"</r>")
    bad.write_bytes(b"<r><item><n>1</n></item><item><n>x</n></item><item><n>y</n></item></r>")
    for workers in (1, 2):
        with pytest.raises(ValueError, match=f"^{bad}: the record at byte offset 24: column 'n': 'x' is not an int64$"):
            larkspin.read_table([good, bad], "item", {"n": "n"}, types={"n": int}, strict_types=True,
                                workers=workers)


# --- Faults and threads ------------------------------------------------------------------------------


def faulty_sources(tmp_path):
    good = tmp_path / "good.xml"
    good.write_bytes(b"<r>" + b"<item id='1'/>" * 2000 + b"</r>")
    truncated = tmp_path / "t.xml.gz"
    truncated.write_bytes(gzip.compress(good.read_bytes())[:-40])
    not_utf8 = tmp_path / "latin.xml"
    not_utf8.write_bytes(b"<r>" + b"<item id='1'/>" * 500 + b"<item id='caf\xe9'/>" + b"<item id='1'/>" * 500 + b"</r>")
    declared = tmp_path / "ascii.xml"
    declared.write_bytes(b"<?xml version='1.0' encoding='windows-1252'?><r><item id='1'/><item id='\x81'/></r>")
    return {
        "vanished": (tmp_path / "gone.xml", FileNotFoundError, "gone.xml"),
        "directory": (tmp_path, IsADirectoryError, str(tmp_path)),
        "truncated gzip": (lambda: gzip.open(truncated), EOFError, "end-of-stream"),
        "not UTF-8 in the middle": (not_utf8, ValueError, f"{not_utf8}: the record at byte offset 7003: column 'id'"),
        "does not decode": (declared, ValueError, f"{declared}: document bytes at offset 72 do not decode"),
    }, good


@needs_proc
@pytest.mark.parametrize("fault", ["vanished", "directory", "truncated gzip", "not UTF-8 in the middle",
                                   "does not decode"])
@pytest.mark.parametrize("reader", ["read_table", "iter_batches", "read_records"])
@pytest.mark.parametrize("workers", [1, 2])
def test_a_fault_raises_once_and_leaves_no_thread(tmp_path, monkeypatch, fault, reader, workers):
    monkeypatch.setattr(records, "CHUNK_BYTES", 500)
    sources, good = faulty_sources(tmp_path)
    source, error, message = sources[fault]
    source = source() if callable(source) else source
    python_threads, native_threads = threading.active_count(), os_threads()
    with pytest.raises(error, match=message.replace("\\", "\\\\").replace(".", r"\.")):
        if reader == "read_table":
            larkspin.read_table([good, source, good], "item", {"id": "@id"}, workers=workers)
        elif reader == "iter_batches":
            list(larkspin.iter_batches([good, source, good], "item", {"id": "@id"}, workers=workers, batch_rows=100))
        else:
            list(larkspin.read_records([good, source, good], "item", {"id": "@id"}, workers=workers))
    assert (threading.active_count(), os_threads()) == (python_threads, native_threads)


@needs_proc
def test_rows_before_a_fault_come_first(tmp_path):
    sources, good = faulty_sources(tmp_path)
    rows = larkspin.read_records([good, tmp_path / "gone.xml"], "item", {"id": "@id"}, workers=2)
    assert sum(1 for _ in zip(range(2000), rows)) == 2000
    with pytest.raises(FileNotFoundError):
        next(rows)


@needs_proc
def test_an_exception_in_the_consumer_leaves_no_thread(corpus_paths, monkeypatch):
    monkeypatch.setattr(records, "CHUNK_BYTES", 200)
    before = os_threads()

    def consume():
        for batch in larkspin.iter_batches(corpus_paths, "item", FIELDS, workers=2, batch_rows=5):
            assert os_threads() == before + 1  # the calling thread is the second worker
            raise KeyError(batch.num_rows)

    with pytest.raises(KeyError):
        consume()
    assert os_threads() == before
    batches = larkspin.iter_batches(corpus_paths, "item", FIELDS, workers=2, batch_rows=5)
    next(batches)
    batches.close()
    assert os_threads() == before
    with pytest.raises(StopIteration):
        next(batches)


@pytest.fixture(scope="module")
def large_path(tmp_path_factory):
    """About 60 MB of records; read eight times over, seconds of work for two threads."""
    path = tmp_path_factory.mktemp("large") / "large.xml"
    block = b"".join(b"<item id='%d'><name>n%d</name><p>%d.5</p><tags><tag>a</tag><tag>b</tag></tags></item>\n"
                     % (i, i, i) for i in range(10_000))
    with open(path, "wb") as file:
        file.write(b"<r>")
        for _ in range(70):
            file.write(block)
        file.write(b"</r>")
    return path


@needs_proc
@pytest.mark.parametrize("reader", ["read_table", "iter_batches", "read_records"])
@pytest.mark.parametrize("workers", [1, 2])
def test_ctrl_c_stops_every_thread(large_path, reader, workers):
    # Fields that cost more than the parse, so the whole read takes seconds.
    fields = {"id": "@id", "name": "name", "p": "p", "t": "tags/tag[last()]", "b": "//tag[. = 'b']/../../@id"}
    before = os_threads()
    sources = [large_path] * 8
    timer = threading.Timer(0.1, _thread.interrupt_main)
    # An interrupt that lands in a garbage collector callback (hypothesis
    # installs one) is reported as unraisable and dropped, so the read would
    # run to its end: the collector stays off until the interrupt is handled.
    collecting = gc.isenabled()
    gc.disable()
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            if reader == "read_table":
                larkspin.read_table(sources, "item", fields, workers=workers)
            elif reader == "iter_batches":
                for _ in larkspin.iter_batches(sources, "item", fields, workers=workers):
                    pass
            else:
                for _ in larkspin.read_records(sources, "item", fields, workers=workers):
                    pass
        elapsed = time.monotonic() - started
    finally:
        timer.cancel()
        if collecting:
            gc.enable()
    # Not a timing of the reader: only that the interrupt, not the end of
    # the input, ended the call (which waits for a chunk under way, a few
    # milliseconds, and many times that under the sanitizers).
    if not SANITIZED:
        assert elapsed < 2.0
    assert os_threads() == before


def test_deeply_nested_queries_run_on_the_worker_threads():
    query = "self::item[" * 900 + "true()" + "]" * 900 + "/@id"
    xml = b"<r>" + b"<item id='1'/>" * 100 + b"</r>"
    table = larkspin.read_table(io.BytesIO(xml), "item", {"id": query}, workers=2)
    assert table.to_pylist() == [{"id": "1"}] * 100


def test_records_at_depth_and_ranges_read_at_their_depth(tmp_path):
    path = tmp_path / "deep.xml"
    path.write_bytes(corpus(7, 300))
    groups = list(records.record_groups(path, "item", False, 400))
    assert len(groups) > 5
    fields = list(FIELDS.items())
    rows = [row for group in groups for row in records.rows_of_partition(path, group, "item", fields, False)]
    assert rows == list(larkspin.read_records(path, "item", FIELDS))


@pytest.mark.slow
@needs_proc
def test_a_record_of_4_gib_raises_and_leaves_no_thread():
    class Endless(io.RawIOBase):
        """A record that never ends, read in pieces."""

        def __init__(self):
            self.given = 0

        def readable(self):
            return True

        def readinto(self, buffer):
            piece = b"<item>" if self.given == 0 else b"x" * len(buffer)
            buffer[: len(piece)] = piece
            self.given += len(piece)
            return len(piece)

    before = os_threads()
    with pytest.raises(ValueError, match="byte offset 0 is 4 GiB or more"):
        larkspin.read_table(io.BufferedReader(Endless(), 1 << 20), "item", {"id": "@id"}, workers=2)
    assert os_threads() == before


# About 20 kB of records: a chunk, batch or export leaked per round shows as megabytes.
ROUND = b"<r>" + b"".join(b"<item id='%d'><n>%d</n><p>x%d</p></item>" % (i, i, i) for i in range(500)) + b"</r>"


def one_round():
    table = larkspin.read_table(io.BytesIO(ROUND), "item", {"id": "@id", "n": "n"}, types={"n": int}, workers=2)
    pa.table(table)
    pa.schema(table)
    table.__arrow_c_stream__()  # a capsule dropped unread is released with its stream
    larkspin.read_table(io.BytesIO(ROUND), "item", workers=2).to_pylist()
    with pytest.raises(ValueError):
        larkspin.read_table(io.BytesIO(ROUND), "item", {"p": "p"}, types={"p": int}, strict_types=True, workers=2)
    batches = larkspin.iter_batches(io.BytesIO(ROUND), "item", {"id": "@id"}, batch_rows=100, workers=2)
    next(batches)
    batches.close()
    sum(1 for _ in larkspin.read_records(io.BytesIO(ROUND), "item", {"id": "@id"}, workers=2))


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="reads /proc/self/statm")
def test_memory_stays_flat_over_many_rounds():
    import gc

    def resident_bytes():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * 4096

    for _ in range(100):  # warm-up: allocator arenas, pyarrow's pools
        one_round()
    gc.collect()
    before = resident_bytes()
    for _ in range(500):
        one_round()
    gc.collect()
    # A chunk of records leaked per round would be 500 * 20 kB = 10 MB, its
    # batches and exports more. AddressSanitizer's quarantine grows whatever
    # the module does.
    if not SANITIZED:
        assert resident_bytes() - before < 4 * 1024 * 1024


@pytest.mark.parametrize("workers", [1, 2])
def test_decoded_records_expand_the_entities_their_file_declares(tmp_path, workers):
    path = tmp_path / "list.xml"
    path.write_bytes(b"<!DOCTYPE list [<!ENTITY who '<name>Ann</name>'><!ENTITY co 'ACME'>]>\r\n"
                     b"<list><item id='&co;'>&who;</item><item id='x\r\ny'>&co;&amp;</item></list>")
    fields = {"id": "@id", "name": "name", "text": "."}
    for source in (path, io.BytesIO(path.read_bytes())):
        table = larkspin.read_table(source, "item", fields, decode=True, workers=workers)
        assert table.to_pylist() == [{"id": "ACME", "name": "Ann", "text": "Ann"},
                                     {"id": "x y", "name": None, "text": "ACME&"}]


@pytest.mark.parametrize("made_by", ["read_table", "iter_batches", "read_records"])
@pytest.mark.parametrize("make", [lambda t: t(), lambda t: t.__new__(t), lambda t: object.__new__(t)],
                         ids=["call", "__new__", "object.__new__"])
def test_the_readers_types_cannot_be_instantiated(made_by, make):
    # Made with __new__, a table's repr and to_pylist() once read uninitialised
    # memory (a segmentation fault) and a stream's close() never returned.
    source = io.BytesIO(b"<r><x><n>1</n></x></r>")
    if made_by == "read_table":
        made = larkspin.read_table(source, "x")
    elif made_by == "iter_batches":
        made = larkspin.iter_batches(source, "x")
    else:
        made = records.row_batches(source, "x", {"n": "n"})
    assert made is not None
    with pytest.raises(TypeError):
        make(type(made))
    if made_by == "read_table":
        assert made.to_pylist() == [{"n": "1"}]
    else:
        made.close()
