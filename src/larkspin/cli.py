"""The ``larkspin`` command line: query, check and pretty-print XML files.

Exit status, as grep and xmllint use it: 0 when the command found what it
looked for, 1 when it ran but found nothing (no node selected, or a file with
well-formedness messages), 2 when it could not do its work (a file that
cannot be read, text that is not UTF-8, a query whose evaluation failed).
"""

from __future__ import annotations

import argparse
import csv
import json
import os
import sys
import time
from typing import Any, Callable, Iterator, Optional, Protocol, Sequence

import larkspin
from larkspin import Document, Element
from larkspin.records import Source, row_batches

EXIT_FOUND = 0
EXIT_NOTHING = 1
EXIT_TROUBLE = 2
EXIT_BROKEN_PIPE = 128 + 13  # what a shell reports for a program killed by SIGPIPE

STDIN_NAME = "-"
FLUSH_SECONDS = 0.2


class CommandError(Exception):
    """A failure to report as one line on stderr, with exit status 2."""


def read_source(file: str) -> bytes:
    """The bytes of FILE, or of standard input for "-"."""
    if file == STDIN_NAME:
        if sys.stdin is None:
            raise CommandError("cannot read standard input: it is closed")
        return sys.stdin.buffer.read()
    try:
        with open(file, "rb") as stream:
            return stream.read()
    except OSError as exc:
        raise CommandError(f"cannot read {file}: {exc.strerror or exc}") from None


def display_name(file: str) -> str:
    return "(standard input)" if file == STDIN_NAME else file


def not_utf8(file: str) -> CommandError:
    # The parser keeps bytes as they are; text becomes str only on the way out.
    return CommandError(f"{display_name(file)}: the document is not valid UTF-8")


def write(text: str) -> None:
    # Documents are UTF-8 whatever the terminal's locale says, so the output
    # is written as UTF-8 bytes rather than through the text layer.
    sys.stdout.buffer.write(text.encode("utf-8"))


def write_line(text: str) -> None:
    write(text + "\n")


def node_text(document: Document, node: Element) -> str:
    """How `larkspin xpath` shows one selected node."""
    if node.kind in ("element", "comment", "processing-instruction"):
        return node.to_xml(False)
    if node.kind == "document":  # from "/"
        return document.to_xml(False)
    # Text unescaped, an attribute's value, "" for the empty handle of a
    # document without elements.
    return node.value


def load(file: str, decode: bool = False, markup: bool = False) -> Document:
    """FILE parsed, with comments and processing instructions kept when `markup`."""
    source = read_source(file)
    try:
        return larkspin.parse(source, decode=decode, comments=markup, processing_instructions=markup)
    except ValueError as exc:  # an input of 4 GiB or more, or one that does not decode in its encoding
        raise CommandError(f"{display_name(file)}: {exc}") from None


def report(error: CommandError) -> None:
    print(f"larkspin: {error}", file=sys.stderr)


def query_failure(query: str, exc: ValueError | IndexError) -> CommandError:
    # A query nested too deeply, or number() without an argument, which reads
    # the context node's text strictly and fails on a text that is no number.
    reason = str(exc)
    if isinstance(exc, larkspin.NumberRangeError):
        reason = f"number() met a text that holds a number out of range ({reason})"
    elif isinstance(exc, larkspin.NumberReadError):
        reason = f"number() met a text that is not a number ({reason})"
    return CommandError(f"cannot evaluate {query!r}: {reason}")


def unread_parts(query: bytes, written: str) -> str:
    """The parts of QUERY that the engine would not read, as a phrase; "" when it reads all."""
    try:
        parts = larkspin.xpath_unread(query)
    except UnicodeDecodeError:  # the stretch holds bytes that are not UTF-8
        return "part of the query was not read (its text is not valid UTF-8)"
    except ValueError as exc:  # nested too deeply: no file could answer it
        raise query_failure(written, exc) from None
    if not parts:
        return ""
    where = "; ".join(f"{text!r} at byte {offset}" for offset, text in parts)
    return f"part of the query was not read: {where}"


