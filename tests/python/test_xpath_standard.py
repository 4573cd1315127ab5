"""The standard reading from Python: evaluate()'s results, context, namespaces and
variables, XPath(standard=True), XPathError, the list and string methods with a
standard XPath, read_records' fields, and the command line's --standard."""

from __future__ import annotations

import math
import pickle
import subprocess
import sys

import pytest

import larkspin
from larkspin import XPath, XPathError, parse

SHELF = "<shelf><book id='1'><title>A</title><price>10</price><ref/></book><book id='2'><title>B</title><price>5</price></book></shelf>"


@pytest.mark.parametrize("query, expected", [
    ("count(//book)", 2.0),
    ("string(//book[2]/title)", "B"),
    ("sum(//price)", 15.0),
    ("boolean(//magazine)", False),
    ("//price > 8", True),
    ("1 div 0", math.inf),
    ("substring('héllo', 2, 2)", "él"),
])
def test_values_have_python_types(query, expected):
    value = parse(SHELF).evaluate(query)
    assert type(value) is type(expected) and value == expected


# A simple path beside a literal under "and" or "or" is a boolean of each,
# not a comparison of the path's strings with the literal.
@pytest.mark.parametrize("query, ids", [
    ("//book[ref or 'x']", ["1", "2"]),
    ("//book[ref and 'x']", ["1"]),
    ("//book['' or ref]", ["1"]),
    ("//book[ref or 0]", ["1"]),
    ("//book[title and 1]", ["1", "2"]),
    ("//book[ref = 'x' or title = 'B']", ["2"]),
])
def test_paths_beside_literals_in_and_or(query, ids):
    assert [book.get("id") for book in parse(SHELF).evaluate(query)] == ids


@pytest.mark.parametrize("xml, standard, tolerant", [
    # Text that is not white space, and elements after the first, stay
    # children of the root node, as Document.iter and the tolerant reading see them.
    ("x<a>1</a> <b>2</b>\n", ["text", "element", "element"], ["text", "element", "text", "element", "text"]),
    ("<a/>\n<b/>", ["element", "element"], ["element", "text", "element"]),
    ("\n<a/>\n", ["element"], ["text", "element", "text"]),
    ("text only", ["text"], ["text"]),
    ("\n \n", [], ["text"]),
])
def test_root_children_when_not_well_formed_at_the_top(xml, standard, tolerant):
    doc = parse(xml)
    assert [node.kind for node in doc.evaluate("/node()")] == standard
    assert [node.kind for node in doc.xpath("/node()")] == tolerant
    assert doc.evaluate("string(/)") == "".join(node.value for node in doc.evaluate("/node()"))


def test_a_handle_on_blank_text_is_still_a_context():
    blank = parse("<r/>\n").xpath("/text()")[0]
    assert [node.kind for node in blank.evaluate(".")] == ["text"]
    assert [node.kind for node in blank.evaluate("self::text()")] == ["text"]
    assert [node.kind for node in blank.evaluate("preceding-sibling::node()")] == ["element"]


def test_node_sets_are_handles_in_document_order_without_repeats():
    doc = parse(SHELF)
    titles = doc.evaluate("//title | //book/title | (//title)[2]")
    assert [t.value for t in titles] == ["A", "B"]
    assert doc.evaluate("//book/..") == [doc.root]
    assert [n.kind for n in doc.evaluate("/ | //@id[1]")] == ["document", "attribute", "attribute"]


def test_contexts():
    doc = parse(SHELF)
    assert doc.evaluate("shelf") == [doc.root]  # the document node's child
    assert doc.root.evaluate("shelf") == []
    book = doc.root.children[1]
    assert book.evaluate("position() + last()") == 2.0
    attribute = book.evaluate("@id")[0]
    assert attribute.evaluate("string(..//title)") == "B"
    text = doc.evaluate("//title/text()")[0]
    assert text.evaluate("name(..)") == "title"


