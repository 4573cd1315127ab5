"""Larkspin: a fast, tolerant XML parser with an XPath engine.

The objects here are those of the extension module ``_larkspin``, gathered
under the package's name with the package version::

    import larkspin

    doc = larkspin.parse("<r><a x='1'>one</a><a>two</a></r>")
    [a.text for a in doc.xpath("a[@x='1']")]   # ['one']
"""

from _larkspin import (Document, Element, NumberRangeError, NumberReadError, Table, XPath, XPathError, iter_records,
                       parse, parse_file, release_memory, validate, xpath_unread)
from larkspin.records import iter_batches, read_records, read_table

try:
    from larkspin._version import __version__
except ImportError:
    # Imported from a source tree that was never installed (PYTHONPATH=src):
    # the version lives only in pyproject.toml, and the install writes it here.
    __version__ = "0+unknown"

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
