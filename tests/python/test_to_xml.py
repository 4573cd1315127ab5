"""Document.to_xml and Element.to_xml: exact output, argument rules, and the
round-trip and idempotence properties over generated documents."""

from __future__ import annotations

import re
import string
from dataclasses import dataclass

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from _larkspin import parse

DECL = '<?xml version="1.0" encoding="UTF-8"?>'
SAMPLE = '<root><a x="1">hi</a><b/></root>'


# ---------------------------------------------------------------------------
# Examples


@pytest.mark.parametrize(
    "xml, pretty, expected",
    [
        (SAMPLE, False, DECL + SAMPLE),
        (SAMPLE, True, DECL + '\n<root>\n  <a x="1">hi</a>\n  <b/>\n</root>\n'),
        ("<a/><b/>", False, DECL + "<a/>"),
        ("", True, DECL + "\n"),
        ("", False, DECL),
        ("only text", True, DECL + "\n"),
        # Whitespace text kept by the parser stands beside the generated newlines.
        ("<r>\n  <a/>\n</r>", True, DECL + "\n<r>\n\n    <a/>\n\n</r>\n"),
        ("<p>Hello <b>world</b>!</p>", True, DECL + "\n<p>\nHello   <b>world</b>\n!</p>\n"),
        ("<p>Hello <b>world</b>!</p>", False, DECL + "<p>Hello <b>world</b>!</p>"),
        ("<a><b><c/></b></a>", True, DECL + "\n<a>\n  <b>\n    <c/>\n  </b>\n</a>\n"),
        ("<t>1 > 0</t>", False, DECL + "<t>1 &gt; 0</t>"),
        ("<t v='1 > 0'/>", False, DECL + '<t v="1 > 0"/>'),
        ("<t x='say \"hi\"'/>", False, DECL + '<t x="say &quot;hi&quot;"/>'),
        ('<t x="it\'s"/>', False, DECL + '<t x="it&apos;s"/>'),
        ('<e a="1"></e>', False, DECL + '<e a="1"/>'),
        ("<e flag/>", False, DECL + '<e flag=""/>'),
        # References are written as they stand, not escaped a second time.
        ("<a t='&amp;&lt;&#38;&#x26;&foo;'>x &amp; y &#60;</a>", False,
         DECL + '<a t="&amp;&lt;&#38;&#x26;&foo;">x &amp; y &#60;</a>'),
        # Bare ampersands and near-references are escaped.
        ("<a t='a & b'>&amp &#x; &#X41; &1;</a>", False,
         DECL + '<a t="a &amp; b">&amp;amp &amp;#x; &amp;#X41; &amp;1;</a>'),
        ("<é à='€'>😀</é>", False, DECL + '<é à="€">😀</é>'),
    ],
)
def test_document_to_xml(xml, pretty, expected):
    assert parse(xml).to_xml(pretty) == expected


@pytest.mark.parametrize(
    "pick, pretty, expected",
    [
        (lambda d: d.root, True, '<root>\n  <a x="1">hi</a>\n  <b/>\n</root>\n'),
        (lambda d: d.root, False, SAMPLE),
        (lambda d: d.root.children[0], False, '<a x="1">hi</a>'),
        # The handle's node starts at depth 0, without leading indentation.
        (lambda d: d.root.children[0], True, '<a x="1">hi</a>\n'),
        (lambda d: d.root.children[1], True, "<b/>\n"),
    ],
)
def test_element_to_xml(pick, pretty, expected):
    assert pick(parse(SAMPLE)).to_xml(pretty) == expected


@pytest.mark.parametrize(
    "query, expected",
    [
        ("text()", "1 &lt; 2 &gt; 1"),  # escaped text, never a newline
        ("@x", ""),
        ("/", ""),  # the document node
    ],
)
@pytest.mark.parametrize("pretty", [True, False])
def test_nodes_other_than_elements(query, expected, pretty):
    doc = parse("<a x='1'>1 &lt; 2 > 1</a>")
    [node] = doc.xpath(query) if query == "/" else doc.root.xpath(query)
    assert node.to_xml(pretty) == expected


