"""The larkspin command line, run as a separate process."""

import os
import pathlib
import subprocess
import sys

import pytest

import larkspin

CATALOG = b"""<?xml version="1.0"?>
<catalog>
  <book id="b1" genre="poetry"><title>Stone &amp; Field</title><price>7.50</price></book>
  <book id="b2" genre="travel"><title>Silver Engine</title><price>12</price></book>
</catalog>
"""

SCRIPT = pathlib.Path(sys.executable).with_name("larkspin")


def run(*args, stdin=b"", command=(sys.executable, "-m", "larkspin")):
    result = subprocess.run([*command, *map(str, args)], input=stdin, capture_output=True, timeout=60)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


@pytest.fixture
def catalog(tmp_path):
    path = tmp_path / "catalog.xml"
    path.write_bytes(CATALOG)
    return path


@pytest.mark.parametrize(
    "query, lines",
    [
        ("book[2]/title", ["<title>Silver Engine</title>"]),
        ("book/price/text()", ["7.50", "12"]),
        ("book[1]/title/text()", ["Stone &amp; Field"]),  # references as written
        ("//book/@id", ["b1", "b2"]),
        ("book[@genre='travel']/@genre", ["travel"]),
        ("//price|//book[2]/title", ["<price>7.50</price>", "<title>Silver Engine</title>", "<price>12</price>"]),
        ("/", [larkspin.parse(CATALOG).to_xml(False)]),
    ],
)
def test_xpath_prints_each_node(catalog, query, lines):
    assert run("xpath", catalog, query) == (0, "".join(line + "\n" for line in lines), "")


@pytest.mark.parametrize(
    "xml, query, values",
    [
        # Attributes are read through their element, found by node position:
        # nested elements, and names that repeat (attrs keeps one per name).
        ("<r a='1'><s b='2' c='3'><t d='4'/></s><u e='5'/></r>", "//@*", ["1", "2", "3", "4", "5"]),
        ("<r><a k='1' k='2' k='3' j='x'/></r>", "a/@*", ["1", "2", "3", "x"]),
        ("<r><a k='1' j='x' k='2'/><b k='3'/></r>", "//@k", ["1", "2", "3"]),
        ("<r t='x &amp; y'/>", "@t", ["x &amp; y"]),
    ],
)
def test_xpath_prints_attribute_values(xml, query, values):
    assert run("xpath", "-", query, stdin=xml.encode()) == (0, "".join(v + "\n" for v in values), "")


@pytest.mark.parametrize(
    "option, output",
    [("--count", "2\n"), ("--string", "Stone &amp; Field\n")],
)
def test_xpath_count_and_string(catalog, option, output):
    assert run("xpath", option, catalog, "//title") == (0, output, "")


@pytest.mark.parametrize("options, output", [([], ""), (["--count"], "0\n"), (["--string"], "\n")])
def test_xpath_selecting_nothing_exits_1(catalog, options, output):
    assert run("xpath", *options, catalog, "book/isbn") == (1, output, "")


def test_xpath_string_and_count_exclude_each_other(catalog):
    status, _, err = run("xpath", "--string", "--count", catalog, "//title")
    assert status == 2 and "not allowed with argument" in err


@pytest.mark.parametrize(
    "files, status, lines",
    [
        (["good"], 0, []),
        (["bad"], 1, ["{bad}:2:6: Mismatched tags: expected </b>, got </a>", "{bad}:1:1: Unclosed tag: <a>"]),
        (["good", "stray", "good"], 1, ["{stray}:1:5: End tag </x> without matching start tag"]),
    ],
)
def test_validate(tmp_path, files, status, lines):
    # Each message as FILE:LINE:COLUMN, as compilers write it, at the tag that drew it.
    paths = {}
    for name, xml in {"good": b"<a><b/></a>", "bad": b"<a>\n  <b></a>", "stray": b"<a/></x>"}.items():
        paths[name] = tmp_path / f"{name}.xml"
        paths[name].write_bytes(xml)
    expected = "".join(line.format(**paths) + "\n" for line in lines)
    assert run("validate", *(paths[f] for f in files)) == (status, expected, "")


def test_validate_reads_standard_input():
    assert run("validate", "-", stdin=b"<a>") == (1, "(standard input):1:1: Unclosed tag: <a>\n", "")


