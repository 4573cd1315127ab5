"""Documents and element handles as Python sees them."""

import gc

import pytest

import _larkspin
from _larkspin import Document, Element, parse


def test_module_docstring():
    assert _larkspin.__doc__ == "Larkspin: High-performance XML parser for Python"
    assert parse.__doc__.splitlines()[-1] == "Parse an XML string into a Document."


@pytest.mark.parametrize("xml", ["<a x='1'>t</a>", b"<a x='1'>t</a>", bytearray(b"<a x='1'>t</a>")])
def test_str_bytes_and_bytearray_give_the_same_document(xml):
    root = parse(xml).root
    assert (root.name, root.attrs, root.text) == ("a", {"x": "1"}, "t")


@pytest.mark.parametrize("make", [lambda: parse(xml="<a/>"), lambda: Document(xml="<a/>"), lambda: Document("<a/>")])
def test_constructor_and_parse_take_xml_by_position_or_keyword(make):
    assert make().root.name == "a"


@pytest.mark.parametrize("bad", [1, None, 2.5, ["<a/>"], "\ud800"])
def test_unconvertible_argument_is_type_error(bad):
    with pytest.raises(TypeError):
        parse(bad)


def test_element_has_no_constructor():
    with pytest.raises(TypeError):
        Element()


@pytest.mark.parametrize(
    "xml, element_count, root_name",
    [
        ("", 0, ""),
        ("hello", 0, ""),
        ("<a><b/><c><d/></c></a>", 4, "a"),
        ("<a/><b/>", 2, "a"),
        ("<a x='1'>t</a>", 1, "a"),
        ("\n<!-- c --><r/>", 1, "r"),
    ],
)
def test_element_count_and_root(xml, element_count, root_name):
    doc = parse(xml)
    assert doc.element_count == element_count
    assert doc.root.name == root_name


def test_root_of_a_document_without_elements_is_the_null_record():
    root = parse("text only").root
    assert (root.name, root.text, root.attrs, root.children, root.attr("x")) == ("", "", {}, [], "")
    assert repr(root) == "<Element ''>"


def test_members_of_an_element():
    root = parse("<a x='1' y='2'>t<b/>u<c/></a>").root
    assert list(root.attrs.items()) == [("x", "1"), ("y", "2")]
    assert [c.name for c in root.children] == ["b", "c"]
    assert root.text == "tu"
    assert repr(root) == "<Element 'a'>"


@pytest.mark.parametrize(
    "xml, query, expected",
    [
        ("<a k='1' k='2'/>", "k", "1"),  # attr takes the first of duplicates
        ("<a k=''/>", "k", ""),
        ("<a k=''/>", "missing", ""),
        ("<a t='x &amp; y'/>", "t", "x &amp; y"),  # references come back as written
        ("<a ID='1'/>", "id", ""),  # exact bytes, case-sensitive
        ("<a p:x='1'/>", "p:x", "1"),
        ("<a x='1'/>", b"x", "1"),
    ],
)
def test_attr(xml, query, expected):
    assert parse(xml).root.attr(query) == expected


def test_attrs_keeps_first_position_and_last_value_of_duplicates():
    assert list(parse("<a k='1' j='0' k='2'/>").root.attrs.items()) == [("k", "2"), ("j", "0")]


def test_prefixed_name_is_kept_whole():
    assert parse("<p:a/>").root.name == "p:a"


def test_attr_argument_is_positional_only():
    root = parse("<a x='1'/>").root
    with pytest.raises(TypeError):
        root.attr(name="x")


@pytest.mark.parametrize("target", ["root", "element_count"])
def test_document_properties_are_read_only(target):
    with pytest.raises(AttributeError):
        setattr(parse("<a/>"), target, None)


@pytest.mark.parametrize("target", ["name", "text", "attrs", "children", "undeclared"])
def test_element_has_no_writable_attributes(target):
    with pytest.raises(AttributeError):
        setattr(parse("<a/>").root, target, "x")


def test_non_utf8_bytes_parse_and_fail_only_when_read():
    doc = parse(b"<a k='\xff'>\xff</a>")
    assert doc.root.name == "a"
    with pytest.raises(UnicodeDecodeError):
        doc.root.text
    with pytest.raises(UnicodeDecodeError):
        doc.root.attrs
    with pytest.raises(UnicodeDecodeError):
        doc.root.attr("k")


