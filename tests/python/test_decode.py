"""decode=True: references and CDATA read as the characters they stand for,
seen by every reader of values; written back escaped, so that the output
reads back the same.
"""

from __future__ import annotations

import io

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from _larkspin import Document, parse, parse_file

CATALOG = """<?xml version="1.0"?>
<softwarelist name="demo">
  <software name="dnd" cloneof="">
    <description>Dungeons &amp; Dragons</description>
    <year>19&#56;&#x39;</year>
    <info name="usage" value="Needs &lt;RAM&gt; &amp; &quot;disk&quot;"/>
    <notes><![CDATA[Load with <enter> & wait]]> then <!-- ignored -->play</notes>
  </software>
  <software name="raw">
    <description>&unknown; &#0; &amp</description>
  </software>
</softwarelist>"""


@pytest.fixture(scope="module")
def catalog():
    return parse(CATALOG, decode=True)


@pytest.mark.parametrize(
    "query, expected",
    [
        ("//software[description='Dungeons & Dragons']/@name", "dnd"),
        ("//software[year=1989]/@name", "dnd"),
        ("//info/@value", 'Needs <RAM> & "disk"'),
        ("//info[@value='Needs <RAM> & \"disk\"']/@name", "usage"),
        ("//notes", "Load with <enter> & wait then play"),
        ("//software[string-length(description)=18]/@name", "dnd"),
        ("//software[contains(notes, '<enter> &')]/@name", "dnd"),
        ("//info[substring-before(@value, '&')='Needs <RAM> ']/@name", "usage"),
        ("//software[@name='raw']/description", "&unknown; &#0; &amp"),
        ("//software[starts-with(description, '&unknown;')]/@name", "raw"),
    ],
)
def test_xpath_sees_decoded_values(catalog, query, expected):
    assert catalog.xpath_string(query) == expected


def test_element_members_see_decoded_values(catalog):
    dnd = catalog.xpath("//software[@name='dnd']")[0]
    info = dnd.xpath("info")[0]
    assert info.attrs == {"name": "usage", "value": 'Needs <RAM> & "disk"'}
    assert info.attr("value") == 'Needs <RAM> & "disk"'
    notes = dnd.xpath("notes")[0]
    assert notes.text == notes.value == "Load with <enter> & wait then play"
    # The CDATA section, the text around it and the comment are one text node.
    assert [t.value for t in notes.xpath("text()")] == ["Load with <enter> & wait then play"]
    assert [a.value for a in info.xpath("@value")] == ['Needs <RAM> & "disk"']


def test_default_reading_is_unchanged():
    document = parse(CATALOG)
    assert document.xpath_string("//software[1]/description") == "Dungeons &amp; Dragons"
    assert document.xpath("//software[description='Dungeons & Dragons']") == []
    notes = document.xpath("//notes")[0]
    assert [t.text for t in notes.xpath("text()")] == [" then ", "play"]


def test_every_entry_point_takes_the_option(tmp_path):
    path = tmp_path / "doc.xml"
    path.write_bytes(b"<a t='&lt;'>&#x41;<![CDATA[&]]></a>")
    documents = [
        parse(path.read_bytes(), decode=True),
        parse(bytearray(path.read_bytes()), decode=True),
        Document(path.read_text(), decode=True),
        parse(io.BytesIO(path.read_bytes()), decode=True),
        Document(io.StringIO(path.read_text()), decode=True),
        parse_file(str(path), decode=True),
        parse_file(str(path).encode(), decode=True),
        parse_file(path, decode=True),
    ]
    for document in documents:
        assert (document.root.text, document.root.attrs) == ("A&", {"t": "<"})
    assert parse_file(str(path), decode=False).root.text == "&#x41;"