def xml_files(paths: Sequence[str], recursive: bool) -> tuple[list[str], bool, list[CommandError]]:
    """The files to query, whether their output lines carry the file's name,
    and the folders that could not be listed.

    With `recursive`, a directory stands for every *.xml file below it, in
    name order; a file given by name is read whatever its name.
    """
    files: list[str] = []
    unlisted: list[CommandError] = []
    named = len(paths) > 1

    def cannot_list(exc: OSError) -> None:
        unlisted.append(CommandError(f"cannot read {exc.filename}: {exc.strerror or exc}"))

    for path in paths:
        if not (recursive and path != STDIN_NAME and os.path.isdir(path)):
            files.append(path)
            continue
        named = True
        for folder, subfolders, names in os.walk(path, onerror=cannot_list):
            subfolders.sort()
            files.extend(os.path.join(folder, name) for name in sorted(names) if name.endswith(".xml"))
    return files, named, unlisted


def query_file(file: str, query: bytes, args: argparse.Namespace, prefix: str) -> bool:
    """Prints what QUERY selects in FILE; whether it selected anything."""
    document = load(file, args.decode)
    try:
        nodes = document.xpath(query)
        if args.count:
            write_line(f"{prefix}{len(nodes)}")
        elif args.string:
            write_line(prefix + (document.xpath_string(query) if nodes else ""))
        else:
            for node in nodes:
                write_line(prefix + node_text(document, node))
    except UnicodeDecodeError:  # before ValueError, its base class
        raise not_utf8(file) from None
    except (ValueError, IndexError) as exc:
        raise query_failure(args.query, exc) from None
    return bool(nodes)


def query_files(args: argparse.Namespace, query_one: Callable[[str, str], bool]) -> int:
    """Runs `query_one(file, prefix)`, which says whether it selected anything, on every FILE, the prefix
    naming the file when there are several; the exit status of the lot."""
    files, named, unlisted = xml_files(args.files, args.recursive)
    for problem in unlisted:
        report(problem)
    found, trouble = False, bool(unlisted)
    # Like grep: every file is queried, whatever happened to the ones before.
    for file in files:
        try:
            found |= query_one(file, f"{display_name(file)}:" if named else "")
        except CommandError as failure:
            report(failure)
            trouble = True
    if trouble:
        return EXIT_TROUBLE
    return EXIT_FOUND if found else EXIT_NOTHING


def pairs(values: list[str] | None, option: str) -> dict[str, str]:
    """NAME=VALUE arguments as a dict."""
    result = {}
    for value in values or []:
        name, equals, text = value.partition("=")
        if not equals:
            raise CommandError(f"{option} takes NAME=VALUE, not {value!r}")
        result[name] = text
    return result


def xpath_error(query: str, exc: larkspin.XPathError) -> CommandError:
    """The message with the query and a caret under the offset (a byte offset into its UTF-8 form)."""
    column = len(query.encode("utf-8", "surrogateescape")[:exc.offset].decode("utf-8", "replace"))
    return CommandError(f"{exc}\n  {query}\n  {' ' * column}^")


