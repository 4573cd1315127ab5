"""Typed use of Larkspin: checked by ``mypy --strict`` and run, both by test_typing.py.

The calls in ``misuses`` are errors the stubs must report. Each carries a
``type: ignore`` for exactly the error expected; under --strict an ignore
that silences nothing is itself an error, so a stub that let the misuse
through (a keyword for a positional-only argument, say) fails the check.
``misuses`` is never called: at run time each of its calls raises.
"""

from __future__ import annotations

import pathlib
import pickle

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


def misuses(document: Document, element: Element) -> None:
    document.xpath(query="a")  # type: ignore[call-arg]
    document.xpath_string(query="a")  # type: ignore[call-arg]
    element.xpath(query="a")  # type: ignore[call-arg]
    element.attr(name="id")  # type: ignore[call-arg]
    document.to_xml(pretty="yes")  # type: ignore[arg-type]
    element.to_xml(True, True)  # type: ignore[call-arg]
    larkspin.parse(None)  # type: ignore[arg-type]
    larkspin.parse("<a/>", True)  # type: ignore[call-arg]
    Document("<a/>", decode="yes")  # type: ignore[arg-type]
    larkspin.parse_file(pathlib.Path("catalog.xml"))  # type: ignore[arg-type]
    element.name = "renamed"  # type: ignore[misc]
    document.element_count += 1  # type: ignore[misc]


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

root = document.root
assert_type(root, Element)
assert_type(root.name, str)
assert_type(root.text, str)
assert_type(root.attrs, dict[str, str])
assert_type(root.children, list[Element])
assert_type(root.attr("id"), str)
assert_type(root.xpath("book"), list[Element])
assert_type(root.to_xml(False), str)
assert_type(root.__getstate__(), tuple[Document, int])
assert_type(larkspin.validate("<a><b></a>"), list[str])

decoded = larkspin.parse("<a t='&lt;'>x &amp; y<![CDATA[<z>]]></a>", decode=True)
assert_type(Document(CATALOG, decode=False), Document)
assert_type(decoded.__getstate__(), bytes | tuple[bytes, dict[str, bool]])
assert decoded.root.text == "x & y<z>" and decoded.root.attr("t") == "<"
assert decoded.__getstate__() == (b"<a t='&lt;'>x &amp; y<![CDATA[<z>]]></a>", {"decode": True})
assert_type(larkspin.__version__, str)

assert larkspin.Element is _larkspin.Element
assert book_titles(document, "poetry") == ["Stone and Field"]
assert walk(root)[1] == "  book {'id': 'bk1', 'genre': 'poetry'}"
assert pickle.loads(pickle.dumps(root)).to_xml(False) == root.to_xml(False)