def test_validate_goes_on_after_an_unreadable_file(tmp_path):
    bad = tmp_path / "bad.xml"
    bad.write_bytes(b"<a>")
    missing = tmp_path / "missing.xml"
    status, out, err = run("validate", missing, bad)
    assert (status, out) == (2, f"{bad}:1:1: Unclosed tag: <a>\n")
    assert err == f"larkspin: cannot read {missing}: No such file or directory\n"


@pytest.mark.parametrize("source", ["file", "stdin"])
@pytest.mark.parametrize("options, pretty", [([], True), (["--compact"], False)])
def test_format(catalog, source, options, pretty):
    expected = larkspin.parse(CATALOG).to_xml(pretty) + ("" if pretty else "\n")
    args = [catalog] if source == "file" else ["-"]
    assert run("format", *options, *args, stdin=CATALOG) == (0, expected, "")


COMMANDS = [["xpath", "{file}", "//a"], ["validate", "{file}"], ["format", "{file}"],
            ["records", "--tag", "a", "--field", "x=@x", "{file}"]]


@pytest.mark.parametrize("command", COMMANDS, ids=lambda c: c[0])
@pytest.mark.parametrize(
    "make, reason",
    [
        (lambda tmp: tmp / "missing.xml", "No such file or directory"),
        (lambda tmp: tmp, "Is a directory"),
    ],
    ids=["missing", "directory"],
)
def test_unreadable_file_is_one_line_and_exit_2(tmp_path, command, make, reason):
    file = make(tmp_path)
    status, out, err = run(*[arg.format(file=file) for arg in command])
    assert (status, out, err) == (2, "", f"larkspin: cannot read {file}: {reason}\n")


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="root reads files whatever their mode")
def test_file_without_read_permission(catalog):
    catalog.chmod(0)
    assert run("format", catalog) == (2, "", f"larkspin: cannot read {catalog}: Permission denied\n")


@pytest.mark.parametrize("command", [["format", "-"], ["xpath", "-", "a"], ["validate", "-"]], ids=lambda c: c[0])
def test_text_that_is_not_utf8_is_one_line_and_exit_2(command):
    status, out, err = run(*command, stdin=b"<r><a>\xff</a></r>" if command[0] != "validate" else b"<\xff>")
    assert (status, out, err) == (2, "", "larkspin: (standard input): the document is not valid UTF-8\n")


@pytest.mark.parametrize(
    "command, output",
    [
        (["xpath", "-", "//@id"], "é1\n"),
        (["format", "--compact", "-"], '<?xml version="1.0" encoding="UTF-8"?><r><a id="é1">€</a></r>\n'),
        (["validate", "-"], ""),
    ],
    ids=lambda c: c[0] if isinstance(c, list) else "",
)
def test_documents_in_other_encodings(command, output):
    utf16 = "<r><a id='é1'>€</a></r>".encode("utf-16")
    cp1252 = b"<?xml version='1.0' encoding='cp1252'?><r><a id='\xe91'>\x80</a></r>"
    for stdin in [utf16, cp1252]:
        assert run(*command, stdin=stdin) == (0, output, "")


@pytest.mark.parametrize("command", [["format", "-"], ["xpath", "-", "a"], ["validate", "-"]], ids=lambda c: c[0])
def test_document_that_does_not_decode_is_one_line_and_exit_2(command):
    status, out, err = run(*command, stdin=b"\xff\xfe<\x00a\x00\x00\xd8")
    reason = "document bytes at offset 6 do not decode as UTF-16LE"
    assert (status, out, err) == (2, "", f"larkspin: (standard input): {reason}\n")


@pytest.mark.parametrize(
    "xml, query, reason",
    [
        (b"<r><a>abc</a></r>", "a[number() > 1]", "number() met a text that is not a number (stod)"),
        (b"<r><a>1e999</a></r>", "a[number() > 1]", "number() met a text that holds a number out of range (stod)"),
        (b"<r/>", "a[" + "(" * 2000 + "]", "XPath query nested too deeply (more than 1000 levels)"),
    ],
    ids=["not_a_number", "out_of_range", "too_deep"],
)
def test_failing_query_is_one_line_and_exit_2(xml, query, reason):
    assert run("xpath", "-", query, stdin=xml) == (2, "", f"larkspin: cannot evaluate {query!r}: {reason}\n")


@pytest.mark.parametrize("command", [[], ["xpath"], ["validate"], ["format"], ["records"]])
def test_help(command):
    status, out, err = run(*command, "--help")
    assert (status, err) == (0, "")
    assert out.startswith("usage: larkspin " + " ".join(command))


