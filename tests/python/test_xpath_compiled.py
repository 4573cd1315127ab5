"""larkspin.XPath: a query compiled once, accepted wherever a query string is."""

import copy
import pickle

import pytest

from _larkspin import XPath, parse

DOC = parse(
    "<r><a x='1'>one</a><b><a x='2'>two</a><c>3</c></b><b><c>n/a</c></b>"
    "<item id='i1' price='300'><name>x99</name><tags><tag/><tag/></tags></item></r>"
)

# Unions, whose members Element.xpath does not split ("a|b" ends at the "|"),
# blanks a union member is stripped of and a single path is not, paths inside
# predicates, functions of every kind, and queries that read nothing.
QUERIES = [
    "a",
    "//a",
    "a|b",
    "b | a",
    "|",
    "\na|b",
    "\na",
    "//b[c = 3]/a/@x",
    "//*[count(c) = 1][contains(., 'two')]",
    "//item[@price > 250]/name/text()",
    "//item[count(tags/tag) = 2]",
    "b[2]/preceding-sibling::*",
    "//a[last()]",
    "//a[string-length() = 3][name() = 'a'][not(frob())]",
    "count(//a)",
    "..",
    "/",
    "",
]


def results(document_or_element, query):
    """Everything the query methods give, as comparable values."""
    found = [(h.kind, h.name, h.value) for h in document_or_element.xpath(query)]
    values = document_or_element.xpath_values(query)
    string = document_or_element.xpath_string(query) if hasattr(document_or_element, "xpath_string") else None
    return found, values, string


@pytest.mark.parametrize("query", QUERIES)
def test_results_are_those_of_the_string(query):
    compiled = XPath(query)
    assert results(DOC, compiled) == results(DOC, query)
    for element in [DOC.root, *DOC.xpath("b")]:
        assert results(element, compiled) == results(element, query)


def test_one_object_serves_many_elements():
    price = XPath("c/text()")
    assert [b.xpath_values(price) for b in DOC.xpath("b")] == [["3"], ["n/a"]]


def test_text_repr_equality_and_hash():
    query = XPath("//a[@x='1']")
    assert query.query == str(query) == "//a[@x='1']"
    assert repr(query) == 'XPath("//a[@x=\'1\']")'
    assert query == XPath("//a[@x='1']") and query != XPath("//a") and query != "//a[@x='1']"
    assert len({query, XPath("//a[@x='1']"), XPath("//a")}) == 2


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickled_by_its_text(protocol):
    query = XPath("//b[c]/a | //item")
    restored = pickle.loads(pickle.dumps(query, protocol))
    assert restored == query and restored is not query
    assert results(DOC, restored) == results(DOC, "//b[c]/a | //item")
    assert copy.deepcopy(query) == query


def test_errors_are_those_of_the_string():
    with pytest.raises(ValueError, match="nested too deeply"):
        XPath("a[" + "(" * 1001 + "1" + ")" * 1001 + "]")
    strict = XPath("b[number() = 1]")
    with pytest.raises(ValueError, match="stod"):
        DOC.xpath(strict)


@pytest.mark.parametrize("argument", [b"a", 1, None])
def test_query_must_be_str(argument):
    with pytest.raises(TypeError):
        XPath(argument)


def test_methods_name_the_types_they_take():
    with pytest.raises(TypeError, match=r"^xpath\(\): the argument must be an XPath, or str"):
        DOC.root.xpath(1)


def test_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Mine", (XPath,), {})
