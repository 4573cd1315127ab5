"""XPath queries from Python: Document.xpath, Document.xpath_string and Element.xpath."""

import gc

import pytest

from _larkspin import parse

SMALL = "<r><a x='1'>one</a><b><a>two</a></b></r>"
LIST = "<r><b i='1'/><b i='2'/><c i='3'/><b i='4'/></r>"


def describe(handle):
    """An element (or attribute) as its name plus its attribute i ("b2"), the
    document node as "/", a text node as its quoted text."""
    if handle.name:
        return handle.name + handle.attr("i")
    return "/" if handle.children else repr(handle.text)


def selected(handles):
    return ",".join(describe(h) for h in handles)


@pytest.mark.parametrize(
    "xml, query, expected",
    [
        (SMALL, "a", "a"),
        (SMALL, "r", ""),
        (SMALL, "/r", "r"),
        (SMALL, "//a", "a,a"),
        (SMALL, ".", "r"),
        (SMALL, "", "r"),
        (SMALL, "/", "/"),
        (SMALL, "a|b", "a,b"),
        (SMALL, "b|a", "a,b"),
        (SMALL, "//text()", "'one','two'"),
        (SMALL, "count(//a)", ""),
        (LIST, "*/..", "r,r,r,r"),
        (LIST, "b[2]", "b2"),
        (LIST, "b[2.9]", "b2"),
        (LIST, "b[0]", ""),
        (LIST, "b[2][1]", "b2"),
        (LIST, "b[1][2]", ""),
        (LIST, "b[last()]", "b4"),
        (LIST, "b[3]/preceding-sibling::*", "b1,b2,c3"),
        (LIST, "b[3]/preceding-sibling::*[1]", "b1"),
        (LIST, "b[1]/following-sibling::*[1]", "b2"),
        (LIST, "b | b", "b1,b2,b4"),
        (LIST, "b[3]|", "b4"),
        ("<r><c i='1'/></r>", "//c/ancestor::*", "r"),
        ("<r><a><c i='1'/></a></r>", "//c/ancestor::*[1]", "a"),
        ("<r><b i='1'><x/><b i='2'/></b><b i='3'/></r>", ".//b", "b1,b3,b2"),
        ("<r><b><b><c i='1'/></b></b></r>", "//b//c", "c1,c1"),
        ("<r><x t='a|b' i='1'/><x t='c' i='2'/></r>", "x[@t='a|b']", "x1"),
    ],
)
def test_document_xpath(xml, query, expected):
    assert selected(parse(xml).xpath(query)) == expected


def test_attribute_nodes_are_handles():
    (x,) = parse(SMALL).xpath("//@x")
    assert (x.name, x.text, x.attrs, x.children) == ("x", "", {}, [])


def test_document_node_handle():
    (document_node,) = parse(SMALL).xpath("/")
    assert document_node.name == ""
    assert [child.name for child in document_node.children] == ["r"]


def test_document_without_elements():
    doc = parse("text")
    assert doc.xpath("a") == []
    (null_record,) = doc.xpath("")
    assert (null_record.name, null_record.text, null_record.children) == ("", "", [])
    assert [h.text for h in doc.xpath("/node()")] == ["text"]


def test_duplicates_are_distinct_handles_on_one_node():
    first, second = parse("<r><b><b><c/></b></b></r>").xpath("//b//c")
    assert first is not second
    assert first == second and first.name == "c"


@pytest.mark.parametrize(
    "query, expected",
    [
        ("//a", "one"),
        ("//a/@x", "1"),
        ("b", "two"),
        (".", "onetwo"),
        ("/", "onetwo"),
        ("zzz", ""),
        ("count(//a)", ""),
        ("b|a", "one"),
        ("//text()", "one"),
    ],
)
def test_document_xpath_string(query, expected):
    assert parse(SMALL).xpath_string(query) == expected


@pytest.mark.parametrize(
    "query, expected",
    [
        ("a", ["two"]),
        ("//a", ["two"]),
        ("/a", ["two"]),
        ("a|zzz", ["two"]),
        ("", ["two"]),
        ("..", ["onetwo"]),
        ("../a", ["one"]),
        ("a[/r/a]", ["two"]),
    ],
)
def test_element_xpath(query, expected):
    (b,) = parse(SMALL).xpath("b")
    assert [h.text for h in b.xpath(query)] == expected


def test_element_xpath_of_empty_query_is_the_element_itself():
    (b,) = parse(SMALL).xpath("b")
    (same,) = b.xpath("")
    assert same.name == "b" and same is not b and same == b


# The function library, seen through predicates: which of the items survive.
ITEMS = (
    "<r>"
    "<item i='1' k='alpha'><v>3</v><v>4</v><t> x  y </t></item>"
    "<item i='2' k='beta'><v>10</v><t>n/a</t></item>"
    "<item i='3' k=''><v>2.5</v><v>x</v></item>"
    "<item i='4'/>"
    "</r>"
)