def test_missing_command_is_a_usage_error():
    status, out, err = run()
    assert (status, out) == (2, "")
    assert err.startswith("usage: larkspin")


def test_version():
    assert run("--version") == (0, f"larkspin {larkspin.__version__}\n", "")


@pytest.mark.skipif(not SCRIPT.exists(), reason="the package is not installed in this environment")
def test_console_script(catalog):
    assert run("xpath", "--count", catalog, "//book", command=[SCRIPT]) == (0, "2\n", "")


@pytest.mark.parametrize(
    "command, first_line",
    [(["xpath", "-", "a"], b"<a>line</a>\n"), (["records", "--tag", "a", "--field", "t=.", "-"], b'{"t": "line"}\n')],
    ids=["xpath", "records"],
)
def test_closed_output_stops_quietly(tmp_path, command, first_line):
    # `larkspin xpath big.xml //a | head -1`: the reader leaves early. The
    # input comes from a file: records writes while it reads, and would wait
    # on a full output pipe while the test waited on a full input pipe.
    big = tmp_path / "big.xml"
    big.write_bytes(b"<r>" + b"<a>line</a>" * 200_000 + b"</r>")
    with open(big, "rb") as stdin:
        process = subprocess.Popen(
            [sys.executable, "-m", "larkspin", *command], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
    assert process.stdout.readline() == first_line
    process.stdout.close()
    assert process.wait(timeout=60) == 141
    assert process.stderr.read() == b""
    process.stderr.close()


# --- several files --------------------------------------------------------------

SHELF = b"<shelf><book id='s1'><title>Tide</title></book></shelf>"
EMPTY = b"<shelf/>"


@pytest.fixture
def library(tmp_path):
    """catalog.xml and shelf.xml at the top, empty.xml and notes.txt below."""
    (tmp_path / "catalog.xml").write_bytes(CATALOG)
    (tmp_path / "shelf.xml").write_bytes(SHELF)
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "empty.xml").write_bytes(EMPTY)
    (tmp_path / "sub" / "notes.txt").write_bytes(SHELF)
    return tmp_path


@pytest.mark.parametrize(
    "args, status, lines",
    [
        # One file: lines as they are, whatever the options.
        (["shelf.xml", "//title"], 0, ["<title>Tide</title>"]),
        (["-r", "shelf.xml", "//title"], 0, ["<title>Tide</title>"]),
        # Several files: each line starts with its file, like grep.
        (
            ["catalog.xml", "shelf.xml", "//@id"],
            0,
            ["catalog.xml:b1", "catalog.xml:b2", "shelf.xml:s1"],
        ),
        (["shelf.xml", "sub/empty.xml", "//title/text()"], 0, ["shelf.xml:Tide"]),
        (["sub/empty.xml", "sub/empty.xml", "//title"], 1, []),
        # -r: every *.xml file below a directory, in name order; other names are left out.
        (
            ["-r", ".", "//@id"],
            0,
            ["./catalog.xml:b1", "./catalog.xml:b2", "./shelf.xml:s1"],
        ),
        (["-r", "sub", "//title"], 1, []),
        (["-r", "sub", "--count", "//title"], 1, ["sub/empty.xml:0"]),
        (
            ["--count", "catalog.xml", "shelf.xml", "sub/empty.xml", "//book"],
            0,
            ["catalog.xml:2", "shelf.xml:1", "sub/empty.xml:0"],
        ),
        (
            ["--string", "catalog.xml", "sub/empty.xml", "//title"],
            0,
            ["catalog.xml:Stone &amp; Field", "sub/empty.xml:"],
        ),
    ],
)
def test_xpath_over_several_files(library, monkeypatch, args, status, lines):
    monkeypatch.chdir(library)
    assert run("xpath", *args) == (status, "".join(line + "\n" for line in lines), "")


def test_xpath_without_r_refuses_a_directory_and_goes_on(library, monkeypatch):
    monkeypatch.chdir(library)
    status, out, err = run("xpath", "sub", "shelf.xml", "//title")
    assert (status, out) == (2, "shelf.xml:<title>Tide</title>\n")
    assert err == "larkspin: cannot read sub: Is a directory\n"


