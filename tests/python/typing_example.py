"""Typed use of Larkspin: checked by ``mypy --strict`` and run, both by test_typing.py.

The calls in ``misuses`` are errors the stubs must report. Each carries a
``type: ignore`` for exactly the error expected; under --strict an ignore
that silences nothing is itself an error, so a stub that let the misuse
through (a keyword for a positional-only argument, say) fails the check.
``misuses`` is never called: at run time each of its calls raises.
"""

from __future__ import annotations

import io
import pathlib
import pickle
import tempfile
from collections.abc import Iterator

from typing_extensions import assert_type

import _larkspin
import larkspin
from larkspin import Document, Element


def book_titles(document: Document, genre: str) -> list[str]:
    return [title.text for title in document.xpath(f"book[@genre='{genre}']/title")]


def walk(element: Element, depth: int = 0) -> list[str]:
    lines = [f"{'  ' * depth}{element.name} {element.attrs}"]
    for child in element.children:
        lines.extend(walk(child, depth + 1))
    return lines


def problems(xml: str, with_positions: bool) -> list[str] | list[tuple[int, int, str]]:
    return larkspin.validate(xml, positions=with_positions)


def prices(document: Document) -> dict[str, float]:
    # The ElementTree habits: iter, get, findtext, with their None results.
    result: dict[str, float] = {}
    for book in document.iter("book"):
        price = book.findtext("price")
        result[book.get("id", "?")] = float(price) if price is not None else 0.0
    return result


def misuses(document: Document, element: Element) -> None:
    document.xpath(query="a")  # type: ignore[call-arg]
    document.xpath_string(query="a")  # type: ignore[call-arg]
    element.xpath(query="a")  # type: ignore[call-arg]
    element.attr(name="id")  # type: ignore[call-arg]
    document.to_xml(pretty="yes")  # type: ignore[arg-type]
    element.to_xml(True, True)  # type: ignore[call-arg]
    larkspin.parse(None)  # type: ignore[arg-type]
    larkspin.parse_file(3)  # type: ignore[arg-type]
    element.get(name="id")  # type: ignore[call-overload]
    element.find(path="book")  # type: ignore[call-arg]
    element.xpath_values(query="@id")  # type: ignore[call-arg]
    element.parent = element  # type: ignore[misc]
    larkspin.validate("<a/>", True)  # type: ignore[call-overload]
    larkspin.parse("<a/>", True)  # type: ignore[call-arg]
    Document("<a/>", decode="yes")  # type: ignore[arg-type]
    larkspin.XPath(b"a")  # type: ignore[arg-type]
    element.name = "renamed"  # type: ignore[misc]
    larkspin.read_records("a.xml", "item", ["@id"])  # type: ignore[arg-type]
    larkspin.read_records("a.xml", "item", {"id": "@id"}, 2)  # type: ignore[call-arg]
    document.element_count += 1  # type: ignore[misc]
    larkspin.iter_records(3, "book")  # type: ignore[arg-type]
    _larkspin.parse_record(b"<book/>", 1, True)  # type: ignore[call-arg]


CATALOG = """<catalog>
  <book id="bk1" genre="poetry"><title>Stone and Field</title></book>
  <book id="bk2" genre="travel"><title>The Silver Engine</title></book>
</catalog>"""

document = larkspin.parse(CATALOG)
assert_type(document, Document)
assert_type(larkspin.parse(xml=CATALOG.encode()), Document)
assert_type(Document(bytearray(CATALOG, "utf-8")), Document)
assert_type(document.element_count, int)
assert_type(document.to_xml(), str)
assert_type(document.to_xml(pretty=False), str)
assert_type(document.xpath_string("book/@id"), str)
titles = larkspin.XPath("book/title")
assert_type(titles.query, str)
assert_type(document.xpath(titles), list[Element])
assert_type(document.xpath_values(titles), list[str])
assert_type(document.root.xpath_values(titles), list[str])

