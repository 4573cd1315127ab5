from _larkspin import Document as Document
from _larkspin import Element as Element
from _larkspin import iter_records as iter_records
from _larkspin import NumberRangeError as NumberRangeError
from _larkspin import NumberReadError as NumberReadError
from _larkspin import parse as parse
from _larkspin import parse_file as parse_file
from _larkspin import release_memory as release_memory
from _larkspin import Table as Table
from _larkspin import validate as validate
from _larkspin import XPath as XPath
from _larkspin import XPathError as XPathError
from _larkspin import xpath_unread as xpath_unread
from larkspin.records import iter_batches as iter_batches
from larkspin.records import read_records as read_records
from larkspin.records import read_table as read_table

__version__: str

__all__ = [
    "Document",
    "Element",
    "NumberRangeError",
    "NumberReadError",
    "Table",
    "XPath",
    "XPathError",
    "__version__",
    "iter_batches",
    "iter_records",
    "parse",
    "parse_file",
    "read_records",
    "read_table",
    "release_memory",
    "validate",
    "xpath_unread",
]
