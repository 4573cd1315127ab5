"""Handles as values: kind, value and parent of every node kind; equality, hashing and copies."""

import copy
import gc
import pickle
import sys
import weakref

import pytest

from _larkspin import Document, Element, XPath, parse

XML = "lead<r a='1'>t0<x id='1'>one</x><y id='2'><z/>two</y></r>tail"


@pytest.fixture(scope="module")
def doc():
    return parse(XML)


@pytest.mark.parametrize(
    "query, kind, value, parent_query",
    [
        ("/", "document", "leadt0onetwotail", None),  # the document node: its parent is the null handle
        ("/r", "element", "t0onetwo", "/"),  # the root element's parent is the document node
        ("/text()[1]", "text", "lead", "/"),  # so is top-level text's
        ("//x", "element", "one", "/r"),
        ("//x/text()", "text", "one", "//x"),
        ("//y/z", "element", "", "//y"),
        ("//x/@id", "attribute", "1", "//x"),  # an attribute's parent is its element
        ("/r/@a", "attribute", "1", "/r"),
    ],
)
def test_kind_value_and_parent(doc, query, kind, value, parent_query):
    (node,) = doc.xpath(query)
    assert (node.kind, node.value) == (kind, value)
    expected_parent = doc.xpath(parent_query)[0] if parent_query else None
    if expected_parent is None:
        assert (node.parent.kind, node.parent.name, node.parent.value) == ("", "", "")
    else:
        assert node.parent == expected_parent


def test_value_and_text_differ_only_for_attributes(doc):
    nodes = doc.xpath("//node()") + doc.xpath("//@*") + doc.xpath("/")
    assert {node.kind for node in nodes} == {"element", "text", "attribute", "document"}
    for node in nodes:
        if node.kind == "attribute":
            assert node.text == ""
            assert node.value == node.parent.attr(node.name) != ""
        else:
            assert node.value == node.text


def test_null_handle_has_empty_kind_value_and_itself_as_parent():
    root = parse("only text").root
    assert (root.kind, root.value, root.name) == ("", "", "")
    assert root.parent == root  # record 0's parent is record 0
    assert (root.parent.kind, root.parent.parent.kind) == ("", "")


def test_xpath_parent_of_an_attribute_stays_empty_while_parent_gives_its_element(doc):
    (attribute,) = doc.xpath("//x/@id")
    assert attribute.xpath("..") == []
    assert attribute.parent.name == "x"


def test_parent_walks_up_to_the_document_node(doc):
    (z,) = doc.xpath("//z")
    chain = []
    node = z
    while node.kind:
        chain.append(node.kind + ":" + node.name)
        node = node.parent
    assert chain == ["element:z", "element:y", "element:r", "document:"]


def test_same_node_twice_is_equal_and_hashes_alike(doc):
    first, second = doc.root, doc.root
    assert first is not second
    assert first == second and not first != second
    assert hash(first) == hash(second)
    assert doc.xpath("//x")[0] in doc.xpath("//*")
    assert len({*doc.xpath("//*"), *doc.xpath("//*"), *doc.root.children}) == len(doc.xpath("//*"))
    assert doc.xpath("//x")[0].parent == doc.root == doc.xpath("/r")[0]


def test_different_nodes_and_documents_differ(doc):
    x, y = doc.xpath("//x | //y")
    assert x != y and not x == y
    same_bytes = parse(XML)
    assert same_bytes.root != doc.root
    assert doc.xpath("//x/text()")[0] != doc.xpath("//x")[0]


@pytest.mark.parametrize("other", [None, 1, "r", ("doc", 2)])
def test_comparison_with_other_types_is_false(doc, other):
    assert doc.root != other
    assert not doc.root == other


def test_handles_do_not_order(doc):
    with pytest.raises(TypeError):
        doc.root < doc.root  # noqa: B015


def test_copy_shares_the_document_and_stays_equal(doc):
    assert copy.copy(doc.root) == doc.root
    assert hash(copy.copy(doc.root)) == hash(doc.root)


@pytest.mark.parametrize(
    "duplicate", [copy.deepcopy, lambda e: pickle.loads(pickle.dumps(e))], ids=["deepcopy", "pickle"]
)
def test_a_new_document_makes_an_unequal_handle(doc, duplicate):
    copied = duplicate(doc.root)
    assert copied != doc.root
    assert copied.to_xml() == doc.root.to_xml()
    # Handles unpickled together share their new document, and so compare.
    first, second = pickle.loads(pickle.dumps([doc.root, doc.root]))
    assert first == second


def test_setstate_on_a_live_handle_is_refused(doc):
    (x,) = doc.xpath("//x")
    before = hash(x)
    with pytest.raises(TypeError, match="already initialised"):
        x.__setstate__((doc, 2))
    assert hash(x) == before and x.name == "x"


@pytest.mark.parametrize("query", ["//z", "//x/text()", "//x/@id", "/"])
def test_a_handle_is_always_true(doc, query):
    (node,) = doc.xpath(query)
    assert len(node) == 0 or node.kind == "document"
    assert bool(node) is True
    assert bool(parse("").root) is True


