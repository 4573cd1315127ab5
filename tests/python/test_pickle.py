"""Pickling: a Document as its source bytes, an Element as its document and node index."""

import concurrent.futures
import copy
import gc
import multiprocessing
import pickle

import pytest

from _larkspin import Document, Element, parse

XML = "<r a='1'><b x='&amp;'>one<c/></b>\n<b>two</b><d>é</d></r>"
PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


def describe(node):
    return node.name, node.to_xml(False), node.text, node.attrs


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_document_round_trip(protocol):
    document = parse(XML)
    copied = pickle.loads(pickle.dumps(document, protocol))
    assert type(copied) is Document
    assert copied.to_xml(False) == document.to_xml(False)
    assert copied.element_count == document.element_count == 5


@pytest.mark.parametrize("xml", ["", "just text", "<a/><b/>", b"<r>\xff</r>", "<" + "a" * 70000 + "/>"])
def test_document_state_is_the_source_bytes(xml):
    source = xml.encode() if isinstance(xml, str) else xml
    document = parse(xml)
    assert document.__getstate__() == source
    copied = pickle.loads(pickle.dumps(document))
    assert copied.__getstate__() == source
    assert copied.root.name == document.root.name


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize(
    "query", ["b", "b/c", "//text()", "b/@x", "/", "."], ids=["elements", "nested", "text", "attribute", "doc", "root"]
)
def test_element_round_trip(protocol, query):
    document = parse(XML)
    nodes = document.xpath(query)
    assert nodes
    copied = pickle.loads(pickle.dumps(nodes, protocol))
    assert [describe(n) for n in copied] == [describe(n) for n in nodes]
    assert [n.__getstate__()[1] for n in copied] == [n.__getstate__()[1] for n in nodes]


def test_root_of_a_document_without_elements_round_trips():
    root = pickle.loads(pickle.dumps(parse("text only").root))
    assert describe(root) == ("", "", "", {})


def test_elements_pickled_together_share_one_document():
    document = parse(XML)
    elements = document.root.children + document.xpath("//text()")
    copied_document, *copied = pickle.loads(pickle.dumps([document, *elements]))
    assert all(e.__getstate__()[0] is copied_document for e in copied)
    # The memo also keeps the stream small: the source is written once.
    many = pickle.dumps(document.xpath("//node()") * 50)
    assert many.count(XML.encode()) == 1


def test_unpickled_element_keeps_its_document_alive():
    element = pickle.loads(pickle.dumps(parse(XML).root.children[1]))
    gc.collect()
    assert describe(element) == ("b", "<b>two</b>", "two", {})


def test_copy_shares_the_document_and_deepcopy_parses_again():
    document = parse(XML)
    element = document.root
    assert copy.copy(element).__getstate__()[0] is document
    deep = copy.deepcopy(element)
    assert deep.__getstate__()[0] is not document
    assert describe(deep) == describe(element)


class ForgedElement:
    """Pickles as an Element of `document` at `index`, as a damaged or hostile stream would."""

    def __init__(self, state):
        self.state = state

    def __reduce__(self):
        return (unpickle_element, (self.state,))


def unpickle_element(state):
    element = Element.__new__(Element)
    element.__setstate__(state)
    return element


@pytest.mark.parametrize(
    "index", [-1, 5, 6, 2**32 + 2, 2**70], ids=["negative", "node_count", "past_end", "u32_wrap", "huge"]
)
def test_index_outside_the_document_is_refused(index):
    document = parse("<r><a/><b/></r>")  # records 0 and 1, then r, a and b: 5 nodes
    forged = pickle.dumps(ForgedElement((document, index)))
    with pytest.raises(ValueError, match="out of range for a document of 5 nodes"):
        pickle.loads(forged)


@pytest.mark.parametrize(
    "state", [(None, 0), ("<r/>", 2), (parse("<r/>"),), (parse("<r/>"), 2, 3), (parse("<r/>"), "2")]
)
def test_malformed_element_state_is_refused(state):
    with pytest.raises(TypeError, match=r"Element state must be a \(Document, int\) pair"):
        unpickle_element(state)


def test_document_never_initialised_is_refused():
    # What Document.__new__ makes, and what a stream cut before the
    # document's state would leave: no node store to check the index against.
    with pytest.raises(TypeError, match="holds a Document that was never initialised"):
        unpickle_element((Document.__new__(Document), 0))


def test_last_node_is_in_range():
    document = parse("<r><a/><b/></r>")
    element = unpickle_element((document, 4))
    assert element.name == "b"


def summarize_in_child(document, elements):
    """Runs in the worker: reads what arrived and sends it all back."""
    return document, elements, document.to_xml(False), [e.name for e in elements]


