"""The ElementTree habits: iteration, len, indexing, get/keys/items, iter, find*, xpath_values, file inputs."""

import io
import pathlib
import xml.etree.ElementTree as ET

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from _larkspin import Document, parse

XML = (
    "<r a='1' b='2' a='3'>t0<x id='1'>one</x>t1<y id='2'><z/>two<x id='3'/></y>"
    "<x id='4'>four<w/></x></r>"
)


@pytest.fixture(scope="module")
def doc():
    return parse(XML)


def names(handles):
    return [h.name for h in handles]


def ids(handles):
    return [h.attr("id") or h.name for h in handles]


@pytest.mark.parametrize(
    "query, expected",
    [
        ("/r", ["x", "y", "x"]),  # text between the elements is skipped
        ("//y", ["z", "x"]),
        ("//z", []),
        ("/", ["r"]),  # the document node's children: the top-level elements
        ("//x[1]/text()", []),
        ("//@id", []),
    ],
)
def test_iteration_and_len_give_the_element_children(doc, query, expected):
    node = doc.xpath(query)[0]
    assert names(node) == expected == names(node.children)
    assert len(node) == len(expected)


def test_null_handle_is_an_empty_sequence():
    root = parse("text").root
    assert (list(root), len(root), list(root.iter())) == ([], 0, [])


@pytest.mark.parametrize(
    "key",
    [0, 1, 2, -1, -3, True, slice(None), slice(1, None), slice(None, None, -1), slice(0, 3, 2), slice(-2, None),
     slice(5, 10), slice(2, 0, -1)],
)
def test_indexing_as_a_list_has_it(doc, key):
    children = doc.root.children
    expected = children[key]
    got = doc.root[key]
    assert (ids(got) if isinstance(got, list) else ids([got])) == (
        ids(expected) if isinstance(expected, list) else ids([expected])
    )
    assert got == expected


@pytest.mark.parametrize("key, error", [(3, IndexError), (-4, IndexError), (2**80, IndexError), ("0", TypeError),
                                        (1.0, TypeError), (None, TypeError)])
def test_bad_index(doc, key, error):
    with pytest.raises(error):
        doc.root[key]


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda r: r.get("a"), "1"),  # the first value of a repeated name, as attr reads it
        (lambda r: r.get(b"b"), "2"),
        (lambda r: r.get("missing"), None),
        (lambda r: r.get("missing", "d"), "d"),
        (lambda r: r.get("missing", default=0), 0),
        (lambda r: r.get("a", None), "1"),
        (lambda r: r.keys(), ["a", "b"]),  # as attrs gives them: written order, each name once
        (lambda r: r.items(), [("a", "3"), ("b", "2")]),  # ... with a repeated name's last value
        (lambda r: r[0].keys(), ["id"]),
        (lambda r: r[0][0:0], []),
        (lambda r: r.xpath("//z")[0].items(), []),
        (lambda r: r.xpath("//x/text()")[0].get("id"), None),
    ],
)
def test_get_keys_items(doc, call, expected):
    assert call(doc.root) == expected


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.get(),
        lambda r: r.get("a", "b", "c"),
        lambda r: r.get(name="a"),  # the name is positional-only, as attr's
        lambda r: r.get("a", fallback=1),
        lambda r: r.get(1),
        lambda r: r.find(path="x"),
        lambda r: r.find(1),
        lambda r: r.findtext("x", None, None),
        lambda r: r.iter(tag=1),
        lambda r: r.iter("x", "y"),
        lambda r: r.xpath_values(query="x"),
    ],
)
def test_argument_errors_are_type_errors(doc, call):
    with pytest.raises(TypeError):
        call(doc.root)