@pytest.mark.skipif(hasattr(os, "geteuid") and os.geteuid() == 0, reason="root reads folders whatever their mode")
def test_xpath_r_reports_a_folder_it_cannot_list(library, monkeypatch):
    monkeypatch.chdir(library)
    (library / "sub").chmod(0)
    try:
        status, out, err = run("xpath", "-r", ".", "//title/text()")
    finally:
        (library / "sub").chmod(0o755)
    assert (status, out) == (2, "./catalog.xml:Stone &amp; Field\n./catalog.xml:Silver Engine\n./shelf.xml:Tide\n")
    assert err == "larkspin: cannot read ./sub: Permission denied\n"


@pytest.mark.parametrize(
    "xml, err",
    [
        (None, "larkspin: cannot read bad.xml: No such file or directory\n"),
        (b"<r><price>5<b>\xff</b></price></r>", "larkspin: bad.xml: the document is not valid UTF-8\n"),
        (
            b"<r><price>abc</price></r>",
            "larkspin: cannot evaluate '//price[number() > 1]': number() met a text that is not a number (stod)\n",
        ),
    ],
    ids=["missing", "not_utf8", "query_fails"],
)
@pytest.mark.parametrize("bad_first", [True, False], ids=["bad_first", "bad_last"])
def test_xpath_trouble_with_one_file_exits_2_and_the_others_go_on(library, monkeypatch, xml, err, bad_first):
    monkeypatch.chdir(library)
    if xml is not None:
        (library / "bad.xml").write_bytes(xml)
    files = ["bad.xml", "catalog.xml"] if bad_first else ["catalog.xml", "bad.xml"]
    expected = "catalog.xml:<price>7.50</price>\ncatalog.xml:<price>12</price>\n"
    assert run("xpath", *files, "//price[number() > 1]") == (2, expected, err)


# --- queries read in part ---------------------------------------------------------


@pytest.mark.parametrize(
    "query, status, out, warning",
    [
        ("//book/@id", 0, "b1\nb2\n", ""),
        ("count(//book)", 1, "", "'(//book)' at byte 5"),
        ("(//book)[last()]/@id", 0, None, "'(//book)[last()]/@id' at byte 0"),
        ("//book[frob()]/@id | //bogus::title", 0, "<title>Stone &amp; Field</title>\n<title>Silver Engine</title>\n",
         "'frob()' at byte 7; 'bogus::' at byte 23"),
    ],
)
def test_xpath_warns_of_a_query_read_in_part(catalog, query, status, out, warning):
    code, stdout, err = run("xpath", catalog, query)
    assert code == status
    if out is not None:
        assert stdout == out
    assert err == (f"larkspin: warning: part of the query was not read: {warning}\n" if warning else "")


@pytest.mark.parametrize("query", ["count(//book)", "//book[@id=]"])
def test_xpath_strict_exits_2_before_reading_any_file(tmp_path, catalog, query):
    missing = tmp_path / "missing.xml"
    status, out, err = run("xpath", "--strict", catalog, missing, query)
    assert (status, out) == (2, "")
    assert err.startswith("larkspin: part of the query was not read: ") and err.count("\n") == 1


def test_xpath_strict_runs_a_query_read_whole(catalog):
    assert run("xpath", "--strict", "--count", catalog, "//book") == (0, "2\n", "")


def test_xpath_warning_for_query_bytes_that_are_not_utf8(catalog):
    status, out, err = run("xpath", catalog, os.fsdecode(b"//book/(\xff)"))
    assert (status, out) == (0, "".join(line + "\n" for line in run("xpath", catalog, "//book")[1].splitlines()))
    assert err == "larkspin: warning: part of the query was not read (its text is not valid UTF-8)\n"


@pytest.mark.parametrize(
    "options, lines",
    [
        # Without it, references stay as written and CDATA sections are skipped.
        ([], ["Stone &amp; Field"]),
        (["--decode"], ["Stone & Field", "x < y"]),
    ],
)
def test_xpath_decode(tmp_path, options, lines):
    path = tmp_path / "doc.xml"
    path.write_bytes(b"<r><t>Stone &amp; Field</t><t><![CDATA[x < y]]></t></r>")
    assert run("xpath", *options, path, "t/text()") == (0, "".join(line + "\n" for line in lines), "")


BOOK_FIELDS = ["--field", "id=@id", "--field", "title=title", "--field", "cheap=self::*[price < 10]/@id"]


