"""comments=True and processing_instructions=True: comments and processing
instructions kept as nodes, read through every member, both readings of XPath,
to_xml and pickling; off by default, where nothing changes."""

from __future__ import annotations

import io
import pickle

import pytest

from _larkspin import Document, XPath, iter_records, parse, parse_file

XML = "<?top t?><r><!--c1--><a>x<!--c2-->y</a><?pi one two?><?other?><b/>z</r><!--end-->"
KEEP = {"comments": True, "processing_instructions": True}


def node_view(node):
    return node.kind, node.name, node.value


def children(node):
    """Every child node, as both readings of XPath list them."""
    return [node_view(child) for child in node.xpath("node()")]


@pytest.fixture(params=[False, True], ids=["default", "decode"])
def decode(request):
    return request.param


@pytest.mark.parametrize(
    "keep, expected",
    [
        ({}, [("element", "a", "xy"), ("element", "b", ""), ("text", "", "z")]),
        (
            {"comments": True},
            [("comment", "", "c1"), ("element", "a", "xy"), ("element", "b", ""), ("text", "", "z")],
        ),
        (
            {"processing_instructions": True},
            [("element", "a", "xy"), ("processing-instruction", "pi", "one two"),
             ("processing-instruction", "other", ""), ("element", "b", ""), ("text", "", "z")],
        ),
    ],
    ids=["neither", "comments", "instructions"],
)
def test_each_option_keeps_its_kind(keep, expected, decode):
    assert children(parse(XML, decode=decode, **keep).root) == expected


def read_with_parse(xml, tmp_path, **options):
    return parse(xml, **options)


def read_with_document(xml, tmp_path, **options):
    return Document(xml, **options)


def read_with_parse_file(xml, tmp_path, **options):
    path = tmp_path / "doc.xml"
    path.write_text(xml, encoding="utf-8")
    return parse_file(path, **options)


def read_with_file_object(xml, tmp_path, **options):
    return parse(io.BytesIO(xml.encode()), **options)


def read_with_iter_records(xml, tmp_path, **options):
    (record,) = iter_records(io.BytesIO(xml.encode()), "r", **options)
    return record


@pytest.mark.parametrize(
    "read",
    [read_with_parse, read_with_document, read_with_parse_file, read_with_file_object, read_with_iter_records],
    ids=["parse", "Document", "parse_file", "file object", "iter_records"],
)
def test_every_entry_point_takes_the_options(read, tmp_path, decode):
    root = read(XML, tmp_path, decode=decode, **KEEP).root
    assert children(root) == [
        ("comment", "", "c1"), ("element", "a", "xy"), ("processing-instruction", "pi", "one two"),
        ("processing-instruction", "other", ""), ("element", "b", ""), ("text", "", "z"),
    ]
    assert children(root.find("a")) == [("text", "", "x"), ("comment", "", "c2"), ("text", "", "y")]
    # Off, as by default: the same as not asking.
    plain = read(XML, tmp_path, decode=decode, comments=False, processing_instructions=False)
    assert children(plain.root) == children(read(XML, tmp_path, decode=decode).root)


def test_top_level_nodes_are_the_document_nodes_children(decode):
    document = parse(XML, decode=decode, **KEEP)
    assert [node_view(n) for n in document.evaluate("/node()")] == [
        ("processing-instruction", "top", "t"), ("element", "r", "xyz"), ("comment", "", "end"),
    ]
    assert document.root.name == "r"


def test_element_members_list_elements_only(decode):
    root = parse(XML, decode=decode, **KEEP).root
    assert [e.name for e in root.children] == ["a", "b"]
    assert [e.name for e in root] == ["a", "b"]
    assert len(root) == 2 and root[1].name == "b" and [e.name for e in root[-2:]] == ["a", "b"]
    assert [e.name for e in root.iter()] == ["r", "a", "b"]
    assert root.text == "xyz"
    assert parse(XML, decode=decode, **KEEP).element_count == 3


def test_comment_and_instruction_handles(decode):
    document = parse(XML, decode=decode, **KEEP)
    comment = document.evaluate("//a/comment()")[0]
    instruction = document.evaluate("//processing-instruction('pi')")[0]
    assert (comment.text, comment.attrs, comment.children, len(comment)) == ("c2", {}, [], 0)
    assert comment.parent.name == "a" and instruction.parent.name == "r"
    assert (instruction.text, instruction.attrs) == ("one two", {})
    assert repr(instruction) == "<Element 'pi'>"
    assert list(comment.iter()) == [] and list(instruction.iter("pi")) == []
    assert comment.to_xml() == "<!--c2-->\n" and instruction.to_xml(False) == "<?pi one two?>"


@pytest.mark.parametrize(
    "xml, written",
    [
        ("<r>a<!-- c <&> -->b<?t d <&?></r>", "<r>a<!-- c <&> -->b<?t d <&?></r>"),
        ("<r><x/><!--c--><?t?></r>", "<r>\n  <x/>\n  <!--c-->\n  <?t?>\n</r>\n"),
        ("<r><?t \n d?></r>", "<r><?t d?></r>"),
    ],
    ids=["inline", "among elements", "data after white space"],
)
def test_to_xml_writes_them_back(xml, written):
    root = parse(xml, **KEEP).root
    assert root.to_xml(pretty="\n" in written) == written
    again = parse(root.to_xml(False), **KEEP).root
    assert children(again) == children(root)


