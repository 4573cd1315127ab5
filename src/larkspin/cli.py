"""The ``larkspin`` command line: query, check and pretty-print XML files.

Exit status, as grep and xmllint use it: 0 when the command found what it
looked for, 1 when it ran but found nothing (no node selected, or a file with
well-formedness messages), 2 when it could not do its work (a file that
cannot be read, text that is not UTF-8, a query whose evaluation failed).
"""

from __future__ import annotations

import argparse
import bisect
import os
import sys
from typing import Callable, Sequence

import larkspin
from larkspin import Document, Element

EXIT_FOUND = 0
EXIT_NOTHING = 1
EXIT_TROUBLE = 2
EXIT_BROKEN_PIPE = 128 + 13  # what a shell reports for a program killed by SIGPIPE

STDIN_NAME = "-"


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


def node_index(handle: Element) -> int:
    # The pickled state of a handle is (its Document, its node index).
    index: int = handle.__getstate__()[1]
    return index


class AttributeValues:
    """Attribute values for attribute handles, which carry only their name.

    An attribute's value is reachable only from its element (``attrs``), and
    the node store keeps an element's attributes at the indices right after
    the element. So the element of an attribute is the last element whose
    index is below the attribute's, and its position among the element's
    attributes is the difference of the two indices. The elements are listed
    once, on the first attribute asked for.
    """

    def __init__(self, document: Document) -> None:
        self._document = document
        self._elements: list[Element] = []
        self._indices: list[int] = []
        self._values: dict[int, list[str] | None] = {}  # by position in _elements

    def value(self, attribute: Element) -> str:
        if not self._elements:
            self._elements = self._document.xpath("/descendant::*")  # document order
            self._indices = [node_index(element) for element in self._elements]
        index = node_index(attribute)
        position = bisect.bisect_left(self._indices, index) - 1
        number = index - self._indices[position]  # 1 for the element's first attribute
        if position not in self._values:
            element = self._elements[position]
            by_name = list(element.attrs.values())
            # attrs keeps one value per name, so it lists every attribute only
            # when no name is repeated.
            self._values[position] = by_name if len(by_name) == len(element.xpath("@*")) else None
        values = self._values[position]
        if values is not None:
            return values[number - 1]
        return self._document.xpath_string(f"/descendant::*[{position + 1}]/@*[{number}]")


def node_text(document: Document, node: Element, attribute_values: AttributeValues) -> str:
    """How `larkspin xpath` shows one selected node."""
    xml = node.to_xml(False)
    if xml.startswith("<"):
        return xml  # an element
    if xml:
        return node.text  # a text node, unescaped
    if node.name:
        return attribute_values.value(node)  # attribute nodes serialize to ""
    if node_index(node) == 1:
        return document.to_xml(False)  # the document node, from "/"
    return node.text  # the empty handle of a document without elements


def load(file: str) -> Document:
    try:
        return larkspin.parse(read_source(file))
    except ValueError as exc:  # an input of 4 GiB or more, or one that does not decode in its encoding
        raise CommandError(f"{display_name(file)}: {exc}") from None


def command_xpath(args: argparse.Namespace) -> int:
    document = load(args.file)
    # The query's bytes as given, also when they are not UTF-8.
    query = os.fsencode(args.query)
    try:
        nodes = document.xpath(query)
        if args.count:
            write_line(str(len(nodes)))
        elif args.string:
            write_line(document.xpath_string(query) if nodes else "")
        else:
            attribute_values = AttributeValues(document)
            for node in nodes:
                write_line(node_text(document, node, attribute_values))
    except UnicodeDecodeError:  # before ValueError, its base class
        raise not_utf8(args.file) from None
    except (ValueError, IndexError) as exc:
        # A query nested too deeply, or number() without an argument, which
        # reads the context node's text strictly and fails with "stod".
        reason = str(exc)
        if reason == "stod":
            found = "is not a number" if isinstance(exc, ValueError) else "holds a number out of range"
            reason = f"number() met a text that {found} (stod)"
        raise CommandError(f"cannot evaluate {args.query!r}: {reason}") from None
    return EXIT_FOUND if nodes else EXIT_NOTHING


def command_validate(args: argparse.Namespace) -> int:
    status = EXIT_FOUND
    for file in args.files:
        try:
            messages = larkspin.validate(read_source(file))
        except CommandError as exc:
            print(f"larkspin: {exc}", file=sys.stderr)
            status = EXIT_TROUBLE
            continue
        except UnicodeDecodeError:
            print(f"larkspin: {not_utf8(file)}", file=sys.stderr)
            status = EXIT_TROUBLE
            continue
        except ValueError as exc:  # bytes that do not decode in their encoding
            print(f"larkspin: {display_name(file)}: {exc}", file=sys.stderr)
            status = EXIT_TROUBLE
            continue
        for message in messages:
            write_line(f"{display_name(file)}: {message}")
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
        description="Print each node QUERY selects, one per line: elements as XML, text and "
        "attribute nodes as their text. Relative paths start at the root element. "
        "Exits 1 when the query selects nothing.",
    )
    xpath.add_argument("file", metavar="FILE", help="the XML file, or '-' for standard input")
    xpath.add_argument("query", metavar="QUERY", help="the XPath query, such as '//book[@year>2000]/title'")
    shape = xpath.add_mutually_exclusive_group()
    shape.add_argument("--string", action="store_true", help="print the string value of the first node only")
    shape.add_argument("--count", action="store_true", help="print the number of selected nodes")
    xpath.set_defaults(run=command_xpath)

    validate = commands.add_parser(
        "validate",
        help="check that tags are balanced",
        description="Check each FILE for unbalanced tags and print each message as 'FILE: message'. "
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
    format_.add_argument("--compact", action="store_true", help="write everything on one line")
    format_.set_defaults(run=command_format)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    run: Callable[[argparse.Namespace], int] = args.run
    try:
        status = run(args)
        sys.stdout.flush()
    except CommandError as exc:
        print(f"larkspin: {exc}", file=sys.stderr)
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