root = document.root
assert_type(root, Element)
assert_type(root.name, str)
assert_type(root.text, str)
assert_type(root.attrs, dict[str, str])
assert_type(root.children, list[Element])
assert_type(root.attr("id"), str)
assert_type(root.xpath("book"), list[Element])
assert_type(root.to_xml(False), str)
assert_type(root.__getstate__(), tuple[Document, int] | tuple[Document, int, str])
assert_type(root.kind, str)
assert_type(root.value, str)
assert_type(root.parent, Element)
assert_type(root.get("id"), str | None)
assert_type(root.get("id", ""), str)
assert_type(root.get("id", 0), str | int)
assert_type(root.keys(), list[str])
assert_type(root.items(), list[tuple[str, str]])
assert_type(root.iter(), Iterator[Element])
assert_type(root.iter(tag="book"), Iterator[Element])
assert_type(document.iter(), Iterator[Element])
assert_type(root.find("book"), Element | None)
assert_type(root.findall("book/title"), list[Element])
assert_type(root.findtext("book/title"), str | None)
assert_type(root.findtext("book/title", ""), str)
assert_type(root.xpath_values("book/@id"), list[str])
assert_type(document.xpath_values("//@id"), list[str])
assert_type(root[0], Element)
assert_type(root[1:], list[Element])
assert_type(len(root), int)
assert_type([child for child in root], list[Element])
assert_type(root == root.children[0].parent, bool)
assert_type({root}, set[Element])
assert_type(larkspin.validate("<a><b></a>"), list[str])
assert_type(larkspin.validate("<a><b></a>", positions=False), list[str])
assert_type(larkspin.validate("<a><b></a>", positions=True), list[tuple[int, int, str]])

decoded = larkspin.parse("<a t='&lt;'>x &amp; y<![CDATA[<z>]]></a>", decode=True)
assert_type(Document(CATALOG, decode=False), Document)
assert_type(decoded.__getstate__(), bytes | tuple[bytes, dict[str, bool | int]])
assert decoded.root.text == "x & y<z>" and decoded.root.attr("t") == "<"
assert decoded.root.children == [] and decoded.xpath("//@t")[0].value == "<"
assert decoded.__getstate__() == (b"<a t='&lt;'>x &amp; y<![CDATA[<z>]]></a>", {"decode": True})
kept = larkspin.parse("<a><!--c--><?t d?></a>", comments=True, processing_instructions=True)
assert_type(Document("<a/>", decode=True, comments=False, processing_instructions=False), Document)
assert [(n.kind, n.name, n.value) for n in kept.root.xpath("node()")] == [
    ("comment", "", "c"), ("processing-instruction", "t", "d")
]
assert_type(larkspin.__version__, str)

assert larkspin.Element is _larkspin.Element
assert book_titles(document, "poetry") == ["Stone and Field"]
assert walk(root)[1] == "  book {'id': 'bk1', 'genre': 'poetry'}"
assert pickle.loads(pickle.dumps(root)).to_xml(False) == root.to_xml(False)

assert problems("<a>\n</b>", True) == [(2, 1, "Mismatched tags: expected </a>, got </b>")]
assert prices(larkspin.parse("<r><book id='b1'><price>2.5</price></book><book/></r>")) == {"b1": 2.5, "?": 0.0}
with tempfile.TemporaryDirectory() as folder:
    path = pathlib.Path(folder, "catalog.xml")
    path.write_text(CATALOG)
    assert_type(larkspin.parse_file(path), Document)
    with path.open("rb") as file:
        assert larkspin.parse(file).element_count == document.element_count
    # Records streamed from a path or a binary file object.
    assert_type(larkspin.iter_records(path, "book"), Iterator[Document])
    assert_type(larkspin.parse_file(path, comments=True), Document)
    assert_type(larkspin.iter_records(path, "book", comments=True, processing_instructions=True), Iterator[Document])
    assert [b.root.attr("id") for b in larkspin.iter_records(str(path), "book")] == ["bk1", "bk2"]
    with path.open("rb") as file:
        scan = _larkspin.scan_records(file, b"book", with_data=False)
        assert_type(scan, _larkspin.RecordScan)
        assert_type(scan.transcoded, bool)
        assert_type(next(scan), tuple[int, int, int, bytes])
    assert_type(_larkspin.parse_record(b"<book/>", 1), Document)
assert root.children[0].parent == root and root.xpath_values("book/@id") == ["bk1", "bk2"]

rows = larkspin.read_records([io.BytesIO(CATALOG.encode()), io.BytesIO(CATALOG.encode())], "book", {"id": "@id"})
assert_type(rows, Iterator[dict[str, str]])
assert [row["id"] for row in rows] == ["bk1", "bk2", "bk1", "bk2"]
