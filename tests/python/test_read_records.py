"""read_records and the Dask reader: records into rows, alone, on worker threads and on a cluster."""

import gzip
import io
import itertools
import os
import pathlib
import random
import subprocess
import sys

import pytest

import larkspin
from larkspin import records

# Text that holds "<item" without being a record, for the scan to step over.
TRAPS = [
    '<!-- <item id="in-comment"> -->',
    '<![CDATA[<item id="in-cdata">]]>',
    '<?pi <item id="in-pi"?>',
    '<note text="&lt; <item id=\'in-attribute\'> >"/>',
    "<note text='>'>x > y</note>",
    "<items><itemize/></items>",
]


def record(rng, key):
    kind = rng.choice("abc")
    inner = "".join(rng.sample(TRAPS, 2))
    if rng.random() < 0.1:
        return f'<item id="{key}" kind="{kind}"/>'
    if rng.random() < 0.1:  # a record inside a record is part of it
        return f'<item id="{key}"><name>outer {key}</name><item id="{key}-inner"><name>inner</name></item></item>'
    return (f'<item id="{key}" kind="{kind}"><name>name {key} &amp; co</name>{inner}'
            f"<meta><year>{1900 + key % 120}</year></meta></item>")


def corpus(seed, count):
    """A document of `count` records at depths 1 to 3, between traps, stray and mismatched end tags."""
    rng = random.Random(seed)
    parts = ['<?xml version="1.0"?>\n<!DOCTYPE catalog [<!ENTITY e "<item id=\'in-doctype\'>">]>\n<catalog>']
    for key in range(count):
        parts.append(rng.choice(TRAPS))
        shape = rng.random()
        if shape < 0.2:
            parts.append(f"<group>{record(rng, key)}</group>")
        elif shape < 0.3:
            parts.append(f"<group><sub>{record(rng, key)}</sub></group>")
        elif shape < 0.35:  # an end tag closes by position, whatever its name
            parts.append(f"<group>{record(rng, key)}</wrong>")
        else:
            parts.append(record(rng, key))
        parts.append("\n")
    parts.append("</catalog>\n")
    return "".join(parts).encode()


FIELDS = {"id": "@id", "kind": "@kind", "name": "name", "year": "meta/year"}


def expected_rows(xml, fields=FIELDS, decode=False):
    """The rows by the whole parse: each element named item with no item above it."""
    document = larkspin.parse(xml, decode=decode)
    rows = []
    # iter() is in document order (a path such as //item lists the nodes
    # context by context).
    for element in (e for e in document.iter("item") if not e.xpath("ancestor::item")):
        row = {}
        for name, query in fields.items():
            values = element.xpath_values(query)
            row[name] = values[0] if values else ""
        rows.append(row)
    return rows


@pytest.fixture(scope="module")
def corpus_dir(tmp_path_factory):
    folder = tmp_path_factory.mktemp("corpus")
    for number in range(10):
        (folder / f"part{number:02}.xml").write_bytes(corpus(number, 30 + 7 * number))
    return folder


@pytest.fixture(scope="module")
def large_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("large") / "large.xml"
    path.write_bytes(corpus("large", 1500))
    return path


RECORD = (b"<catalog><item id='7' kind='k'><name>Stone</name><meta><year>2001</year></meta>"
          b"<tag>a</tag><tag>b</tag><note>x &amp; y<![CDATA[<z>]]></note></item></catalog>")


@pytest.mark.parametrize(
    "query, value",
    [
        ("@id", "7"),  # attribute
        ("name", "Stone"),  # child text
        ("meta/year", "2001"),  # nested path
        ("tag", "a"),  # the first of several
        ("tag[2]", "b"),
        ("missing|tag", "a"),  # union
        ("meta/year|name", "Stone"),  # union, document order
        ("@missing", ""),
        ("missing/child", ""),
        ("//year", "2001"),
        (".", "Stone2001abx &amp; y"),
        ("/item/@kind", "k"),  # absolute paths start at the record's document
    ],
)
def test_each_field_is_the_first_value_of_its_query(query, value):
    assert list(larkspin.read_records(io.BytesIO(RECORD), "item", {"column": query})) == [{"column": value}]


