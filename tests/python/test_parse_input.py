"""How parse() and Document() hold the bytes they read.

str and bytes are read in place (they cannot change); a bytearray is copied,
since its owner may change it afterwards. Either way the document must read
the same tree for as long as it lives, whatever happens to the argument.
"""

import gc
import threading

import pytest

from _larkspin import Document, parse

SMALL = "<r a='é'><c>x</c>tail</r>"
# Past the size from which the parse runs without the interpreter lock.
LARGE = "<r a='é'>" + "<c>x</c>" * 20_000 + "tail</r>"


def _summary(doc):
    root = doc.root
    return root.name, root.attrs, len(root.children), root.text[-4:]


@pytest.mark.parametrize("text", [SMALL, LARGE], ids=["small", "large"])
@pytest.mark.parametrize("make", [Document, parse], ids=["Document", "parse"])
@pytest.mark.parametrize("kind", [str, lambda t: t.encode(), lambda t: bytearray(t.encode())],
                         ids=["str", "bytes", "bytearray"])
def test_document_outlives_its_argument(text, make, kind):
    # A fresh object each time (not an interned constant), dropped at once.
    doc = make(kind("".join(text)))
    gc.collect()
    assert _summary(doc) == _summary(parse(text.encode()))


@pytest.mark.parametrize("text", [SMALL, LARGE], ids=["small", "large"])
def test_bytearray_changed_after_parse_leaves_document_alone(text):
    data = bytearray(text.encode())
    doc = parse(data)
    expected = _summary(parse(text))
    data[:] = b"<other/>"
    assert _summary(doc) == expected
    assert doc.to_xml(False) == parse(text).to_xml(False)


def test_threads_parse_the_same_bytes_at_once():
    data = LARGE.encode()
    expected = parse(data).to_xml(False)
    results = []

    def work():
        results.extend(parse(data).to_xml(False) for _ in range(5))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 20