def test_non_utf8_name_fails_in_repr():
    with pytest.raises(UnicodeDecodeError):
        repr(parse(b"<\xff/>").root)


def test_long_text_and_attribute_come_back_whole():
    text, value = "t" * 100_000, "é" * 50_000  # 100 000 bytes of two-byte characters
    root = parse(f"<a v='{value}'>{text}</a>").root
    assert root.text == text
    assert root.attr("v") == value
    assert root.attrs["v"] == value


def test_handle_outlives_its_document():
    root = parse("<a><b x='1'>t</b></a>").root
    gc.collect()
    assert root.name == "a"
    child = root.children[0]
    del root
    gc.collect()
    assert (child.name, child.attrs, child.text) == ("b", {"x": "1"}, "t")


def test_short_input_names_survive_the_constructor():
    # A short input fits inside the string object itself; names must point
    # at the document's own copy.
    names = [parse(f"<n{i}/>").root.name for i in range(100)]
    assert names == [f"n{i}" for i in range(100)]


def test_deep_nesting_stays_within_the_open_element_limit():
    doc = parse("<e>" * 300 + "x")
    depth, node = 0, doc.root
    while node.children:
        node = node.children[0]
        depth += 1
    # 255 levels can be open; start tags beyond that become childless elements.
    assert depth == 255
    assert doc.element_count == 300


@pytest.mark.parametrize(
    "use",
    [
        lambda d: d.root,
        lambda d: d.element_count,
        lambda d: d.to_xml(),
        lambda d: d.xpath("a"),
        lambda d: d.xpath_string("a"),
        lambda d: d.xpath_values("a"),
        lambda d: d.iter(),
        lambda d: d.__getstate__(),
        lambda d: d.__reduce__(),
    ],
)
def test_document_made_without_constructor_is_refused(use):
    with pytest.raises(TypeError, match="never initialised"):
        use(Document.__new__(Document))


@pytest.mark.parametrize(
    "use",
    [
        lambda e: e.name,
        lambda e: e.text,
        lambda e: e.attrs,
        lambda e: e.children,
        lambda e: e.attr("x"),
        lambda e: e.xpath("a"),
        lambda e: e.to_xml(),
        repr,
        lambda e: e.__getstate__(),
        lambda e: e.__reduce__(),
        lambda e: e.kind,
        lambda e: e.value,
        lambda e: e.parent,
        len,
        iter,
        hash,
        lambda e: e == e,
        lambda e: e[0],
        lambda e: e.get("x"),
        lambda e: e.keys(),
        lambda e: e.items(),
        lambda e: e.iter(),
        lambda e: e.find("a"),
        lambda e: e.findall("a"),
        lambda e: e.findtext("a"),
        lambda e: e.xpath_values("a"),
    ],
)
def test_element_made_without_constructor_is_refused(use):
    with pytest.raises(TypeError, match="never initialised"):
        use(Element.__new__(Element))


@pytest.mark.parametrize("make", [lambda: parse("<a/>"), lambda: parse("<a/>").root], ids=["Document", "Element"])
def test_instantiating_a_base_class_is_harmless(make):
    # The classes once derived from pybind11's shared base, whose constructor,
    # called directly, let a C++ exception escape and ended the interpreter.
    for base in type(make()).__mro__[1:]:
        try:
            made = base()
        except TypeError:
            continue
        assert type(made) is base
        assert not isinstance(made, (Document, Element))


@pytest.mark.parametrize("cls", [Document, Element])
def test_classes_cannot_be_subclassed(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize(
    "initialise", [lambda d: d.__init__("<b/>"), lambda d: d.__setstate__(b"<b/>")], ids=["__init__", "__setstate__"]
)
def test_initialised_document_refuses_a_second_initialisation(initialise):
    # A second parse would free the node store under the handles already made.
    doc = parse("<a><c/></a>")
    child = doc.root.children[0]
    with pytest.raises(TypeError, match="already initialised"):
        initialise(doc)
    assert (doc.root.name, child.name) == ("a", "c")


def test_document_made_with_new_can_be_initialised_once():
    doc = Document.__new__(Document)
    doc.__init__(xml="<a/>")
    assert doc.root.name == "a"