@pytest.mark.parametrize("decode, note", [(False, "x &amp; y"), (True, "x & y<z>")])
def test_decode_is_passed_through(tmp_path, decode, note):
    path = tmp_path / "r.xml"
    path.write_bytes(RECORD)
    for workers in (1, 2):
        rows = list(larkspin.read_records([path, io.BytesIO(RECORD)], "item", {"note": "note"}, workers=workers,
                                          decode=decode))
        assert rows == [{"note": note}] * 2


@pytest.mark.parametrize(
    "fields, error, message",
    [
        ({"id": 3}, TypeError, "field 'id'"),
        ({"id": "a[" * 1100 + "]" * 1100}, ValueError, "field 'id': XPath query nested too deeply"),
        (["@id"], TypeError, "mapping"),
        ({3: "@id"}, TypeError, "field names"),
    ],
)
def test_a_bad_field_fails_at_the_call_before_any_file_is_read(fields, error, message):
    with pytest.raises(error, match=message):
        larkspin.read_records("no such file.xml", "item", fields)


@pytest.mark.parametrize(
    "tag, workers, error",
    [(3, 1, TypeError), ("", 1, ValueError), ("item", -1, ValueError), ("item", 1.5, TypeError)],
)
def test_bad_tag_or_workers_fail_at_the_call(tag, workers, error):
    with pytest.raises(error):
        larkspin.read_records("no such file.xml", tag, FIELDS, workers=workers)


def test_a_query_that_fails_only_on_some_text_is_accepted():
    # number() of a text that is not a number fails in the engine; whether it
    # does depends on the records, so the call does not refuse the query.
    xml = b"<r><item id='1'>9</item><item id='2'>1</item></r>"
    rows = larkspin.read_records(io.BytesIO(xml), "item", {"big": ".[number() > 5]/@id"})
    assert list(rows) == [{"big": "1"}, {"big": ""}]


def test_a_missing_file_raises_when_reached(tmp_path):
    rows = larkspin.read_records([io.BytesIO(RECORD), tmp_path / "missing.xml"], "item", {"id": "@id"})
    assert next(rows) == {"id": "7"}
    with pytest.raises(FileNotFoundError):
        next(rows)


def sources_of_every_kind(folder, stack):
    paths = sorted(folder.glob("*.xml"))
    return [
        str(paths[0]),
        paths[1],
        bytes(paths[2]),
        stack.enter_context(open(paths[3], "rb")),
        io.BytesIO(paths[4].read_bytes()),
        stack.enter_context(gzip.open(io.BytesIO(gzip.compress(paths[5].read_bytes())))),
        *paths[6:],
    ], paths


@pytest.mark.parametrize("workers", [1, 2])
def test_sources_of_every_kind_in_order(corpus_dir, workers):
    from contextlib import ExitStack

    with ExitStack() as stack:
        sources, paths = sources_of_every_kind(corpus_dir, stack)
        rows = list(larkspin.read_records(sources, "item", FIELDS, workers=workers))
    assert rows == [row for path in paths for row in expected_rows(path.read_bytes())]


def test_workers_give_the_same_rows_on_a_corpus(corpus_dir):
    paths = sorted(corpus_dir.glob("*.xml"))
    alone = list(larkspin.read_records(paths, "item", FIELDS))
    assert alone == [row for path in paths for row in expected_rows(path.read_bytes())]
    assert len(alone) > 300
    assert list(larkspin.read_records(iter(paths), "item", FIELDS, workers=2)) == alone
    assert list(larkspin.read_records(paths, "item", FIELDS, workers=0)) == alone