@pytest.mark.parametrize(
    "options, output",
    [
        ([], '{"id": "b1", "title": "Stone &amp; Field", "cheap": "b1"}\n'
             '{"id": "b2", "title": "Silver Engine", "cheap": ""}\n'),
        (["--format", "csv", "--decode"], "id,title,cheap\nb1,Stone & Field,b1\nb2,Silver Engine,\n"),
        (["--format", "jsonl", "--jobs", "2"], '{"id": "b1", "title": "Stone &amp; Field", "cheap": "b1"}\n'
                                               '{"id": "b2", "title": "Silver Engine", "cheap": ""}\n'),
    ],
)
def test_records_writes_a_row_per_record(catalog, options, output):
    assert run("records", "--tag", "book", *BOOK_FIELDS, *options, catalog) == (0, output, "")


def test_records_csv_quotes_and_keeps_text_utf8():
    xml = "<r><a x='café, \"ok\"'/><a x='line&#10;two'/></r>".encode()
    status, out, err = run("records", "--tag", "a", "--field", "x=@x", "--format", "csv", "-", stdin=xml)
    assert (status, out, err) == (0, 'x\n"café, ""ok"""\nline&#10;two\n', "")


def test_records_from_standard_input_and_files_in_order(catalog):
    one = run("records", "--tag", "book", "--field", "id=@id", catalog)[1]
    assert run("records", "--tag", "book", "--field", "id=@id", catalog, "-", catalog, stdin=CATALOG) == (0, one * 3, "")


def test_records_jobs_2_writes_what_jobs_1_writes(tmp_path):
    files = []
    for number in range(6):
        path = tmp_path / f"{number}.xml"
        path.write_text("<r>" + "".join(f"<a i='{number}.{i}'><b>{i * i}</b></a>" for i in range(50 * number)) + "</r>")
        files.append(path)
    arguments = ["records", "--tag", "a", "--field", "i=@i", "--field", "square=b", "--format", "csv", *files]
    alone = run(*arguments, "--jobs", "1")
    assert alone[0] == 0 and alone[1].count("\n") == 1 + 50 * 15
    assert run(*arguments, "--jobs", "2") == alone


@pytest.mark.parametrize(
    "fields, message",
    [
        (["--field", "id"], "expected NAME=QUERY, got 'id'"),
        (["--field", "=@id"], "expected NAME=QUERY, got '=@id'"),
        (["--type", "price"], "expected NAME=int64|float64|bool|string, got 'price'"),
        (["--type", "price=int"], "expected NAME=int64|float64|bool|string, got 'price=int'"),
    ],
)
def test_records_bad_field_is_a_usage_error(catalog, fields, message):
    status, out, err = run("records", "--tag", "book", *fields, catalog)
    assert (status, out) == (2, "")
    assert err.startswith("usage: larkspin records") and message in err


@pytest.mark.parametrize(
    "fields, message",
    [
        (["--field", "id=@id", "--field", "id=title"], "each --field NAME may be given once"),
        (["--field", "deep=" + "a[" * 1100 + "]" * 1100], "field 'deep': XPath query nested too deeply (more than 1000 levels)"),
    ],
)
def test_records_refused_field_is_one_line_and_exit_2(catalog, fields, message):
    assert run("records", "--tag", "book", *fields, catalog) == (2, "", f"larkspin: {message}\n")


def test_records_query_holding_equals_splits_at_the_first(catalog):
    assert run("records", "--tag", "book", "--field", "poetry=self::*[@genre='poetry']/@id", catalog) == (
        0, '{"poetry": "b1"}\n{"poetry": ""}\n', "")


def test_records_a_missing_file_among_others_stops_before_any_row(tmp_path, catalog):
    missing = tmp_path / "missing.xml"
    status, out, err = run("records", "--tag", "book", "--field", "id=@id", catalog, missing)
    assert (status, out, err) == (2, "", f"larkspin: cannot read {missing}: No such file or directory\n")


def test_records_without_any_record_exits_1(catalog):
    assert run("records", "--tag", "magazine", "--field", "id=@id", catalog) == (1, "", "")


@pytest.mark.parametrize(
    "options, output",
    [
        ([], '{"id": "b1", "genre": "poetry", "title": "Stone &amp; Field", "price": "7.50"}\n'
             '{"id": "b2", "genre": "travel", "title": "Silver Engine", "price": "12"}\n'),
        (["--type", "price=float64", "--format", "csv"], "id,genre,title,price\nb1,poetry,Stone &amp; Field,7.5\n"
                                                         "b2,travel,Silver Engine,12.0\n"),
        (["--field", "id=@id", "--field", "p=price", "--field", "x=missing", "--type", "p=int64"],
         '{"id": "b1", "p": null, "x": null}\n{"id": "b2", "p": 12, "x": null}\n'),
    ],
)
def test_records_inferred_and_typed_columns(catalog, options, output):
    assert run("records", "--tag", "book", *options, "--jobs", "2", catalog) == (0, output, "")


