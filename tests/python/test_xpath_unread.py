"""larkspin.xpath_unread: the parts of a query that Document.xpath would not read."""

import pytest

import larkspin

CATALOG = "<catalog><book id='b1'><year>1999</year></book><book id='b2'><year>2004</year></book></catalog>"


@pytest.mark.parametrize(
    "query, unread",
    [
        ("//book[year > 2000]/@id", []),
        ("", []),
        (" //book | //year ", []),
        ("(//book)[last()]/@id", [(0, "(//book)[last()]/@id")]),
        ("following::year[1]", [(0, "following::")]),
        ("count(//book)", [(5, "(//book)")]),
        ("//a[frob(1)]", [(4, "frob(1)")]),
        ("//a[@x=]", [(3, "[@x=]")]),
        ("//bogus::a", [(2, "bogus::")]),
        ("//book[year > 2000 year]", [(19, "year")]),
        ("//book | //year[node()] | x y", [(16, "node()"), (28, "y")]),
        ("//book[year/following::x]", [(12, "following::")]),
    ],
)
def test_reports_each_unread_part(query, unread):
    assert larkspin.xpath_unread(query) == unread


@pytest.mark.parametrize(
    "query, unread",
    [
        # Offsets count bytes of the UTF-8 form, not characters.
        ("//café(1)", [(7, "(1)")]),
        (b"//caf\xc3\xa9(1)", [(7, "(1)")]),
        (bytearray(b"a[frob()]"), [(2, "frob()")]),
    ],
)
def test_offsets_are_bytes_of_the_utf8_form(query, unread):
    assert larkspin.xpath_unread(query) == unread


def test_text_that_is_not_utf8_raises():
    with pytest.raises(UnicodeDecodeError):
        larkspin.xpath_unread(b"a/(\xff)")


def test_query_nested_too_deeply_raises_as_xpath_does():
    query = "a[" + "(" * 2000 + "]"
    with pytest.raises(ValueError, match="nested too deeply"):
        larkspin.xpath_unread(query)


@pytest.mark.parametrize(
    "query, same_as",
    [
        # What the report names is what the results leave out.
        ("(//book)[last()]/@id", ""),
        ("count(//book)", "count"),
        ("following::year[1]", "year[1]"),
        ("book[year > 2000 year]", "book[year > 2000]"),
        ("//book/@id | x y", "//book/@id | x"),
    ],
)
def test_results_stay_as_they_are(query, same_as):
    document = larkspin.parse(CATALOG)
    assert larkspin.xpath_unread(query)
    assert document.xpath(query) == document.xpath(same_as)


@pytest.mark.parametrize(
    "query, unread",
    [
        # Element.xpath reads one location path: a top-level "|" ends it.
        ("a|c", [(1, "|c")]),
        ("//book | //year", [(7, "| //year")]),
        ("book[@id='a|b']", []),
        ("/book", []),
        ("following::year[1] | x", [(0, "following::"), (19, "| x")]),
        ("book[frob()]|x", [(5, "frob()"), (12, "|x")]),
        ("", []),
    ],
)
def test_element_reports_what_element_xpath_leaves_out(query, unread):
    assert larkspin.xpath_unread(query, element=True) == unread


@pytest.mark.parametrize("query, same_as", [("book|x", "book"), ("book/year | book", "book/year")])
def test_element_results_leave_out_what_is_reported(query, same_as):
    catalog = larkspin.parse(CATALOG).root
    assert larkspin.xpath_unread(query, element=True)
    assert catalog.xpath(query) == catalog.xpath(same_as)
    # Document.xpath reads the whole union.
    assert larkspin.xpath_unread(query) == []
