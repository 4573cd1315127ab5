from _larkspin import Document as Document
from _larkspin import Element as Element
from _larkspin import iter_records as iter_records
from _larkspin import parse as parse
from _larkspin import parse_file as parse_file
from _larkspin import release_memory as release_memory
from _larkspin import validate as validate
from _larkspin import XPath as XPath
from _larkspin import xpath_unread as xpath_unread
from larkspin.records import read_records as read_records

__version__: str

__all__ = [
    "Document",
    "Element",
    "XPath",
    "__version__",
    "iter_records",
    "parse",
    "parse_file",
    "read_records",
    "release_memory",
    "validate",
    "xpath_unread",
]