@pytest.mark.parametrize("chunk_bytes", [1, 3000, 50_000])
@pytest.mark.parametrize("form", ["path", "file object", "utf-16 path"])
def test_workers_give_the_same_rows_on_one_large_file(large_file, monkeypatch, tmp_path, chunk_bytes, form):
    # Small chunks: the large file goes to the threads as many chunks of
    # records.
    monkeypatch.setattr(records, "CHUNK_BYTES", chunk_bytes)
    xml = large_file.read_bytes()
    expected = expected_rows(xml)
    if form == "utf-16 path":
        source = tmp_path / "utf16.xml"
        source.write_bytes(xml.decode().replace('version="1.0"', 'version="1.0" encoding="UTF-16"').encode("utf-16"))
    else:
        source = large_file
    for workers in (1, 2, 4):
        if form == "file object":
            with open(source, "rb") as opened:
                assert list(larkspin.read_records(opened, "item", FIELDS, workers=workers)) == expected
        else:
            assert list(larkspin.read_records(source, "item", FIELDS, workers=workers)) == expected


def os_threads():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")
def test_stopping_early_stops_the_threads(large_file, monkeypatch):
    monkeypatch.setattr(records, "CHUNK_BYTES", 2000)
    before = os_threads()
    rows = larkspin.read_records(large_file, "item", FIELDS, workers=2)
    assert list(itertools.islice(rows, 3)) == expected_rows(large_file.read_bytes())[:3]
    assert os_threads() == before + 1  # the calling thread is the second worker
    rows.close()
    assert os_threads() == before


def test_progress_covers_every_byte(corpus_dir, large_file, monkeypatch):
    monkeypatch.setattr(records, "CHUNK_BYTES", 3000)
    paths = [large_file, *sorted(corpus_dir.glob("*.xml"))]
    total = sum(path.stat().st_size for path in paths)
    for workers in (1, 2):
        assert sum(covered for _, covered in records.row_batches(paths, "item", FIELDS, workers=workers)) == total


def test_a_file_changed_after_its_scan_is_refused(tmp_path):
    path = tmp_path / "changing.xml"
    path.write_bytes(corpus(1, 50))
    groups = list(records.record_groups(path, "item", False, 500))
    assert len(groups) > 3 and sum(group.record_count for group in groups) == len(expected_rows(path.read_bytes()))
    path.write_bytes(b"<!-- moved -->" + path.read_bytes())
    with pytest.raises(RuntimeError, match="changed"):
        records.rows_of_partition(path, groups[2], "item", list(FIELDS.items()), False)


def test_importing_larkspin_imports_neither_dask_nor_pandas_nor_tqdm():
    code = "import sys, larkspin; print(sorted({'dask', 'pandas', 'tqdm'} & set(sys.modules)))"
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, check=True)
    assert done.stdout.strip() == "[]"


# --- Dask ----------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def dask_client():
    pytest.importorskip("dask.dataframe", reason="Dask is not installed (pip install 'larkspin[dask]')")
    distributed = pytest.importorskip("dask.distributed", reason="dask.distributed is not installed")
    # The dashboard on a free port: its default, 8787, may be another run's, and the warning that says
    # so fails the test under -W error.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            yield client


@pytest.mark.parametrize("blocksize", [None, 1, 700, 2048, "4kB", 10**9])
def test_dask_reads_every_record_once_in_order(dask_client, large_file, corpus_dir, blocksize):
    import larkspin.dask

    paths = [large_file, *sorted(corpus_dir.glob("*.xml"))[:3]]
    expected = [row for path in paths for row in expected_rows(path.read_bytes())]
    frame = larkspin.dask.read_records(paths, "item", FIELDS, blocksize=blocksize)
    if blocksize in (None, 10**9):
        assert frame.npartitions == len(paths)
    else:
        assert frame.npartitions > len(paths)
    result = frame.compute()
    assert list(result.columns) == list(FIELDS)
    assert all(str(dtype) == "string" for dtype in result.dtypes)
    assert result.to_dict("records") == expected


