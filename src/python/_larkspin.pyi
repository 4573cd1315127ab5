"""Larkspin: High-performance XML parser for Python"""

from collections.abc import Iterator
from os import PathLike
from typing import Any, Literal, Protocol, SupportsIndex, TypeVar, final, overload

# Every string argument is taken as bytes: a str as its UTF-8 form, bytes and
# bytearray as they are. A document given as bytes, bytearray, a file or a
# file object is first converted to UTF-8 when its byte-order mark, layout or
# XML declaration shows another encoding; a str never is.
_Text = str | bytes | bytearray
_Default = TypeVar("_Default")

# A pickled Document: its source bytes, or, for a document converted from
# another encoding, parsed with decode=True or with comments or processing
# instructions kept, its UTF-8 source and its options, {"decode": bool}, with
# "comments": True and "processing_instructions": True when they were kept
# and "start_depth": int for a record read at a depth (iter_records).
_DocumentState = bytes | tuple[bytes, dict[str, bool | int]]

class _Readable(Protocol):
    """A file object opened for reading, as parse() takes one."""

    def read(self) -> str | bytes | bytearray: ...

class _ChunkReadable(Protocol):
    """A binary file object read in pieces, as iter_records takes one (a pipe, gzip.open(...))."""

    def read(self, size: int, /) -> bytes | bytearray: ...

# What iter_records and scan_records read: a path, or a binary file object.
_Source = str | bytes | PathLike[str] | PathLike[bytes] | _ChunkReadable

# What evaluate() returns: a node-set, a number, a string or a boolean.
_XPathResult = list[Element] | float | str | bool
# What a variable of evaluate() may hold.
_XPathVariable = str | int | float | bool | Element | list[Element]

# No class can be subclassed.
@final
class Document:
    """A parsed, read-only document (the same as parse(xml))."""

    def __init__(
        self, xml: _Text | _Readable, *, decode: bool = False, comments: bool = False, processing_instructions: bool = False
    ) -> None:
        """Parse `xml` (the same as parse() with the same arguments)."""

    @property
    def root(self) -> Element:
        """The first top-level element; the empty handle when there is none."""

    def xpath(self, query: _Text | XPath, /) -> list[Element]:
        """The nodes `query` selects, relative paths starting at the root element."""

    def xpath_string(self, query: _Text | XPath, /) -> str:
        """The string value of the first node `query` selects, or ""."""

    def xpath_values(self, query: _Text | XPath, /) -> list[str]:
        """The string value of every node `query` selects, in order, without making handles."""

    def evaluate(
        self, query: _Text | XPath, /, *, namespaces: dict[str | None, str] | None = None, **variables: _XPathVariable
    ) -> _XPathResult:
        """The value of the XPath 1.0 expression `query` from the document node: a list of nodes in document order, a float, a str or a bool."""

    def to_xml(self, pretty: bool = True) -> str:
        """The XML declaration and the root element as XML text."""

    @property
    def element_count(self) -> int:
        """The number of elements at every depth."""

    def iter(self, tag: _Text | None = None) -> Iterator[Element]:
        """Every element in document order; only those named `tag` unless it is None or "*"."""

    def __getstate__(self) -> _DocumentState: ...
    def __setstate__(self, state: _DocumentState, /) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