def test_root_of_an_empty_document_writes_nothing():
    assert parse("").root.to_xml() == ""
    assert parse("text").root.to_xml(False) == ""


@pytest.mark.parametrize(
    "call",
    [
        lambda x: x.to_xml(),
        lambda x: x.to_xml(True),
        lambda x: x.to_xml(pretty=True),
        lambda x: x.to_xml(1),
        lambda x: x.to_xml(2.5),
    ],
)
@pytest.mark.parametrize("target", [lambda d: d, lambda d: d.root])
def test_pretty_is_the_default_and_numbers_count_by_truth(call, target):
    subject = target(parse(SAMPLE))
    assert call(subject) == subject.to_xml(True) != subject.to_xml(False)


@pytest.mark.parametrize("falsy", [False, None, 0, 0.0])
@pytest.mark.parametrize("target", [lambda d: d, lambda d: d.root])
def test_none_and_zero_mean_compact(falsy, target):
    subject = target(parse(SAMPLE))
    assert subject.to_xml(falsy) == subject.to_xml(pretty=falsy) == subject.to_xml(False)


@pytest.mark.parametrize("bad", ["yes", "", [], b"1", object()])
@pytest.mark.parametrize("target", [lambda d: d, lambda d: d.root])
def test_pretty_of_another_type_is_type_error(bad, target):
    with pytest.raises(TypeError):
        target(parse(SAMPLE)).to_xml(bad)


def test_unknown_keyword_is_type_error():
    with pytest.raises(TypeError):
        parse(SAMPLE).to_xml(indent=True)


@pytest.mark.parametrize("xml", [b"<a>\xff</a>", b"<a k='\xfe'/>", b"<\xff/>"])
def test_non_utf8_output_raises_unicode_decode_error(xml):
    doc = parse(xml)
    with pytest.raises(UnicodeDecodeError):
        doc.to_xml()
    with pytest.raises(UnicodeDecodeError):
        doc.root.to_xml(False)


def test_texts_and_values_longer_than_65535_bytes_are_written_whole():
    text, value = "t" * 70_000 + "&", "é" * 50_000
    doc = parse(f"<a v='{value}'>{text}</a>")
    assert doc.to_xml(False) == DECL + f'<a v="{value}">{text[:-1]}&amp;</a>'


def test_nesting_past_the_parsers_limit_is_written_as_parsed():
    # 255 elements can be open; deeper start tags became childless siblings.
    doc = parse("<e>" * 300 + "</e>" * 300)
    expected = "<e>" * 255 + "<e/>" * 45 + "</e>" * 255
    assert doc.to_xml(False) == DECL + expected
    assert parse(doc.to_xml(False)).to_xml(False) == DECL + expected


def test_handle_keeps_its_document_alive_for_to_xml():
    assert parse("<a><b/></a>").root.children[0].to_xml(False) == "<b/>"


# ---------------------------------------------------------------------------
# Reading references: the five predefined entities and character references,
# in one left-to-right pass (so "&amp;lt;" reads as "&lt;", not "<").

_READ = re.compile(r"&(amp|lt|gt|quot|apos);|&#([0-9]+);|&#x([0-9A-Fa-f]+);")
_PREDEFINED = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}


def _read_reference(match: re.Match) -> str:
    if match[1]:
        return _PREDEFINED[match[1]]
    code = int(match[2]) if match[2] else int(match[3], 16)
    # A reference to no character stays as written on both sides.
    return chr(code) if code <= 0x10FFFF else match[0]


def read_references(s: str) -> str:
    return _READ.sub(_read_reference, s)


def _merge_texts(children):
    """Adjacent text nodes as one text: the parser splits text at markup it
    drops, and the written form has nothing left between the pieces."""
    merged = []
    for child in children:
        if isinstance(child, str) and merged and isinstance(merged[-1], str):
            merged[-1] += child
        else:
            merged.append(child)
    return merged