@pytest.mark.parametrize(
    "start, tag, expected",
    [
        ("/r", None, ["r", "1", "2", "z", "3", "4", "w"]),  # the element itself first, document order
        ("/r", "*", ["r", "1", "2", "z", "3", "4", "w"]),
        ("/r", "x", ["1", "3", "4"]),
        ("/r", b"x", ["1", "3", "4"]),
        ("/r", "r", ["r"]),
        ("/r", "missing", []),
        ("//y", None, ["2", "z", "3"]),  # stops where y's next sibling begins
        ("//y/x", None, ["3"]),  # no next sibling: ends where its parent's sibling begins
        ("//x[@id='4']", None, ["4", "w"]),  # the last subtree runs to the end of the store
        ("//w", None, ["w"]),
        ("/", None, ["r", "1", "2", "z", "3", "4", "w"]),  # every element from the document node
        ("//x[1]/text()", None, []),  # nothing from a text node
        ("//x/@id", None, []),  # nor from an attribute
    ],
)
def test_iter(doc, start, tag, expected):
    node = doc.xpath(start)[0]
    assert ids(node.iter(tag)) == expected
    assert ids(node.iter(tag=tag)) == expected


def test_document_iter_includes_every_top_level_element():
    document = parse("<a><b/></a>text<c><b/></c>")
    assert names(document.iter()) == ["a", "b", "c", "b"]
    assert len(list(document.iter("b"))) == 2
    assert names(document.root.iter()) == ["a", "b"]  # the root element's own subtree only


def test_iterators_outlive_their_document_and_are_lazy():
    iterator = parse("<a><b/><c/></a>").root.iter()
    assert next(iterator).name == "a"
    assert names(iterator) == ["b", "c"]
    assert list(iterator) == []
    children = iter(parse("<a><b/><c/></a>").root)
    assert names(children) == ["b", "c"]


@pytest.mark.parametrize(
    "path, found",
    [
        ("x", ["1", "4"]),  # a plain child name: no query compiled
        ("y", ["2"]),
        ("z", []),  # not a child of r
        ("missing", []),
        ("*", ["1", "2", "4"]),  # anything else goes to the XPath engine
        (".//x", ["1", "4", "3"]),  # in the order the engine's steps give, as Element.xpath
        ("y/x", ["3"]),
        ("x[@id='4']", ["4"]),
        ("@id", []),  # attribute results are dropped: find* yields elements only
        ("text()", []),
        ("child::y", ["2"]),
        (b"x", ["1", "4"]),
    ],
)
def test_find_and_findall(doc, path, found):
    assert ids(doc.root.findall(path)) == found
    first = doc.root.find(path)
    assert (ids([first]) if first is not None else []) == found[:1]


@pytest.mark.parametrize(
    "args, expected",
    [
        (("x",), "one"),
        (("y",), "two"),  # the found element's text: all text below it
        (("y/x",), ""),  # found, but empty: "" rather than the default
        (("y/x", "d"), ""),
        (("missing",), None),
        (("missing", "d"), "d"),
        (("@id",), None),  # an attribute is not an element
    ],
)
def test_findtext(doc, args, expected):
    assert doc.root.findtext(*args) == expected


def test_findtext_default_by_keyword(doc):
    assert doc.root.findtext("missing", default="d") == "d"


def test_plain_names_written_in_any_utf8_letters():
    # The fast path matches names as the parser stores them; the XPath engine
    # reads ASCII names only, so find() is the way to reach such a child.
    root = parse("<r><é>1</é><ü:k>2</ü:k></r>").root
    assert names(root.findall("é")) == ["é"]
    assert root.findtext("ü:k") == "2"
    assert names(root.iter("é")) == ["é"]


@pytest.mark.parametrize(
    "query",
    ["//@id", "//x", "//text()", "/", "//x | //y", "r", "count(//x)", "//x/@id | //w", "//y/..", "//*[@id > 2]/@id"],
)
def test_document_xpath_values_are_the_values_of_xpath(doc, query):
    assert doc.xpath_values(query) == [node.value for node in doc.xpath(query)]


@pytest.mark.parametrize("query", ["x/@id", "*", ".//text()", "..", "", "x | y", "@*"])
def test_element_xpath_values_are_the_values_of_xpath(doc, query):
    assert doc.root.xpath_values(query) == [node.value for node in doc.root.xpath(query)]