def test_dask_bag_and_decode(dask_client, tmp_path):
    import larkspin.dask

    path = tmp_path / "r.xml"
    path.write_bytes(RECORD * 3)
    for decode, note in [(False, "x &amp; y"), (True, "x & y<z>")]:
        bag = larkspin.dask.read_records(str(path), "item", {"note": "note"}, decode=decode, bag=True, blocksize=100)
        assert bag.npartitions == 3
        assert bag.compute() == [{"note": note}] * 3


@pytest.mark.parametrize("reader", ["read_records", "read_table"])
def test_dask_partitions_expand_the_files_entities(dask_client, tmp_path, reader):
    """Partitions past the first start after the declaration: each reads it
    from the file's start to expand the entities."""
    import larkspin.dask

    path = tmp_path / "e.xml"
    items = "".join(f"<item n='{i}'><note>&who; {i}</note></item>" for i in range(40))
    path.write_text(f"<!DOCTYPE list [<!ENTITY who 'Ada &amp; <b>Bob</b>'>]><list>{items}</list>")
    frame = getattr(larkspin.dask, reader)(path, "item", {"note": "note"}, decode=True, blocksize=200)
    assert frame.npartitions > 5
    assert list(frame.compute()["note"]) == [f"Ada & Bob {i}" for i in range(40)]


def test_dask_keeps_a_transcoded_file_whole(dask_client, tmp_path):
    import larkspin.dask

    xml = corpus(5, 40)
    path = tmp_path / "utf16.xml"
    path.write_bytes(xml.decode().replace('version="1.0"', 'version="1.0" encoding="UTF-16"').encode("utf-16"))
    frame = larkspin.dask.read_records(path, "item", FIELDS, blocksize=100)
    assert frame.npartitions == 1
    assert frame.compute().to_dict("records") == expected_rows(xml)


@pytest.mark.parametrize("paths, blocksize, error", [([], None, ValueError), ([io.BytesIO()], None, TypeError),
                                                     (["x.xml"], 0, ValueError)])
def test_dask_refuses_bad_arguments(paths, blocksize, error):
    pytest.importorskip("dask.dataframe", reason="Dask is not installed")
    import larkspin.dask

    with pytest.raises(error):
        larkspin.dask.read_records(paths, "item", FIELDS, blocksize=blocksize)


@pytest.mark.parametrize("blocksize", [None, 700])
@pytest.mark.parametrize("fields", [FIELDS, None], ids=["fields", "inferred"])
def test_dask_read_table_is_read_table(dask_client, large_file, corpus_dir, blocksize, fields):
    import pandas

    import larkspin.dask

    paths = [large_file, *sorted(corpus_dir.glob("*.xml"))[:3]]
    types = {"year": "int64"} if fields else {"id": "string"}
    frame = larkspin.dask.read_table(paths, "item", fields, types=types, blocksize=blocksize)
    assert (frame.npartitions > len(paths)) == (blocksize is not None)
    result = frame.compute().reset_index(drop=True)
    expected = larkspin.read_table(paths, "item", fields, types=types).to_pandas()
    # Dask may turn Arrow strings into its own Arrow-backed string dtype.
    assert all(isinstance(dtype, pandas.ArrowDtype) or getattr(dtype, "storage", "") == "pyarrow"
               for dtype in result.dtypes)
    assert list(result.columns) == list(expected.columns)
    assert [str(dtype) for dtype in result.dtypes if not isinstance(dtype, pandas.StringDtype)] == [
        str(dtype) for dtype in expected.dtypes if "string" not in str(dtype)]

    def values(frame):
        return frame.astype(object).where(frame.notna(), None).to_dict("records")

    assert values(result) == values(expected)


def test_dask_read_table_refuses_a_column_the_first_partition_lacks(dask_client, tmp_path):
    import larkspin.dask

    first, second = tmp_path / "1.xml", tmp_path / "2.xml"
    first.write_bytes(b"<r><item id='1'/></r>")
    second.write_bytes(b"<r><item id='2' extra='x'/></r>")
    frame = larkspin.dask.read_table([first, second], "item")
    with pytest.raises(ValueError, match="'extra'.*fields="):
        frame.compute()