def standard_value_text(document: Document, value: object) -> str:
    """A number, string or boolean as XPath's string() writes it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return document.evaluate(STRING_OF_NUMBER, n=value)  # type: ignore[return-value]
    return str(value)


STRING_OF_NUMBER = larkspin.XPath("string($n)", standard=True)


def query_file_standard(file: str, query: larkspin.XPath, args: argparse.Namespace, prefix: str,
                        variables: dict[str, Any]) -> bool:
    """Prints the value of the XPath 1.0 QUERY in FILE, read as an XML processor reads it (decode=True,
    comments and processing instructions kept); whether it selected anything (any number, string or
    boolean counts)."""
    document = load(file, decode=True, markup=True)
    try:
        value = document.evaluate(query, **variables)
        if args.string:
            write_line(prefix + document.xpath_string(query))
            return not isinstance(value, list) or bool(value)
        if not isinstance(value, list):
            if args.count:
                raise CommandError(f"--count needs a query that gives nodes; this one gives {type(value).__name__}")
            write_line(prefix + standard_value_text(document, value))
            return True
        if args.count:
            write_line(f"{prefix}{len(value)}")
        else:
            for node in value:
                write_line(prefix + node_text(document, node))
    except UnicodeDecodeError:  # before ValueError, its base class
        raise not_utf8(file) from None
    except larkspin.XPathError as exc:
        raise xpath_error(args.query, exc) from None
    except (ValueError, IndexError) as exc:
        raise query_failure(args.query, exc) from None
    return bool(value)


def command_xpath_standard(args: argparse.Namespace) -> int:
    namespaces: dict[str | None, str] = {prefix: uri for prefix, uri in pairs(args.ns, "--ns").items()}
    variables: dict[str, Any] = dict(pairs(args.var, "--var"))
    try:
        query = larkspin.XPath(args.query, standard=True, namespaces=namespaces)
    except larkspin.XPathError as exc:
        raise xpath_error(args.query, exc) from None
    except ValueError as exc:  # nested too deeply
        raise query_failure(args.query, exc) from None
    return query_files(args, lambda file, prefix: query_file_standard(file, query, args, prefix, variables))


def command_xpath(args: argparse.Namespace) -> int:
    if args.standard:
        return command_xpath_standard(args)
    if args.ns or args.var:
        raise CommandError("--ns and --var need --standard")
    # The query's bytes as given, also when they are not UTF-8.
    query = os.fsencode(args.query)
    unread = unread_parts(query, args.query)
    if unread and args.strict:
        raise CommandError(unread)
    if unread:
        print(f"larkspin: warning: {unread}", file=sys.stderr)
    return query_files(args, lambda file, prefix: query_file(file, query, args, prefix))


def command_validate(args: argparse.Namespace) -> int:
    status = EXIT_FOUND
    for file in args.files:
        try:
            messages = larkspin.validate(read_source(file), positions=True)
        except CommandError as exc:
            report(exc)
            status = EXIT_TROUBLE
            continue
        except UnicodeDecodeError:
            report(not_utf8(file))
            status = EXIT_TROUBLE
            continue
        except ValueError as exc:  # bytes that do not decode in their encoding
            report(CommandError(f"{display_name(file)}: {exc}"))
            status = EXIT_TROUBLE
            continue
        # FILE:LINE:COLUMN: as compilers write it, so editors can jump there.
        for line, column, message in messages:
            write_line(f"{display_name(file)}:{line}:{column}: {message}")
        if messages and status == EXIT_FOUND:
            status = EXIT_NOTHING
    return status


def command_format(args: argparse.Namespace) -> int:
    document = load(args.file)
    try:
        # The pretty form ends with a newline of its own.
        write(document.to_xml(False) + "\n" if args.compact else document.to_xml(True))
    except UnicodeDecodeError:
        raise not_utf8(args.file) from None
    return EXIT_FOUND


def field_argument(text: str) -> tuple[str, str]:
    """--field NAME=QUERY, split at the first "=" (a query may hold "=" of its own)."""
    name, equals, query = text.partition("=")
    if not equals or not name:
        raise argparse.ArgumentTypeError(f"expected NAME=QUERY, got {text!r}")
    return name, query


class Utf8Output:
    """Standard output as csv.writer writes to it: UTF-8, whatever the locale."""

    def write(self, text: str) -> None:
        write(text)


class CsvRows:
    """--format csv: a header line of the column names, then a line per row; a null is an empty field."""

    def __init__(self, names: list[str]) -> None:
        self.csv = csv.writer(Utf8Output(), lineterminator="\n")
        self.csv.writerow(names)

    def write(self, rows: list[dict[str, Any]]) -> None:
        for row in rows:
            self.csv.writerow(row.values())


class JsonRows:
    """--format jsonl: an object per row, its keys the column names; a null is null."""

    def __init__(self, names: list[str]) -> None:
        """The names are each row's keys already."""

    def write(self, rows: list[dict[str, Any]]) -> None:
        for row in rows:
            write_line(json.dumps(row, ensure_ascii=False))


class RowsWriter(Protocol):
    def write(self, rows: list[dict[str, Any]]) -> None: ...


# One writer per text format, given the column names.
TEXT_WRITERS: dict[str, Callable[[list[str]], RowsWriter]] = {"csv": CsvRows, "jsonl": JsonRows}


class ProgressBar(Protocol):
    def update(self, n: int) -> object: ...

    def close(self) -> None: ...