def shape(element):
    """The subtree below a handle: name, attribute names in order (duplicates
    included), attribute values as attrs and attr give them, and the children
    in order, each text node's references read on its own."""
    attrs = element.attrs
    return (
        element.name,
        [a.name for a in element.xpath("@*")],
        [(k, read_references(v)) for k, v in attrs.items()],
        [read_references(element.attr(k)) for k in attrs],
        _merge_texts([shape(c) if c.name else read_references(c.text) for c in element.xpath("node()")]),
    )


# ---------------------------------------------------------------------------
# Generated documents with a known tree.
#
# A model element is rendered as input with varied surface syntax (quotes,
# whitespace, empty-element forms, markup the parser drops between texts), so
# the tree the parser builds is the model's. Names are drawn from the
# parser's name bytes: an ASCII letter, '_', ':' or any non-ASCII character
# to start (every byte of a multi-byte UTF-8 character is a name byte), then
# also '-', '.' and digits. Text never holds '<', which would start markup.


@dataclass(frozen=True)
class Attr:
    name: str
    value: str
    quote: str  # '"' or "'"; "" writes the attribute bare (no value)
    before: str  # whitespace before the name


@dataclass(frozen=True)
class Elem:
    name: str
    attrs: tuple
    children: tuple  # Elem, or str for a text node
    closing: str  # how a childless element ends: "/>", "></name>" or "></other>"
    dropped: str  # markup the parser drops, written between adjacent texts


_non_ascii = st.characters(min_codepoint=0x80, blacklist_categories=("Cs",))
_name_start = st.one_of(st.sampled_from(string.ascii_letters + "_:"), _non_ascii)
_name_char = st.one_of(_name_start, st.sampled_from("-.0123456789"))
names = st.builds(lambda first, rest: first + "".join(rest), _name_start, st.lists(_name_char, max_size=5))

# Pieces that stress escaping: references, near-references, bare '&', quotes.
_tricky = st.sampled_from(
    ["&", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#60;", "&#x3C;", "&#X3C;", "&#;", "&#x;",
     "&foo;", "&é;", "&a b;", "&amp", "&#12a;", ">", '"', "'", "]]>", ";", "#", "\n", "\t", " ", "\r\n"]
)


def _text_without(excluded: str):
    piece = st.one_of(_tricky, st.characters(blacklist_characters=excluded, blacklist_categories=("Cs",)))
    return st.lists(piece, min_size=1, max_size=8).map("".join).filter(lambda s: not any(c in s for c in excluded))


texts = _text_without("<")
_dropped = st.sampled_from(["<!-- c -->", "<!---->", "<?pi x?>", "<![CDATA[<z>]]>", "<!X>", "< no>", "<1>"])
_space = st.sampled_from([" ", "  ", "\n", "\t", "\r\n "])


@st.composite
def attrs(draw):
    quote = draw(st.sampled_from(['"', "'", ""]))
    value = "" if quote == "" else draw(st.one_of(st.just(""), _text_without(quote)))
    return Attr(draw(names), value, quote, draw(_space))


def _elements(children):
    @st.composite
    def element(draw):
        name = draw(names)
        closing = draw(st.sampled_from(["/>", "></" + name + ">", "></x>"]))
        return Elem(name, tuple(draw(st.lists(attrs(), max_size=3))), tuple(draw(children)), closing, draw(_dropped))

    return element()


models = st.recursive(
    _elements(st.just([])),
    lambda inner: _elements(st.lists(st.one_of(inner, texts), max_size=4)),
    max_leaves=12,
)


def render(e: Elem) -> str:
    out = ["<", e.name]
    for a in e.attrs:
        out += [a.before, a.name]
        if a.quote:
            out += ["=", a.quote, a.value, a.quote]
    if not e.children:
        return "".join(out + [e.closing])
    out.append(">")
    previous = None
    for c in e.children:
        if isinstance(c, str) and isinstance(previous, str):
            out.append(e.dropped)  # two text nodes, not one
        out.append(render(c) if isinstance(c, Elem) else c)
        previous = c
    out += ["</", e.name, ">"]
    return "".join(out)


