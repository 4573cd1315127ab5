"""larkspin.XPath: a query compiled once, accepted wherever a query string is."""

import copy
import inspect
import os
import pickle
import sys
import weakref

import pytest

from _larkspin import XPath, XPathError, parse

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


# The text a query method reads is a str's UTF-8 form, so a str without one
# is refused here as it is there; the namespaces are checked before anything
# is compiled.
@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, TypeError, "missing required argument 'query'"),
        (("a", True), {}, TypeError, "at most 1 positional argument"),
        (("a",), {"strict": True}, TypeError, "'strict' is an invalid keyword argument"),
        (("a\udc80",), {}, TypeError, "^XPath\\(\\): query must be a str with a UTF-8 form"),
        ((bytearray(b"a"),), {}, TypeError, "^XPath\\(\\): query must be str, not bytearray$"),
        (("a",), {"standard": "yes"}, TypeError, "^XPath\\(\\): standard must be a bool, not str$"),
        (("a",), {"namespaces": {}}, TypeError, "namespaces= needs standard=True"),
        (("a",), {"standard": True, "namespaces": [("p", "urn:p")]}, TypeError, "must be a dict .* not list$"),
        (("a",), {"standard": True, "namespaces": {"p": b"urn:p"}}, TypeError, "a URI must be a str, not bytes$"),
        (("a",), {"standard": True, "namespaces": {1: "urn:p"}}, TypeError, "a prefix must be a str or None, not int$"),
        (("a",), {"standard": True, "namespaces": {"p": "urn:\udc80"}}, TypeError, "a URI must be a str with a UTF-8"),
        (("a",), {"standard": True, "namespaces": {"\udc80": "urn:p"}}, TypeError, "a prefix must be a str with"),
        (("//p:a",), {"standard": True, "namespaces": {"q": "urn:q"}}, XPathError, "undeclared namespace prefix 'p'"),
    ],
)
def test_constructor_refusals(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        XPath(*args, **kwargs)


@pytest.mark.parametrize("standard, reading", [(None, False), (0, False), (1, True), (True, True)])
def test_standard_takes_what_a_bool_argument_takes(standard, reading):
    assert XPath("a", standard=standard).standard is reading


def test_no_object_without_its_query():
    # The query is compiled when the object is made, so there is no empty
    # XPath for a query method to meet, and calling __init__ again changes
    # nothing (its hash must not move).
    with pytest.raises(TypeError, match="missing required argument 'query'"):
        XPath.__new__(XPath)
    made = XPath.__new__(XPath, "b/c/text()")
    assert DOC.xpath_values(made) == ["3", "n/a"]
    made.__init__("a")
    assert made.query == "b/c/text()" and inspect.signature(XPath).parameters["standard"].default is False


# Written by the pybind11 class this type replaced: a pool's workers built
# from another checkout must still read what this one sends, and back.
@pytest.mark.parametrize(
    "data, expected",
    [
        (b"c_larkspin\nXPath\np0\n(V//a\np1\ntp2\nRp3\n.", XPath("//a")),
        (
            b"cfunctools\npartial\np0\n(c_larkspin\nXPath\np1\ntp2\nRp3\n(g1\n(t(dp4\nVstandard\np5\nI01\nsVnamespaces"
            b"\np6\n(dp7\nVp\np8\nVurn:p\np9\nsV\np10\nVurn:d\np11\nssNtp12\nb(V//p:a\np13\ntp14\nRp15\n.",
            XPath("//p:a", standard=True, namespaces={"p": "urn:p", "": "urn:d"}),
        ),
    ],
)
def test_reads_pickles_of_earlier_builds(data, expected):
    restored = pickle.loads(data)
    assert restored == expected and restored.namespaces == expected.namespaces
    assert pickle.loads(pickle.dumps(expected, 0)) == expected


def test_every_path_gives_back_its_references():
    # Made at run time, so that their counts are their own.
    query = "".join(["//p:", "a"])
    uri = "".join(["urn:", "p"])
    namespaces = {"p": uri}
    arguments = [query, uri, namespaces]
    before = [sys.getrefcount(a) for a in arguments]
    for _ in range(50):
        compiled = XPath(query, standard=True, namespaces=namespaces)
        alive = weakref.ref(compiled)
        DOC.xpath(compiled), DOC.xpath_values(compiled), DOC.xpath_string(compiled), DOC.evaluate(compiled)
        hash(compiled), repr(compiled), str(compiled), compiled.namespaces, compiled == XPath(query)
        pickle.loads(pickle.dumps(compiled))
        del compiled
        assert alive() is None
        for kwargs, error in [
            ({"namespaces": namespaces}, TypeError),
            ({"standard": "yes", "namespaces": namespaces}, TypeError),
            ({"standard": True, "namespaces": {"p": uri, 1: uri}}, TypeError),
            ({"standard": True, "namespaces": {"q": uri}}, XPathError),
        ]:
            with pytest.raises(error):
                XPath(query, **kwargs)
    del kwargs  # the last case's dict holds `uri`
    assert [sys.getrefcount(a) for a in arguments] == before


# A query of 20 kB: a compiled query leaked per call would show as
# megabytes of resident memory over the rounds.
LONG = "//item[@id = '" + "x" * 20000 + "']"


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_compiled_queries_are_freed():
    def one_round():
        for compiled in [XPath(LONG), XPath(LONG, standard=True, namespaces={"p": "urn:p"})]:
            DOC.xpath(compiled)
            pickle.loads(pickle.dumps(compiled))
        with pytest.raises(XPathError):
            XPath(LONG + "]", standard=True)

    def resident_bytes():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * 4096

    for _ in range(100):
        one_round()
    before = resident_bytes()
    for _ in range(1000):
        one_round()
    # Every round compiles five queries: leaking them would add 100 MB.
    # AddressSanitizer's quarantine grows resident memory whatever happens.
    if os.environ.get("LARKSPIN_SANITIZED") != "1":
        assert resident_bytes() - before < 8 * 1024 * 1024