def progress_bar(files: list[str]) -> ProgressBar | None:
    """A bar of bytes read on standard error, when it is a terminal and tqdm is installed; the total
    only when every FILE has a size (standard input has none)."""
    if not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        return None
    total = None if STDIN_NAME in files else sum(os.path.getsize(file) for file in files)
    bar: ProgressBar = tqdm(total=total, unit="B", unit_scale=True, unit_divisor=1024, dynamic_ncols=True)
    return bar


def record_sources(files: list[str]) -> Iterator[Source]:
    for file in files:
        if file == STDIN_NAME:
            if sys.stdin is None:
                raise CommandError("cannot read standard input: it is closed")
            yield sys.stdin.buffer
        else:
            yield file


def type_argument(text: str) -> tuple[str, str]:
    """--type NAME=TYPE."""
    name, equals, kind = text.partition("=")
    if not equals or not name or kind not in TYPE_NAMES:
        raise argparse.ArgumentTypeError(f"expected NAME=int64|float64|bool|string, got {text!r}")
    return name, kind


TYPE_NAMES = ("int64", "float64", "bool", "string")


def check_files(files: list[str]) -> None:
    """Every file is checked before the first row goes out, so that a name
    mistyped among many does not stop the output halfway."""
    for file in files:
        if file != STDIN_NAME:
            try:
                open(file, "rb").close()
            except OSError as exc:
                raise CommandError(f"cannot read {file}: {exc.strerror or exc}") from None


def command_records(args: argparse.Namespace) -> int:
    fields = None if args.fields is None else dict(args.fields)
    if fields is not None and len(fields) != len(args.fields):
        raise CommandError("each --field NAME may be given once")
    types = dict(args.types or [])
    if len(types) != len(args.types or []):
        raise CommandError("each --type NAME may be given once")
    if args.format == "parquet" and args.output is None:
        raise CommandError("--format parquet writes to a file: give --output FILE")
    if args.output is not None and args.format != "parquet":
        raise CommandError("--output is for --format parquet; jsonl and csv go to standard output")
    check_files(args.files)
    try:
        if args.format == "parquet":
            return write_parquet(args, fields, types)
        return write_text(args, fields, types)
    except BrokenPipeError:
        raise
    except (OSError, ValueError) as exc:  # a file that went away, a record of 4 GiB, bytes that do not decode
        raise CommandError(str(exc)) from None


# A batch of rows for the text writers: the column names, the rows, and the
# input bytes they covered when known (for the progress bar).
TextBatch = tuple[list[str], list[dict[str, Any]], Optional[int]]


def text_batches(args: argparse.Namespace, fields: dict[str, str] | None, types: dict[str, str]) -> Iterator[TextBatch]:
    """Fields without types: read_records' rows, strings with "" for a field that selected nothing.
    Otherwise the typed or inferred columns of iter_batches, null for nothing; inferred columns are
    those of the first batch of records."""
    if fields is not None and not types:
        try:
            batches = row_batches(record_sources(args.files), args.tag, fields, workers=args.jobs, decode=args.decode)
        except (TypeError, ValueError) as exc:
            raise CommandError(str(exc)) from None
        names = list(fields)
        return ((names, rows, covered) for rows, covered in batches)
    return ((table.column_names, table.to_pylist(), None) for table in table_batches(args, fields, types))


def write_text(args: argparse.Namespace, fields: dict[str, str] | None, types: dict[str, str]) -> int:
    """Rows as JSON lines or CSV, as they come. read_records' columns are known before any record
    (CSV writes its header even when there is none); typed or inferred ones with the first batch."""
    batches = text_batches(args, fields, types)
    make_writer = TEXT_WRITERS[args.format]
    writer = make_writer(list(fields)) if fields is not None and not types else None
    bar = progress_bar(args.files) if writer is not None else None
    found, flushed = False, time.monotonic()
    try:
        for names, rows, covered in batches:
            if writer is None:
                writer = make_writer(names)
            writer.write(rows)
            found |= bool(rows)
            # Rows reach a reader as they come, without a write per row.
            if time.monotonic() - flushed > FLUSH_SECONDS:
                sys.stdout.flush()
                flushed = time.monotonic()
            if bar is not None and covered is not None:
                bar.update(covered)
    finally:
        if bar is not None:
            bar.close()
    return EXIT_FOUND if found else EXIT_NOTHING