def test_xpath_values_examples(doc):
    assert doc.xpath_values("//x/@id") == ["1", "4", "3"]  # the single path's own order
    assert doc.root.xpath_values("x") == ["one", "four"]
    with pytest.raises(UnicodeDecodeError):
        parse(b"<r a='\xff'/>").xpath_values("//@a")


class Reader:
    def __init__(self, content):
        self.content = content

    def read(self):
        if isinstance(self.content, Exception):
            raise self.content
        return self.content


@pytest.mark.parametrize("make", [parse, Document, lambda f: parse(xml=f)], ids=["parse", "Document", "keyword"])
@pytest.mark.parametrize(
    "source",
    [
        lambda: io.BytesIO(b"<a x='1'>t</a>"),
        lambda: io.StringIO("<a x='1'>t</a>"),
        lambda: Reader(bytearray(b"<a x='1'>t</a>")),
    ],
    ids=["BytesIO", "StringIO", "bytearray"],
)
def test_parse_reads_file_objects(make, source):
    root = make(source()).root
    assert (root.name, root.attrs, root.text) == ("a", {"x": "1"}, "t")


def test_parse_reads_an_open_file(tmp_path):
    path = tmp_path / "a.xml"
    path.write_bytes(b"<a><b/></a>")
    with open(path, "rb") as file:
        assert parse(file).element_count == 2


@pytest.mark.parametrize("content, error", [(3, TypeError), (None, TypeError), (OSError("disk"), OSError)])
def test_file_object_errors(content, error):
    with pytest.raises(error):
        parse(Reader(content))


# Random trees: iter, parent and the find fast path against what children
# and the XPath engine give.
NAMES = st.sampled_from(["a", "b", "c"])


def tree_xml(tree):
    name, children = tree
    return f"<{name}>t" + "".join(tree_xml(child) for child in children) + f"</{name}>"


TREES = st.recursive(
    st.tuples(NAMES, st.just([])), lambda inner: st.tuples(NAMES, st.lists(inner, max_size=4)), max_leaves=30
)


def walk(element, parent, seen):
    seen.append((element, parent))
    for child in element.children:
        walk(child, element, seen)
    return seen


@settings(max_examples=200, deadline=None)
@given(TREES, st.sampled_from([None, "a", "b"]))
def test_iter_parent_and_find_agree_with_children_and_xpath(tree, tag):
    document = parse(tree_xml(tree) + "<c/>")  # a second top-level element after the tree
    root = document.root
    pairs = walk(root, None, [])
    for element, parent in pairs:
        subtree = [e for e, _ in walk(element, None, [])]
        assert list(element.iter(tag)) == [e for e in subtree if tag is None or e.name == tag]
        if parent is not None:
            assert element.parent == parent
        for name in ("a", "b", "c"):
            by_xpath = element.xpath(name)
            assert element.findall(name) == by_xpath
            assert element.find(name) == (by_xpath[0] if by_xpath else None)
    assert root.parent == document.xpath("/")[0]
    everything = [e for e, _ in pairs] + [document.xpath("/*")[-1]]
    assert list(document.iter(tag)) == [e for e in everything if tag is None or e.name == tag]


def test_same_answers_as_elementtree_on_a_catalogue():
    path = pathlib.Path(__file__).resolve().parents[2] / "samples" / "catalog.xml"
    ours, theirs = parse(path.read_bytes()).root, ET.parse(path).getroot()
    assert [e.name for e in ours.iter()] == [e.tag for e in theirs.iter()]
    assert [e.get("id") for e in ours.iter("book")] == [e.get("id") for e in theirs.iter("book")]
    assert [e.findtext("title") for e in ours] == [e.findtext("title") for e in theirs]
    assert len(ours) == len(theirs) and ours[-1].get("id") == theirs[-1].get("id")
    assert [c.name for c in ours[0]] == [c.tag for c in theirs[0]]