@final
class Element:
    """A handle on one node of a Document; it keeps the document alive.

    Handles are values: two handles on the same node of the same Document
    object are equal and hash alike.
    """

    @property
    def name(self) -> str:
        """The tag name as written (prefix included), an attribute's name, a processing instruction's target or a namespace node's prefix; "" for text and comments."""

    @property
    def text(self) -> str:
        """All text below the node, in document order; references as written unless parsed with decode=True; a comment's or processing instruction's own text; a namespace node's URI."""

    @property
    def attrs(self) -> dict[str, str]:
        """The attributes in written order; a repeated name keeps its last value."""

    @property
    def children(self) -> list[Element]:
        """The element children, in document order."""

    @property
    def kind(self) -> str:
        """"element", "text", "attribute", "comment", "processing-instruction", "document" or "namespace" (from evaluate()'s namespace axis); "" for the empty handle."""

    @property
    def value(self) -> str:
        """The string value: a text node's text, an attribute's value, a comment's or processing instruction's text, a namespace node's URI, the text of anything else."""

    @property
    def parent(self) -> Element:
        """The parent node (for an attribute or a namespace node, its element); the empty handle for the document node."""

    def attr(self, name: _Text, /) -> str:
        """The first value of attribute `name`, or "" when it is absent."""

    @overload
    def get(self, name: _Text, /) -> str | None: ...
    @overload
    def get(self, name: _Text, /, default: _Default) -> str | _Default: ...
    def keys(self) -> list[str]:
        """The attribute names in written order."""

    def items(self) -> list[tuple[str, str]]:
        """The (name, value) pairs of attrs, in written order."""

    def xpath(self, query: _Text | XPath, /) -> list[Element]:
        """The nodes `query` selects, starting at this node."""

    def xpath_values(self, query: _Text | XPath, /) -> list[str]:
        """The string value of every node `query` selects from this node, without making handles."""

    def evaluate(
        self, query: _Text | XPath, /, *, namespaces: dict[str | None, str] | None = None, **variables: _XPathVariable
    ) -> _XPathResult:
        """The value of the XPath 1.0 expression `query` from this node: a list of nodes in document order, a float, a str or a bool."""

    def iter(self, tag: _Text | None = None) -> Iterator[Element]:
        """This element and its descendant elements in document order, only those named `tag` unless it is None or "*"."""

    def find(self, path: _Text, /) -> Element | None:
        """The first element `path` finds, or None."""

    def findall(self, path: _Text, /) -> list[Element]:
        """Every element `path` finds, in order."""

    @overload
    def findtext(self, path: _Text, /) -> str | None: ...
    @overload
    def findtext(self, path: _Text, /, default: _Default) -> str | _Default: ...
    def to_xml(self, pretty: bool = True) -> str:
        """The node and everything below it as XML text."""

    def __iter__(self) -> Iterator[Element]: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, index: SupportsIndex, /) -> Element: ...
    @overload
    def __getitem__(self, index: slice, /) -> list[Element]: ...
    def __bool__(self) -> bool: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __repr__(self) -> str: ...
    def __getstate__(self) -> tuple[Document, int] | tuple[Document, int, str]: ...
    def __setstate__(self, state: tuple[Document, int] | tuple[Document, int, str], /) -> None: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

@final
class XPath:
    """An XPath query compiled once, for Document.xpath, Element.xpath, evaluate and their kin."""

    # Compiled by __new__, so that no XPath object is ever without its query.
    def __new__(cls, query: str, *, standard: bool = False, namespaces: dict[str | None, str] | None = None) -> XPath: ...
    @property
    def query(self) -> str:
        """The text of the query."""

    @property
    def standard(self) -> bool:
        """Whether the query is read as XPath 1.0 (True) or by the tolerant rules."""

    @property
    def namespaces(self) -> dict[str, str] | None:
        """The namespaces bound when it was compiled (a new dict; "" for the default element namespace), or None in the tolerant reading."""

    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __reduce__(self) -> tuple[Any, ...]: ...

class XPathError(ValueError):
    """A query that is not XPath 1.0, or that cannot be evaluated: `query` is the query and `offset` the byte offset into its UTF-8 form where the problem was found."""

    query: str
    offset: int

def parse(
    xml: _Text | _Readable, *, decode: bool = False, comments: bool = False, processing_instructions: bool = False
) -> Document:
    """Parse an XML string into a Document.

    decode=True reads entity and character references and CDATA sections as
    the characters they stand for, and joins the text around comments and
    processing instructions; by default references stay as written and CDATA
    sections are dropped. comments=True and processing_instructions=True keep
    those as nodes in document order (the text on either side of one is then
    two text nodes); by default they are skipped.
    """

def parse_file(
    path: _Text | PathLike[str] | PathLike[bytes],
    *,
    decode: bool = False,
    comments: bool = False,
    processing_instructions: bool = False,
) -> Document:
    """Parse an XML file into a Document."""

# validate's result depends on `positions`: a literal True or False picks
# one form; a bool known only at run time gives either.
@overload
def validate(xml: _Text | _Readable, *, positions: Literal[False] = False) -> list[str]:
    """Check well-formedness of an XML string."""

@overload
def validate(xml: _Text | _Readable, *, positions: Literal[True]) -> list[tuple[int, int, str]]:
    """Check well-formedness of an XML string: (line, column, message) for each message."""

@overload
def validate(xml: _Text | _Readable, *, positions: bool) -> list[str] | list[tuple[int, int, str]]:
    """Check well-formedness of an XML string."""

def release_memory() -> int:
    """Give back to the system the memory kept for reuse by later parses; returns how many bytes."""

def xpath_unread(query: _Text, /, *, element: bool = False) -> list[tuple[int, str]]:
    """The (offset, text) of each part of an XPath query that Document.xpath (element=True: Element.xpath) would not read."""