# The writing rules over a known tree, as the reference for the output.
_REFERENCE = r"&(?:[A-Za-z_:\u0080-\U0010FFFF][-.0-9A-Za-z_:\u0080-\U0010FFFF]*|#[0-9]+|#x[0-9A-Fa-f]+);"
_TEXT_SPECIAL = re.compile(_REFERENCE + r"|[<>&]")
_ATTRIBUTE_SPECIAL = re.compile(_REFERENCE + r"|[<&\"']")
_ENTITY = {"<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;", "'": "&apos;"}


def _escape(pattern, s):
    return pattern.sub(lambda m: m[0] if len(m[0]) > 1 else _ENTITY[m[0]], s)


def expected_xml(e: Elem, pretty: bool, depth: int = 0) -> str:
    indent, newline = ("  " * depth, "\n") if pretty else ("", "")
    start = indent + "<" + e.name + "".join(f' {a.name}="{_escape(_ATTRIBUTE_SPECIAL, a.value)}"' for a in e.attrs)
    if not e.children:
        return start + "/>" + newline
    if any(isinstance(c, Elem) for c in e.children):
        content = "".join(
            expected_xml(c, pretty, depth + 1) if isinstance(c, Elem) else _escape(_TEXT_SPECIAL, c) for c in e.children
        )
        return start + ">" + newline + content + indent + "</" + e.name + ">" + newline
    return start + ">" + "".join(_escape(_TEXT_SPECIAL, c) for c in e.children) + "</" + e.name + ">" + newline


def model_shape(e: Elem):
    merged: dict[str, str] = {}
    first: dict[str, str] = {}
    for a in e.attrs:
        merged[a.name] = read_references(a.value)
        first.setdefault(a.name, read_references(a.value))
    return (
        e.name,
        [a.name for a in e.attrs],
        list(merged.items()),
        list(first.values()),
        _merge_texts([model_shape(c) if isinstance(c, Elem) else read_references(c) for c in e.children]),
    )


PROPERTY_SETTINGS = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@PROPERTY_SETTINGS
@given(models)
def test_generated_documents_are_written_by_the_rules(model):
    doc = parse(render(model))
    assert doc.to_xml(False) == DECL + expected_xml(model, False)
    assert doc.to_xml(True) == DECL + "\n" + expected_xml(model, True)
    assert doc.root.to_xml(True) == expected_xml(model, True)


@PROPERTY_SETTINGS
@given(models)
def test_generated_documents_survive_a_round_trip(model):
    doc = parse(render(model))
    assert shape(doc.root) == model_shape(model)
    assert shape(parse(doc.to_xml(False)).root) == model_shape(model)


# ---------------------------------------------------------------------------
# Any UTF-8 input: markup-heavy text, and damaged renderings of models.

_markup_bits = st.sampled_from(
    ["<", ">", "/", "!", "?", "-", "[", "]", '"', "'", "=", "&", ";", "#", "x", " ", "\n", "a", "b", ":", "é",
     "<a", "</a>", "<b/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE", "&amp;", "&#60;"]
)
_markup_text = st.lists(st.one_of(_markup_bits, st.characters(blacklist_categories=("Cs",))), max_size=40).map("".join)


@st.composite
def _damaged(draw):
    source = render(draw(models))
    cut = draw(st.integers(0, len(source)))
    return source[:cut] + draw(_markup_text) + source[cut + draw(st.integers(0, 5)) :]


any_input = st.one_of(_markup_text, _damaged())


@PROPERTY_SETTINGS
@given(any_input)
def test_writing_is_idempotent(xml):
    doc = parse(xml)
    written = doc.to_xml(False)
    reparsed = parse(written)
    assert reparsed.to_xml(False) == written
    # Compact output keeps everything pretty-printing looks at.
    assert reparsed.to_xml(True) == doc.to_xml(True)


@PROPERTY_SETTINGS
@given(any_input)
def test_any_document_survives_a_round_trip(xml):
    # Only the root element is written (top-level text and later top-level
    # elements are left out), so only the root's subtree can come back.
    doc = parse(xml)
    again = parse(doc.to_xml(False))
    assert shape(again.root) == shape(doc.root)