@pytest.mark.parametrize(
    "predicate, expected",
    [
        ("@k", "item1,item2"),
        ("@k=''", "item3,item4"),
        ("not(@k)", "item3,item4"),
        ("@*", "item1,item2,item3,item4"),
        ("v > 5", "item2,item3"),  # item3's "x" is no number: "x" > "5" as text
        ("v = 4", "item1"),
        ("v != 3", "item1,item2,item3"),
        ("count(v) = 2", "item1,item3"),
        ("sum(v) > 6", "item1,item2"),
        ("sum(v) = 2.5", "item3"),
        ("contains(@k, 'ph')", "item1"),
        ("starts-with(@k, 'b')", "item2"),
        ("ends-with(@k, 'a')", "item1,item2"),
        ("string-length(@k) = 4", "item2"),
        ("normalize-space(t) = 'x y'", "item1"),
        ("translate(@k, 'abc', 'ABC') = 'BetA'", "item2"),
        ("substring(@k, 2, 3) = 'lph'", "item1"),
        ("substring-before(t, '/') = 'n'", "item2"),
        ("substring-after(t, '/') = 'a'", "item2"),
        ("concat(@i, @k) = '2beta'", "item2"),
        ("position() = last()", "item4"),
        ("position() mod 2 = 0", "item2,item4"),
        ("round(v) = 3", "item1,item3"),
        ("floor(v) = 2", "item3"),
        ("ceiling(v) = 3", "item1,item3"),
        ("number(v) = 3", "item1"),
        ("name() = 'item'", "item1,item2,item3,item4"),
        ("v[2]", "item1,item3"),
        ("1 div 0 > 1000", "item1,item2,item3,item4"),
        ("foo()", ""),
        ("''", ""),
    ],
)
def test_predicates(predicate, expected):
    assert selected(parse(ITEMS).xpath(f"item[{predicate}]")) == expected


@pytest.mark.parametrize(
    "xml, query, error",
    [
        ("<r><x>abc</x></r>", "x[number()]", ValueError),
        ("<r><x/></r>", "x[number() = 1]", ValueError),
        ("<r><x>1e999</x></r>", "x[number()]", IndexError),
        ("<r><x>abc</x></r>", "x[false() and number() > 0]", ValueError),
        ("<r><x>1</x><x>abc</x></r>", "x[number() = 1]", ValueError),
    ],
)
@pytest.mark.parametrize("method", ["xpath", "xpath_string", "element"])
def test_strict_number_errors_reach_python(xml, query, error, method):
    doc = parse(xml)
    run = {"xpath": doc.xpath, "xpath_string": doc.xpath_string, "element": doc.root.xpath}[method]
    with pytest.raises(error, match="^stod$"):
        run(query)
    # The document is unharmed and answers the next query.
    assert [h.name for h in doc.xpath("x")][:1] == ["x"]


def test_number_of_a_path_is_nan_not_an_error():
    assert parse("<r><x>abc</x></r>").xpath("x[number(.) = number(.)]") == []


@pytest.mark.parametrize("query", ["a", b"a", bytearray(b"a")])
def test_query_may_be_str_bytes_or_bytearray(query):
    doc = parse(SMALL)
    assert [h.text for h in doc.xpath(query)] == ["one"]
    assert doc.xpath_string(query) == "one"
    assert [h.text for h in doc.root.xpath(query)] == ["one"]


@pytest.mark.parametrize("method", ["xpath", "xpath_string"])
def test_query_is_positional_only(method):
    doc = parse(SMALL)
    with pytest.raises(TypeError):
        getattr(doc, method)(query="a")
    with pytest.raises(TypeError):
        getattr(doc, method)()
    with pytest.raises(TypeError):
        getattr(doc, method)(1)


def test_element_query_is_positional_only():
    root = parse(SMALL).root
    with pytest.raises(TypeError):
        root.xpath(query="a")
    with pytest.raises(TypeError):
        root.xpath(None)


def test_results_keep_their_document_alive():
    handles = parse(SMALL).xpath("//a")
    gc.collect()
    assert [h.text for h in handles] == ["one", "two"]
    assert [h.text for h in handles[1].xpath("..")] == ["two"]


def test_string_result_is_decoded_strictly():
    doc = parse(b"<r><a>\xff</a></r>")
    (a,) = doc.xpath("a")
    assert a.name == "a"
    with pytest.raises(UnicodeDecodeError):
        doc.xpath_string("a")


def test_non_ascii_names_and_values():
    doc = parse("<r><é k='ü'>ß</é></r>")
    assert [h.text for h in doc.xpath("*[@k='ü']")] == ["ß"]
    assert doc.xpath_string("//*[string-length(.) = 2]") == "ß"
