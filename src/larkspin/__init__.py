"""Larkspin: a fast, tolerant XML parser with an XPath engine.

The objects here are those of the extension module ``_larkspin``, gathered
under the package's name with the package version::

    import larkspin

    doc = larkspin.parse("<r><a x='1'>one</a><a>two</a></r>")
    [a.text for a in doc.xpath("a[@x='1']")]   # ['one']
"""

from importlib import metadata as _metadata

from _larkspin import Document, Element, iter_records, parse, parse_file, validate, xpath_unread
from larkspin.records import read_records

try:
    __version__ = _metadata.version("larkspin")
except _metadata.PackageNotFoundError:
    # Imported from a source tree that was never installed (PYTHONPATH=src):
    # the version lives only in pyproject.toml, which is read at install time.
    __version__ = "0+unknown"


__all__ = ["Document", "Element", "__version__", "iter_records", "parse", "parse_file", "read_records", "validate",
           "xpath_unread"]