def test_every_way_to_a_handle_holds_one_reference_to_the_document():
    document = parse(XML)
    baseline = sys.getrefcount(document)
    r = document.root
    makers = [
        lambda: [r.parent, r[0], r[-1]],
        lambda: r[0:2] + list(r) + list(r.iter()) + list(document.iter("x")),
        lambda: [r.find("x"), r.find(".//z")] + r.findall("*") + r.findall("y/z"),
        lambda: [copy.copy(r)],
    ]
    for make in makers:
        handles = make()
        assert sys.getrefcount(document) == baseline + 1 + len(handles)
        del handles
        gc.collect()
        assert sys.getrefcount(document) == baseline + 1
    iterator = r.iter()
    assert sys.getrefcount(document) == baseline + 2  # the iterator holds one too
    del iterator
    assert sys.getrefcount(document) == baseline + 1


def test_handles_and_documents_take_weak_references():
    document = parse("<a/>")
    root = document.root
    refs = [weakref.ref(document), weakref.ref(root)]
    assert [ref() for ref in refs] == [document, root]
    del document, root
    gc.collect()
    assert [ref() for ref in refs] == [None, None]


def test_undecodable_name_raises_every_time():
    root = parse(b"<\xff a='1'/>").root
    for _ in range(2):
        with pytest.raises(UnicodeDecodeError):
            root.name


def test_names_are_decoded_once_per_document():
    # The str of a name is kept by the document: every handle gives the same object.
    document = parse("<r><item k='1'/><item k='2'/></r>")
    first, second = document.root.children
    assert first.name is second.name
    assert next(iter(first.attrs)) is next(iter(second.attrs))


def test_types_keep_their_names_for_pickle_and_repr():
    assert (Document.__module__, Document.__qualname__) == ("_larkspin", "Document")
    assert (Element.__module__, Element.__qualname__) == ("_larkspin", "Element")


def test_names_past_the_cache_limit_still_read_right():
    count = 70_000  # past the 65 536 distinct names the document keeps decoded
    document = parse("<r>" + "".join(f"<n{i} a{i}='{i}'/>" for i in range(count)) + "</r>")
    for _ in range(2):
        assert [e.name for e in document.root] == [f"n{i}" for i in range(count)]
    assert document.root[-1].attrs == {f"a{count - 1}": str(count - 1)}


# --- namespace nodes, which only evaluate()'s namespace axis gives -----------

SCOPED = "<r xmlns='urn:d' xmlns:p='urn:p'><s xmlns:q='urn:q' k='1'><t/></s></r>"


def test_namespace_handle_members():
    """Named by the prefix, valued by the URI, parented by the element, and
    otherwise the empty handle: no children, attributes or text of its own."""
    doc = parse(SCOPED)
    s = doc.evaluate("//*[@k]")[0]
    q = s.evaluate("namespace::q")[0]
    assert (q.kind, q.name, q.value, q.text) == ("namespace", "q", "urn:q", "urn:q")
    assert q.parent == s
    assert repr(q) == "<Element namespace 'q': 'urn:q'>"
    assert (q.attrs, q.keys(), q.items(), q.children, len(q), list(q)) == ({}, [], [], [], 0, [])
    assert (q.get("k"), q.attr("k"), q.find("t"), q.findall("t"), list(q.iter())) == (None, "", None, [], [])
    with pytest.raises(IndexError):
        q[0]
    default = s.evaluate("namespace::*[name() = '']")[0]
    assert (default.name, default.value) == ("", "urn:d")
    # lxml's order: "xml", then the outer element's declarations, last written first.
    assert [node.name for node in s.evaluate("namespace::*")] == ["xml", "p", "", "q"]


def test_namespace_handle_is_a_context_and_a_variable():
    doc = parse(SCOPED)
    q = doc.evaluate("//namespace::q")
    assert [node.kind for node in q[0].evaluate("..")] == ["element"]
    assert q[0].evaluate("string()") == "urn:q"
    assert q[0].evaluate("count(ancestor::node())") == 3.0  # s, r and the document node
    # In a variable, with other nodes, in document order: the element, its namespace nodes, its attributes.
    s = doc.evaluate("//*[@k]")[0]
    mixed = doc.evaluate("$v", v=[s.evaluate("@k")[0], q[1], s, q[0]])
    assert [(node.kind, node.name) for node in mixed] == [
        ("element", "s"),
        ("namespace", "q"),
        ("attribute", "k"),
        ("namespace", "q"),
    ]


def test_namespace_handles_are_values():
    doc = parse(SCOPED)
    first, again = doc.evaluate("//namespace::p"), doc.evaluate("//namespace::p")
    assert first == again and [hash(n) for n in first] == [hash(n) for n in again]
    assert len(set(first)) == 3  # one p node on each of r, s and t
    assert first[0] != first[0].parent
    assert first[0] != parse(SCOPED).evaluate("//namespace::p")[0]


def test_the_tolerant_reading_gives_no_namespace_nodes():
    doc = parse(SCOPED)
    assert all(node.kind != "namespace" for node in doc.xpath("//node() | //@*"))
    assert doc.xpath_values("//@*") == ["urn:d", "urn:p", "urn:q", "1"]  # declarations are attributes to it


def test_a_standard_xpath_given_to_the_list_methods_gives_namespace_nodes():
    doc = parse(SCOPED)
    query = XPath("//*[@k]/namespace::*", standard=True)
    assert [node.name for node in doc.xpath(query)] == ["xml", "p", "", "q"]
    assert doc.xpath_values(query) == ["http://www.w3.org/XML/1998/namespace", "urn:p", "urn:d", "urn:q"]
    assert doc.xpath_string(query) == "http://www.w3.org/XML/1998/namespace"