def test_decoding_reads_their_line_ends_and_leaves_references():
    root = parse("<r><!--a\r\nb &amp;--><?t x\ry?></r>", decode=True, **KEEP).root
    assert [n.value for n in root.xpath("node()")] == ["a\nb &amp;", "x\ny"]
    root = parse("<r><!--a\r\nb--></r>", **KEEP).root
    assert root.xpath("comment()")[0].value == "a\r\nb"


def test_xml_declaration_and_nameless_instructions_make_no_node():
    document = parse('<?xml version="1.0"?><r><?XML x?><? x?><?xml-stylesheet href="s"?></r>', **KEEP)
    assert children(document.root) == [("processing-instruction", "xml-stylesheet", 'href="s"')]


@pytest.mark.parametrize(
    "query, tolerant, standard",
    [
        ("//comment()", ["end", "c1", "c2"], ["c1", "c2", "end"]),
        ("//processing-instruction()", ["t", "one two", ""], ["t", "one two", ""]),
        ("//processing-instruction('other')", [""], [""]),
        ("/r/a/node()", ["x", "c2", "y"], ["x", "c2", "y"]),
        ("/r/a/text()", ["x", "y"], ["x", "y"]),
    ],
)
def test_both_readings_of_xpath_see_them(query, tolerant, standard, decode):
    document = parse(XML, decode=decode, **KEEP)
    assert document.xpath_values(query) == tolerant
    assert [n.value for n in document.evaluate(query)] == standard
    assert document.xpath_values(XPath(query, standard=True)) == standard


@pytest.mark.parametrize(
    "query, value",
    [
        ("string(//comment()[. = 'c2'])", "c2"),
        ("name(//processing-instruction()[2])", "other"),
        ("count(//node())", 12.0),
        ("string(/r)", "xyz"),
        ("//a[comment() = 'c2']/text() = 'y'", True),
    ],
)
def test_standard_values(query, value):
    assert parse(XML, **KEEP).evaluate(query) == value


@pytest.mark.parametrize(
    "query, tolerant, standard",
    [
        ("//comment()", [], []),
        ("//processing-instruction()", [], []),
        ("processing-instruction()", [], []),
        ("/r/a/node()", ["x", "y"], ["x", "y"]),
        ("/r/node()", ["xy", "", "", "z"], ["xy", "", "", "z"]),
    ],
)
def test_without_the_options_neither_kind_is_there(query, tolerant, standard):
    # Elements named like the node tests are no comments or instructions; the
    # default reading keeps the text on either side of a skipped comment apart.
    document = parse(XML.replace("<b/>", "<processing-instruction/><comment/>"))
    assert document.xpath_values(query) == tolerant
    assert [n.value for n in document.evaluate(query)] == standard


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize(
    "keep, options",
    [
        ({"comments": True}, {"decode": False, "comments": True}),
        ({"processing_instructions": True}, {"decode": False, "processing_instructions": True}),
        (KEEP, {"decode": True, "comments": True, "processing_instructions": True}),
    ],
    ids=["comments", "instructions", "both, decoded"],
)
def test_pickling_carries_the_options(keep, options, protocol):
    document = parse(XML, decode=options["decode"], **keep)
    assert document.__getstate__() == (XML.encode(), options)
    copied = pickle.loads(pickle.dumps(document, protocol))
    assert copied.__getstate__() == document.__getstate__()
    assert children(copied.root) == children(document.root)
    node = document.root.xpath("node()")[0]
    assert node_view(pickle.loads(pickle.dumps(node, protocol))) == node_view(node)


def test_iter_records_pickles_with_its_options():
    (record,) = iter_records(io.BytesIO(b"<list><r><!--c--></r></list>"), "r", comments=True)
    state = record.__getstate__()
    assert state[1] == {"decode": False, "comments": True, "start_depth": 1}
    assert children(pickle.loads(pickle.dumps(record)).root) == [("comment", "", "c")]


@pytest.mark.parametrize("key", ["comments", "processing_instructions"])
def test_an_option_that_is_not_a_bool_is_refused(key):
    document = Document.__new__(Document)
    with pytest.raises(TypeError, match="unknown option"):
        document.__setstate__((b"<r/>", {key: 1}))
    with pytest.raises(TypeError, match=key):
        Document("<r/>", **{key: "yes"})
    with pytest.raises(TypeError):
        parse("<r/>", **{key: "yes"})


@pytest.mark.parametrize(
    "call",
    [lambda: parse("<a/>", False, True), lambda: Document("<a/>", False, True),
     lambda: parse_file("x.xml", False, True)],
    ids=["parse", "Document", "parse_file"],
)
def test_options_are_keyword_only(call):
    with pytest.raises(TypeError):
        call()