def test_records_to_parquet(tmp_path, catalog):
    pq = pytest.importorskip("pyarrow.parquet", reason="Parquet needs pyarrow (pip install 'larkspin[arrow]')")
    output = tmp_path / "books.parquet"
    arguments = ["records", "--tag", "book", "--type", "price=float64", "--format", "parquet", "--output", output]
    assert run(*arguments, catalog, catalog) == (0, "", "")
    table = pq.read_table(output)
    assert table.column_names == ["id", "genre", "title", "price"]
    assert table.column("price").to_pylist() == [7.5, 12.0] * 2
    assert run("records", "--tag", "nothing", "--field", "id=@id", "--format", "parquet", "--output", output,
               catalog) == (1, "", "")
    assert pq.read_table(output).column_names == ["id"] and pq.read_table(output).num_rows == 0


def test_parquet_row_groups_are_whole_batches_not_chunks(tmp_path):
    """Rows go to the writer up to 16384 at a time, not a row group per chunk of input (about a
    thousand records of 1 KB), whose metadata the writer would keep until it closes."""
    pq = pytest.importorskip("pyarrow.parquet", reason="Parquet needs pyarrow (pip install 'larkspin[arrow]')")
    source = tmp_path / "records.xml"
    filler = "x" * 1000
    source.write_text("<rs>" + "".join(f'<r i="{i}">{filler}</r>' for i in range(20000)) + "</rs>")
    output = tmp_path / "records.parquet"
    assert run("records", "--tag", "r", "--field", "i=@i", "--type", "i=int64", "--format", "parquet",
               "--output", output, source) == (0, "", "")
    metadata = pq.ParquetFile(output).metadata
    sizes = [metadata.row_group(g).num_rows for g in range(metadata.num_row_groups)]
    assert len(sizes) <= 3 and max(sizes) <= 16384, sizes
    assert pq.read_table(output).column("i").to_pylist() == list(range(20000))


@pytest.mark.parametrize(
    "options, message",
    [
        (["--format", "parquet"], "--format parquet writes to a file: give --output FILE"),
        (["--output", "x.parquet"], "--output is for --format parquet; jsonl and csv go to standard output"),
        (["--type", "p=int64", "--type", "p=bool"], "each --type NAME may be given once"),
    ],
)
def test_records_refused_output_options(catalog, options, message):
    assert run("records", "--tag", "book", *options, catalog) == (2, "", f"larkspin: {message}\n")


def test_records_record_not_utf8_names_its_file_and_offset(tmp_path):
    path = tmp_path / "latin.xml"
    path.write_bytes(b"<r><a x='1'/><a x='caf\xe9'/></r>")
    # The two records are read as one batch, which fails whole.
    assert run("records", "--tag", "a", "--field", "x=@x", path) == (
        2, "", f"larkspin: {path}: the record at byte offset 13: column 'x' holds bytes that are not UTF-8\n")


def run_with_terminal_stderr(*args):
    """The command with its standard error on a pseudo-terminal; (status, stdout, what the terminal got)."""
    import fcntl
    import pty
    import struct
    import termios

    controller, terminal = pty.openpty()
    # A new pseudo-terminal is 0 columns wide, and a bar fitted to it is empty.
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    try:
        done = subprocess.run([sys.executable, "-m", "larkspin", *map(str, args)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=terminal, timeout=60)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal side is closed and drained
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(controller)
    return done.returncode, done.stdout.decode(), shown.decode()


def test_records_progress_bar_only_on_a_terminal(catalog):
    pytest.importorskip("tqdm", reason="the progress bar needs tqdm (pip install 'larkspin[progress]')")
    arguments = ["records", "--tag", "book", "--field", "id=@id", catalog]
    status, out, shown = run_with_terminal_stderr(*arguments)
    size = catalog.stat().st_size
    assert (status, out) == (0, '{"id": "b1"}\n{"id": "b2"}\n')
    assert f"{size}/{size}" in shown and "100%" in shown
    assert run(*arguments) == (0, out, "")
