"""Larkspin: High-performance XML parser for Python"""

from typing import Any

# Every string argument is taken as bytes: a str as its UTF-8 form, bytes and
# bytearray as they are.

# A pickled Document: its source bytes, or with decode=True those bytes and
# {"decode": True}.
_DocumentState = bytes | tuple[bytes, dict[str, bool]]

class Document:
    """A parsed, read-only document."""

    def __init__(self, xml: str | bytes | bytearray, *, decode: bool = False) -> None:
        """Parse `xml` (the same as parse(xml, decode=decode))."""

    @property
    def root(self) -> Element:
        """The first top-level element; the empty handle when there is none."""

    def xpath(self, query: str | bytes | bytearray, /) -> list[Element]:
        """The nodes `query` selects, relative paths starting at the root element."""

    def xpath_string(self, query: str | bytes | bytearray, /) -> str:
        """The string value of the first node `query` selects, or ""."""

    def to_xml(self, pretty: bool = True) -> str:
        """The XML declaration and the root element as XML text."""

    @property
    def element_count(self) -> int:
        """The number of elements at every depth."""

    def __getstate__(self) -> _DocumentState: ...
    def __setstate__(self, state: _DocumentState, /) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

class Element:
    """A handle on one node of a Document; it keeps the document alive."""

    @property
    def name(self) -> str:
        """The tag name as written (prefix included); "" for text nodes."""

    @property
    def text(self) -> str:
        """All text below the node, in document order; references as written unless parsed with decode=True."""

    @property
    def attrs(self) -> dict[str, str]:
        """The attributes in written order; a repeated name keeps its last value."""

    @property
    def children(self) -> list[Element]:
        """The element children, in document order."""

    def attr(self, name: str | bytes | bytearray, /) -> str:
        """The first value of attribute `name`, or "" when it is absent."""

    def xpath(self, query: str | bytes | bytearray, /) -> list[Element]:
        """The nodes `query` selects, starting at this node."""

    def to_xml(self, pretty: bool = True) -> str:
        """The node and everything below it as XML text."""

    def __repr__(self) -> str: ...
    def __getstate__(self) -> tuple[Document, int]: ...
    def __setstate__(self, state: tuple[Document, int], /) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

def parse(xml: str | bytes | bytearray, *, decode: bool = False) -> Document:
    """Parse an XML string into a Document.

    decode=True reads entity and character references and CDATA sections as
    the characters they stand for, and joins the text around comments and
    processing instructions; by default references stay as written and CDATA
    sections are dropped.
    """

def parse_file(path: str | bytes | bytearray, *, decode: bool = False) -> Document:
    """Parse an XML file into a Document."""

def validate(xml: str | bytes | bytearray) -> list[str]:
    """Check well-formedness of an XML string."""