def test_documents_and_elements_cross_process_pools():
    document = parse(XML)
    elements = document.xpath("//*")
    # spawn: a fresh interpreter with nothing inherited, so everything the
    # worker reads came through pickle.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=context) as pool:
        returned, returned_elements, xml_there, names_there = pool.submit(
            summarize_in_child, document, elements
        ).result(timeout=120)
    assert xml_there == returned.to_xml(False) == document.to_xml(False)
    assert names_there == [e.name for e in returned_elements] == [e.name for e in elements]
    assert [e.to_xml(False) for e in returned_elements] == [e.to_xml(False) for e in elements]
    assert all(e.__getstate__()[0] is returned for e in returned_elements)


DECODED_XML = "<r a='&lt;'>x &amp; y<![CDATA[<z>]]><b>&#233;</b></r>"


def unpickle_document(state):
    document = Document.__new__(Document)
    document.__setstate__(state)
    return document


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_decoded_document_keeps_the_option(protocol):
    document = parse(DECODED_XML, decode=True)
    assert document.__getstate__() == (DECODED_XML.encode(), {"decode": True})
    copied = pickle.loads(pickle.dumps(document, protocol))
    assert copied.__getstate__() == document.__getstate__()
    assert describe(copied.root) == describe(document.root) == (
        "r", "<r a=\"&lt;\">x &amp; y&lt;z&gt;<b>é</b></r>", "x & y<z>é", {"a": "<"}
    )
    element = pickle.loads(pickle.dumps(document.xpath("b")[0], protocol))
    assert element.text == "é"


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_converted_and_decoded_document_round_trips(protocol):
    # Converted from UTF-16 and decoded: the state holds the UTF-8 form and the
    # option, and neither the conversion nor the decoding happens twice.
    document = parse(DECODED_XML.encode("utf-16"), decode=True)
    assert document.__getstate__() == (DECODED_XML.encode(), {"decode": True})
    copied = pickle.loads(pickle.dumps(document, protocol))
    assert copied.__getstate__() == document.__getstate__()
    assert describe(copied.root) == describe(document.root) == describe(parse(DECODED_XML, decode=True).root)


@pytest.mark.parametrize(
    "state, text",
    [
        (b"<r>&amp;</r>", "&amp;"),
        ((b"<r>&amp;</r>", {}), "&amp;"),
        ((b"<r>&amp;</r>", {"decode": False}), "&amp;"),
        ((b"<r>&amp;</r>", {"decode": True}), "&"),
    ],
    ids=["bytes", "no options", "decode false", "decode true"],
)
def test_either_state_form_is_accepted(state, text):
    assert unpickle_document(state).root.text == text


@pytest.mark.parametrize(
    "state",
    [
        None, 3, "<r/>", bytearray(b"<r/>"), (b"<r/>",), (b"<r/>", {}, 1), ("<r/>", {}), (bytearray(b"<r/>"), {}),
        (b"<r/>", []),
    ],
    ids=["none", "int", "str", "bytearray", "one", "three", "str source", "bytearray source", "list options"],
)
def test_malformed_document_state_is_refused(state):
    with pytest.raises(TypeError, match=r"Document state must be bytes or a \(bytes, dict\) pair"):
        unpickle_document(state)


@pytest.mark.parametrize(
    "options", [{"decode": 1}, {"decode": None}, {"decod": True}, {1: True}], ids=["int", "none", "misspelt", "int key"]
)
def test_unknown_document_options_are_refused(options):
    with pytest.raises(TypeError, match="Document state holds an unknown option"):
        unpickle_document((b"<r/>", options))


SCOPED = "<r xmlns='urn:d' xmlns:p='urn:p'><s xmlns:q='urn:q'/></r>"


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_namespace_nodes_round_trip_as_element_and_prefix(protocol):
    document = parse(SCOPED)
    nodes = document.evaluate("//namespace::*")
    copied_document, *copied = pickle.loads(pickle.dumps([document, *nodes], protocol))
    assert copied == copied_document.evaluate("//namespace::*")
    s_index = document.evaluate("//namespace::q")[0].parent.__getstate__()[1]
    assert nodes[-1].__getstate__()[1:] == (s_index, "q")
    assert [(n.kind, n.name, n.value) for n in copied] == [(n.kind, n.name, n.value) for n in nodes]


@pytest.mark.parametrize(
    "state", [(2, "q"), (1, "xml"), (3, ""), (7, "q")], ids=["not_in_scope", "document_node", "attribute", "past_end"]
)
def test_namespace_state_that_names_no_node_is_refused(state):
    document = parse(SCOPED)  # records 0 and 1, then r, its two declarations, s and its declaration
    with pytest.raises(ValueError):
        unpickle_element((document, *state))