def test_namespaces():
    doc = parse("<feed xmlns='urn:atom' xmlns:x='urn:x'><entry x:k='v'/><entry/><x:entry/></feed>")
    assert doc.evaluate("count(//entry)") == 0.0  # no namespace, as XPath 1.0 says
    assert doc.evaluate("count(//a:entry)", namespaces={"a": "urn:atom"}) == 2.0
    assert doc.evaluate("count(//entry)", namespaces={"": "urn:atom"}) == 2.0
    assert doc.evaluate("count(//entry)", namespaces={None: "urn:atom"}) == 2.0
    assert doc.evaluate("string(//@y:k)", namespaces={"y": "urn:x"}) == "v"
    assert doc.evaluate("count(//@*)") == 1.0  # declarations are no attributes
    with pytest.raises(XPathError, match="undeclared namespace prefix 'a'"):
        doc.evaluate("//a:entry")
    with pytest.raises(TypeError):
        doc.evaluate("1", namespaces={"a": 1})


def test_variables():
    doc = parse(SHELF)
    books = doc.evaluate("//book")
    assert doc.evaluate("$s", s="x") == "x"
    assert doc.evaluate("$n * 2", n=3) == 6.0
    assert doc.evaluate("$f + 0.5", f=1.5) == 2.0
    assert doc.evaluate("not($b)", b=True) is False
    assert doc.evaluate("$e/title", e=books[1])[0].value == "B"
    assert doc.evaluate("count($l | $l)", l=[books[1], books[0], books[1]]) == 2.0
    with pytest.raises(XPathError, match=r"unbound variable \$m") as caught:
        doc.evaluate("1 + $m")
    assert caught.value.offset == 4 and caught.value.query == "1 + $m"
    with pytest.raises(TypeError):
        doc.evaluate("$d", d={})
    with pytest.raises(TypeError, match=r"variable \$s must be a str with a UTF-8 form"):
        doc.evaluate("$s", s="\ud800")
    with pytest.raises(ValueError, match="another document"):
        doc.evaluate("$e", e=parse(SHELF).root)
    with pytest.raises(XPathError, match="a path step needs a node-set, but this gives a string"):
        doc.evaluate("$s/a", s="x")


@pytest.mark.parametrize("query, message, offset", [
    ("//book[@id = 1", "expected ']' to close the predicate opened at 6, found the end of the query", 14),
    ("count(1)", "the argument of count() needs a node-set, but this gives a number", 6),
    ("ends-with('a', 'b')", "unknown function ends-with()", 0),
    ("//é:a", "undeclared namespace prefix 'é'", 2),
    ("'é' + b ]", "unexpected ']' after the end of the expression", 9),
])
def test_errors_carry_query_and_byte_offset(query, message, offset):
    with pytest.raises(XPathError) as caught:
        parse(SHELF).evaluate(query)
    assert str(caught.value) == message and caught.value.offset == offset and caught.value.query == query
    assert isinstance(caught.value, ValueError)
    with pytest.raises(XPathError):
        XPath(query, standard=True)


def test_compiled_standard_queries():
    doc = parse(SHELF)
    query = XPath("//book[price > $least]/title", standard=True)
    assert [t.value for t in doc.evaluate(query, least=6)] == ["A"]
    titles = XPath("//title", standard=True)
    assert [t.value for t in doc.xpath(titles)] == ["A", "B"]
    assert doc.xpath_values(titles) == ["A", "B"]
    assert doc.xpath_string(XPath("count(//book)", standard=True)) == "2"
    assert doc.xpath_string(XPath("1 div 3", standard=True)) == "0.3333333333333333"
    assert doc.root.children[0].xpath_values(XPath("title", standard=True)) == ["A"]
    with pytest.raises(XPathError, match="needs a query that gives a node-set"):
        doc.xpath(XPath("count(//book)", standard=True))
    with pytest.raises(TypeError, match="namespaces were bound"):
        doc.evaluate(XPath("1", standard=True), namespaces={})
    with pytest.raises(TypeError, match="standard=True"):
        doc.evaluate(XPath("1"))
    with pytest.raises(TypeError):
        XPath("a", namespaces={"p": "urn:p"})