@final
class RecordScan:
    """The iterator scan_records returns: (offset, length, depth, data) for each record.

    offset and length count bytes of the UTF-8 stream the scan read, which are
    the file's bytes unless `transcoded`; depth is the number of elements open
    around the record; data is the record's UTF-8 bytes (b"" with
    with_data=False). iter_records gives a RecordScan that yields Documents.
    """

    @property
    def transcoded(self) -> bool:
        """Whether the input was converted to UTF-8 before the scan (settled when the iterator is made)."""

    def __iter__(self) -> RecordScan: ...
    def __next__(self) -> tuple[int, int, int, bytes]: ...

def iter_records(
    source: _Source,
    tag: str | bytes,
    *,
    decode: bool = False,
    comments: bool = False,
    processing_instructions: bool = False,
) -> Iterator[Document]:
    """One Document per record of `source`, a path or a binary file object, read in pieces.

    A record is an element named `tag` (its UTF-8 bytes compared byte for
    byte) that is not inside another record; it is the root of its Document,
    which equals the subtree a whole parse would give it. Memory holds the
    largest record and a bounded buffer, whatever the input's size. Encodings
    are detected as parse() detects them; a record of 4 GiB or more raises
    ValueError naming its byte offset.
    """

def scan_records(
    source: _Source, tag: str | bytes, *, decode: bool = False, with_data: bool = True
) -> RecordScan:
    """The records iter_records would parse, as (offset, length, depth, data), without parsing them.

    decode is accepted so that callers pass iter_records' arguments through;
    the split does not depend on it.
    """

def parse_record(data: bytes | bytearray, depth: int, *, decode: bool = False) -> Document:
    """Parse one record's UTF-8 bytes as it is parsed `depth` elements deep (0 to 255), as iter_records does."""

class NumberReadError(ValueError):
    """number() met a text that is not a number (the message is "stod")."""

class NumberRangeError(IndexError):
    """number() met a text that holds a number out of range (the message is "stod")."""

# The fields the readers below take: None (inferred), or (name, query) pairs.
_Fields = list[tuple[str, str | bytes | XPath]] | None
# A source of the readers below: what iter_records reads, or a range of a
# file's records as (path, start, end, depth, count), which a scan listed.
_TableSource = _Source | tuple[str | bytes | PathLike[str] | PathLike[bytes], int, int, int, int]

@final
class Table:
    """Records as columns, from read_table or iter_batches; read by pyarrow, Polars and DuckDB through the Arrow PyCapsule interface."""

    @property
    def num_rows(self) -> int:
        """The number of rows."""

    @property
    def column_names(self) -> list[str]:
        """The column names, in order."""

    @property
    def conversion_errors(self) -> dict[str, int]:
        """For each column, how many values did not convert to its type (and are null)."""

    def __len__(self) -> int: ...
    def __arrow_c_schema__(self) -> object:
        """The schema as an Arrow PyCapsule (a struct of the columns)."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The batches as an Arrow C stream in a PyCapsule."""

    def to_pylist(self) -> list[dict[str, Any]]:
        """The rows as dicts, None for a null."""

    def to_pyarrow(self) -> Any:
        """A pyarrow.Table of the same columns (pip install "larkspin[arrow]")."""

    def to_pandas(self) -> Any:
        """A pandas.DataFrame with Arrow-backed columns (pip install "larkspin[pandas]")."""

    def to_polars(self) -> Any:
        """A polars.DataFrame (pip install "larkspin[polars]")."""

@final
class TableStream:
    """The iterator iter_batches returns."""

    def __iter__(self) -> TableStream: ...
    def __next__(self) -> Table: ...
    def close(self) -> None:
        """Stops reading and joins the worker threads."""

@final
class RowStream:
    """The batches behind read_records: (rows, bytes covered)."""

    def __iter__(self) -> RowStream: ...
    def __next__(self) -> tuple[list[dict[str, str]], int]: ...
    def close(self) -> None:
        """Stops reading and joins the worker threads."""

def read_table(
    sources: Iterator[_TableSource],
    tag: str | bytes,
    fields: _Fields,
    types: dict[str, str],
    workers: int,
    decode: bool,
    strict_types: bool,
    chunk_bytes: int,
) -> Table:
    """The records of an iterable of sources as one Table (larkspin.read_table checks the arguments)."""

def iter_batches(
    sources: Iterator[_TableSource],
    tag: str | bytes,
    fields: _Fields,
    types: dict[str, str],
    workers: int,
    decode: bool,
    strict_types: bool,
    batch_rows: int,
    chunk_bytes: int,
) -> TableStream:
    """Tables of at most batch_rows rows each (larkspin.iter_batches checks the arguments)."""

def record_rows(
    sources: Iterator[_TableSource], tag: str | bytes, fields: _Fields, workers: int, decode: bool, chunk_bytes: int
) -> RowStream:
    """read_records' rows in batches, each with the input bytes it covers."""