def table_batches(args: argparse.Namespace, fields: dict[str, str] | None, types: dict[str, str],
                  batch_rows: int = 65536) -> Iterator[Any]:
    try:
        return iter(larkspin.iter_batches(record_sources(args.files), args.tag, fields, types=types,
                                          workers=args.jobs, decode=args.decode, batch_rows=batch_rows))
    except (TypeError, ValueError) as exc:
        raise CommandError(str(exc)) from None


# Rows of each row group the Parquet command writes. The writer holds a row
# group until it is whole, and the metadata of every row group until the file
# closes: over 5 GB of item records the command's peak was 83 MB with row
# groups of 16384 rows, 101 MB with 65536, and 114 MB with a row group per
# thousand-row chunk (4755 of them). Readers want row groups of thousands of
# rows at least.
PARQUET_ROW_GROUP_ROWS = 16384


def write_parquet(args: argparse.Namespace, fields: dict[str, str] | None, types: dict[str, str]) -> int:
    """Batches streamed into a Parquet file as they come, so memory holds a few batches whatever the input."""
    # pyarrow reads its allocator's name once, when it is imported. Its
    # default, mimalloc, grew the process by 20 MB for the first row group of
    # 65536 rows written, the C library's allocator by 10 MB.
    os.environ.setdefault("ARROW_DEFAULT_MEMORY_POOL", "system")
    try:
        import pyarrow  # type: ignore[import-untyped, unused-ignore]
        import pyarrow.parquet  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        raise CommandError('--format parquet needs pyarrow: pip install "larkspin[arrow]"') from None
    # Tables are read through RecordBatchReader.from_stream rather than
    # pyarrow.table(), which imports pandas, when it is installed, to ask
    # whether its argument is a DataFrame: 48 MB more resident memory, a third
    # of the command's peak on a 50 MB file.
    read_stream = pyarrow.RecordBatchReader.from_stream
    writer = None
    try:
        for table in table_batches(args, fields, types, batch_rows=PARQUET_ROW_GROUP_ROWS):
            # One row group per table: its stream holds a record batch per
            # chunk of input (about a thousand rows), and a row group per
            # batch gave 4755 row groups for 5 million records, whose
            # metadata the writer keeps until it closes.
            rows = read_stream(table).read_all()
            del table
            if writer is None:
                writer = pyarrow.parquet.ParquetWriter(args.output, rows.schema)
            writer.write_table(rows, row_group_size=PARQUET_ROW_GROUP_ROWS)
            del rows
        if writer is None:  # no record: the file holds the columns of the fields, and no row
            empty = read_stream(larkspin.read_table([], args.tag, fields, types=types, workers=1)).read_all()
            pyarrow.parquet.write_table(empty, args.output)
    finally:
        if writer is not None:
            writer.close()
    return EXIT_FOUND if writer is not None else EXIT_NOTHING


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="larkspin",
        description="Query, check and pretty-print XML files with Larkspin.",
        epilog="FILE '-' reads standard input. Exit status: 0 found, 1 nothing found, 2 trouble.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {larkspin.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    xpath = commands.add_parser(
        "xpath",
        help="print the nodes an XPath query selects",
        description="Print each node QUERY selects in each FILE, one per line: elements as XML, text "
        "and attribute nodes as their text. Relative paths start at the root element. With several "
        "files each line starts with 'FILE:'. A warning on stderr names any part of QUERY that was "
        "not read. Exits 0 when any file has a selected node, 1 when none has, 2 when a file could "
        "not be read or the query failed on it (the other files are still queried).",
    )
    xpath.add_argument("files", nargs="+", metavar="FILE", help="XML files, or '-' for standard input")
    xpath.add_argument("query", metavar="QUERY", help="the XPath query, such as '//book[@year>2000]/title'")
    shape = xpath.add_mutually_exclusive_group()
    shape.add_argument("--string", action="store_true", help="print the string value of the first node only")
    shape.add_argument("--count", action="store_true", help="print the number of selected nodes")
    xpath.add_argument(
        "-r", "--recursive", action="store_true", help="read every *.xml file below each FILE that is a directory"
    )
    xpath.add_argument(
        "--strict", action="store_true", help="exit 2, querying nothing, when part of QUERY would not be read"
    )
    xpath.add_argument(
        "--decode", action="store_true", help="decode references and read CDATA sections as text (parse's decode)"
    )
    xpath.add_argument(
        "-S", "--standard", action="store_true",
        help="read QUERY as XPath 1.0 (evaluate), each FILE with --decode and its comments and processing "
        "instructions kept, from the document node; a number, string or boolean prints on one line; an error in "
        "QUERY prints it with a caret and exits 2",
    )
    xpath.add_argument("--ns", action="append", metavar="PREFIX=URI",
                       help="with --standard: bind PREFIX (none: '=URI', the default element namespace)")
    xpath.add_argument("--var", action="append", metavar="NAME=VALUE", help="with --standard: bind $NAME to a string")
    xpath.set_defaults(run=command_xpath)

    validate = commands.add_parser(
        "validate",
        help="check that tags are balanced",
        description="Check each FILE for unbalanced tags and print each message as "
        "'FILE:LINE:COLUMN: message', at the tag that drew it (columns count bytes). "
        "Exits 1 when any file has a message.",
    )
    validate.add_argument("files", nargs="+", metavar="FILE", help="XML files, or '-' for standard input")
    validate.set_defaults(run=command_validate)

    format_ = commands.add_parser(
        "format",
        help="pretty-print a document",
        description="Write the document back as XML with two-space indentation (the XML declaration "
        "and the root element).",
    )
    format_.add_argument("file", metavar="FILE", help="the XML file, or '-' for standard input")
    format_.add_argument(
        "--compact", action="store_true", help="add no indentation: only the document's own line breaks stay"
    )
    format_.set_defaults(run=command_format)

    records = commands.add_parser(
        "records",
        help="write one row per record: JSON lines, CSV or Parquet",
        description="Stream every record (an element named TAG that is not inside another record) of "
        "each FILE, in order, and write one row per record with a column per --field: the first string "
        "value of its query, relative to the record, or an empty string. Without --field the columns are "
        "each record's attributes and its child elements that have no element children, as the first "
        "records have them. --type reads a column as a number or a boolean (a value that does not "
        "convert is empty). Files of any size are read in pieces; --jobs spreads the work over threads, "
        "with the same output. A progress bar goes to stderr when it is a terminal (with tqdm installed; "
        "for --field without --type). Exits 0 when a record was found, 1 when none was, 2 when a file "
        "could not be read.",
    )
    records.add_argument("files", nargs="+", metavar="FILE", help="XML files, or '-' for standard input")
    records.add_argument("--tag", required=True, help="the record element's name")
    records.add_argument(
        "--field", dest="fields", action="append", type=field_argument, metavar="NAME=QUERY",
        help="a column and its XPath query, such as 'id=@id' or 'year=meta/year' (repeatable, in column order; "
        "none: the columns found in the records)",
    )
    records.add_argument(
        "--type", dest="types", action="append", type=type_argument, metavar="NAME=TYPE",
        help="read column NAME as int64, float64, bool or string (the default); repeatable",
    )
    records.add_argument("--format", choices=("jsonl", "csv", "parquet"), default="jsonl",
                         help="one JSON object per line (default), CSV with a header line, or a Parquet file "
                         "(needs --output and pyarrow)")
    records.add_argument("--output", metavar="FILE", help="the Parquet file to write (--format parquet)")
    records.add_argument("--jobs", type=int, default=1, metavar="N",
                         help="worker threads (default 1; 0: one per core)")
    records.add_argument(
        "--decode", action="store_true", help="decode references and read CDATA sections as text (parse's decode)"
    )
    records.set_defaults(run=command_records)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    run: Callable[[argparse.Namespace], int] = args.run
    try:
        status = run(args)
        sys.stdout.flush()
    except CommandError as exc:
        report(exc)
        return EXIT_TROUBLE
    except BrokenPipeError:
        # The reader went away (`larkspin xpath big.xml //a | head`): stop
        # quietly, and keep Python from failing again on its final flush.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_BROKEN_PIPE
    except KeyboardInterrupt:
        return 130
    return status