def test_compiled_equality_hash_and_pickle():
    bound = XPath("//p:a", standard=True, namespaces={"p": "urn:p", "": "urn:d"})
    same = XPath("//p:a", standard=True, namespaces={"": "urn:d", "p": "urn:p"})
    assert bound == same and hash(bound) == hash(same)
    assert bound != XPath("//p:a", standard=True, namespaces={"p": "urn:q"})
    assert XPath("//a", standard=True) != XPath("//a")
    assert bound.standard and not XPath("a").standard
    assert bound.namespaces == {"p": "urn:p", "": "urn:d"} and XPath("a").namespaces is None
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        restored = pickle.loads(pickle.dumps(bound, protocol))
        assert restored == bound and restored.namespaces == bound.namespaces
    assert repr(XPath("//a", standard=True)) == "XPath('//a', standard=True)"


def test_read_records_fields_take_standard_queries(tmp_path):
    path = tmp_path / "books.xml"
    path.write_text("<shelf><book><author>a</author><author>b</author></book><book><x:t xmlns:x='urn:x'>T</x:t>"
                    "</book></shelf>")
    fields = {"authors": XPath("count(author)", standard=True),
              "title": XPath("string(u:t)", standard=True, namespaces={"u": "urn:x"}),
              "first": "author"}
    rows = list(larkspin.read_records(str(path), "book", fields))
    assert rows == [{"authors": "2", "title": "", "first": "a"}, {"authors": "0", "title": "T", "first": ""}]


def cli(*arguments: str, stdin: str = "") -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "larkspin", "xpath", *arguments], input=stdin,
                          capture_output=True, text=True)


def test_command_line_standard():
    result = cli("--standard", "-", "count(//book)", stdin=SHELF)
    assert (result.returncode, result.stdout) == (0, "2\n")
    result = cli("-S", "-", "//book[@id = $i]/title", "--var", "i=2", stdin=SHELF)
    assert (result.returncode, result.stdout) == (0, "<title>B</title>\n")
    result = cli("-S", "-", "count(//n:e)", "--ns", "n=urn:n", stdin="<r xmlns='urn:n'><e/></r>")
    assert result.stdout == "1\n"
    result = cli("-S", "-", "count(//e)", "--ns", "=urn:n", stdin="<r xmlns='urn:n'><e/></r>")
    assert result.stdout == "1\n"
    result = cli("-S", "-", "boolean(//magazine)", stdin=SHELF)
    assert result.stdout == "false\n"
    result = cli("-S", "-", "//book[", stdin=SHELF)
    assert result.returncode == 2
    assert result.stderr == ("larkspin: expected an expression, found the end of the query\n"
                             "  //book[\n"
                             "         ^\n")


@pytest.mark.parametrize(
    "arguments, output",
    [
        (["-S", "-", "//comment()"], "<!-- first -->\n<!--c-->\n"),
        (["-S", "-", "string(//processing-instruction('render'))"], "fast\n"),
        (["-S", "--count", "-", "/node()"], "3\n"),
        (["-S", "-", "//book/node()[2]"], "<?render fast?>\n"),
        (["-S", "-", "string(//book)"], "A & B\n"),
        # The tolerant reading reads files as before: neither kind is there.
        (["-", "//comment()"], ""),
    ],
)
def test_command_line_standard_keeps_comments_and_instructions(arguments, output):
    xml = "<!-- first --><shelf><book>A &amp;<?render fast?> B<!--c--></book></shelf><?end?>"
    result = cli(*arguments, stdin=xml)
    assert (result.returncode, result.stdout) == (0 if output else 1, output)