@pytest.mark.parametrize(
    "call",
    [lambda: parse("<a/>", True), lambda: Document("<a/>", True), lambda: parse_file("x.xml", True)],
    ids=["parse", "Document", "parse_file"],
)
def test_decode_is_keyword_only(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("make", [parse, Document], ids=["parse", "Document"])
def test_decode_that_is_not_a_bool_is_refused(make):
    with pytest.raises(TypeError, match="decode"):
        make("<a/>", decode="yes")


@pytest.mark.parametrize(
    "xml, expected",
    [
        ("<a>&lt;&gt;&amp;&apos;&quot;</a>", "<a>&lt;&gt;&amp;'\"</a>"),
        ("<a t='&lt;&gt;&amp;&apos;&quot;'/>", '<a t="&lt;&gt;&amp;\'&quot;"/>'),
        # No reference-like text passes through: each '&' is a character.
        ("<a t='&amp;amp;'>&amp;lt; &foo;</a>", '<a t="&amp;amp;">&amp;lt; &amp;foo;</a>'),
        ("<a>x<![CDATA[ <b/> ]]>y</a>", "<a>x &lt;b/&gt; y</a>"),
        ("<a>&#x1F600;</a>", "<a>\U0001F600</a>"),
        # White space that references wrote stays references: written as
        # it is, it would read back as a space (in values) or a line feed.
        ("<a t='&#9;&#10;&#13;'>&#13;\n</a>", '<a t="&#9;&#10;&#13;">&#13;\n</a>'),
        ("<a t='x\r\ny\tz'>\r\n</a>", '<a t="x y z">\n</a>'),
    ],
)
def test_to_xml_escapes_decoded_values(xml, expected):
    assert parse(xml, decode=True).root.to_xml(pretty=False) == expected


# ---------------------------------------------------------------------------
# Round trip over generated documents. The generator knows what each piece
# of source means, so the parse is checked against that, and the document
# written with to_xml(pretty=False) must read back the same. Text written as
# it is means what XML's line-end rule and, in values, attribute-value
# normalisation make of it, over the whole run of such text (a "\r" that
# ends one piece and a "\n" that starts the next are one line end); what
# references write is taken as it is.

NAMES = st.sampled_from(["a", "b", "c", "item", "x:y", "é"])
PLAIN = st.text(
    alphabet=st.characters(blacklist_categories=("Cs",), blacklist_characters="<&\x00", max_codepoint=0x1F700),
    max_size=6,
).map(lambda s: "".join(c for c in s if c == "\t" or c == "\n" or c == "\r" or ord(c) >= 0x20))
ALLOWED = st.one_of(
    st.sampled_from([0x9, 0xA, 0xD]),
    st.integers(0x20, 0xD7FF),
    st.integers(0xE000, 0xFFFD),
    st.integers(0x10000, 0x10FFFF),
)
NAMED = {"lt": "<", "gt": ">", "amp": "&", "apos": "'", "quot": '"'}


@st.composite
def value_piece(draw, quote=None):
    """(source, meaning) of one piece of text or attribute value."""
    kind = draw(st.sampled_from(["plain", "named", "decimal", "hex", "kept"]))
    if kind == "plain":
        text = draw(PLAIN)
        if quote:
            text = text.replace(quote, "")
        return text, Literal(text)
    if kind == "named":
        name = draw(st.sampled_from(sorted(NAMED)))
        return f"&{name};", NAMED[name]
    if kind in ("decimal", "hex"):
        code = draw(ALLOWED)
        zeros = "0" * draw(st.integers(0, 2))
        source = f"&#{zeros}{code};" if kind == "decimal" else f"&#x{zeros}{code:{draw(st.sampled_from('xX'))}};"
        return source, chr(code)
    # References that stay as written.
    kept = draw(st.sampled_from(["&nbsp;", "&#0;", "&#xD800;", "&#x110000;", "&#X41;", "&amp", "& ", "&#;", "&#xFFFE;"]))
    return kept, Literal(kept)


class Literal(str):
    """Text written as it is, which the line-end rule applies to."""


def meaning_of(pieces, in_value):
    """What a run of piece meanings reads as: each run of adjacent literal
    pieces with its line ends as line feeds, and in a value its tabs and
    line feeds as spaces."""
    out, literal = [], ""
    for piece in pieces + [""]:
        if isinstance(piece, Literal):
            literal += piece
            continue
        text = literal.replace("\r\n", "\n").replace("\r", "\n")
        out.append(text.replace("\t", " ").replace("\n", " ") if in_value else text)
        out.append(piece)
        literal = ""
    return "".join(out)


@st.composite
def attribute_value(draw):
    quote = draw(st.sampled_from(['"', "'"]))
    pieces = draw(st.lists(value_piece(quote), max_size=4))
    return quote, "".join(p[0] for p in pieces), meaning_of([p[1] for p in pieces], in_value=True)


@st.composite
def content_piece(draw):
    """(source, meaning) of a piece of element content that is not a tag."""
    kind = draw(st.sampled_from(["text", "text", "cdata", "comment", "pi"]))
    if kind == "text":
        return draw(value_piece())
    if kind == "cdata":
        text = draw(st.text(alphabet="ab<>&]; ", max_size=8)).replace("]]>", "]] >")
        return f"<![CDATA[{text}]]>", text
    if kind == "comment":
        return "<!-- " + draw(st.text(alphabet="ab<&> ", max_size=5)) + " -->", ""
    return "<?pi " + draw(st.text(alphabet="ab<&> ", max_size=5)) + "?>", ""


def element_strategy(depth):
    """(source, (name, attrs, texts, children)) of one element; texts are
    the element's text nodes, children its element children."""

    @st.composite
    def element(draw):
        name = draw(NAMES)
        attribute_names = draw(st.lists(st.sampled_from(["p", "q", "r:s", "t"]), unique=True, max_size=3))
        attrs = {}
        source = "<" + name
        for attribute in attribute_names:
            quote, written, meaning = draw(attribute_value())
            source += f" {attribute}={quote}{written}{quote}"
            attrs[attribute] = meaning
        source += ">"
        texts, children, run = [], [], []
        piece = content_piece() if depth == 0 else st.one_of(content_piece(), element_strategy(depth - 1))
        items = draw(st.lists(piece, max_size=5))
        for written, meaning in items:
            source += written
            if isinstance(meaning, tuple):  # an element ends the text run
                if meaning_of(run, in_value=False):
                    texts.append(meaning_of(run, in_value=False))
                run = []
                children.append(meaning)
            else:
                run.append(meaning)
        if meaning_of(run, in_value=False):
            texts.append(meaning_of(run, in_value=False))
        return source + f"</{name}>", (name, attrs, texts, children)

    return element()


def read_tree(element):
    return (
        element.name,
        element.attrs,
        [t.text for t in element.xpath("text()")],
        [read_tree(child) for child in element.children],
    )


def expected_tree(model):
    name, attrs, texts, children = model
    return name, attrs, texts, [expected_tree(child) for child in children]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(element_strategy(3))
def test_generated_documents_decode_and_read_back_the_same(generated):
    source, model = generated
    document = parse(source, decode=True)
    assert read_tree(document.root) == expected_tree(model)
    written = document.to_xml(pretty=False)
    again = parse(written, decode=True)
    assert read_tree(again.root) == read_tree(document.root)
    assert again.to_xml(pretty=False) == written
