"""validate(): the well-formedness messages for unbalanced tags."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from _larkspin import validate


def test_docstring_and_signature():
    assert validate.__doc__.splitlines()[-1] == "Check well-formedness of an XML string."
    assert validate(xml="<a/>") == []


@pytest.mark.parametrize(
    "xml",
    [
        "",
        "<a><b></b></a>",
        "<a x='1'/><br/>",
        '<?xml version="1.0"?><a/>',
        "<!DOCTYPE a><a></a>",
        "<a><![CDATA[</b>]]></a>",
        "<a><!-- </b> --></a>",
        "<a><?pi </b>?></a>",
        "<a><?></a>",
        "<a ></a >",
        "<a\t></a\n>",
        "<a\x0b></a\x0c>",  # vertical tab and form feed count as whitespace here
        "<a t='x>y'></a>",
        "<é></é>",
        "plain text",
    ],
)
def test_balanced_documents_give_no_messages(xml):
    assert validate(xml) == []


@pytest.mark.parametrize(
    "xml, messages",
    [
        # mismatched
        ("<a><b></a>", ["Mismatched tags: expected </b>, got </a>", "Unclosed tag: <a>"]),
        ("<a></A>", ["Mismatched tags: expected </a>, got </A>"]),
        ("<a></", ["Mismatched tags: expected </a>, got </>"]),
        # unclosed, innermost first
        ("<a><b><c>", ["Unclosed tag: <c>", "Unclosed tag: <b>", "Unclosed tag: <a>"]),
        ("<a><b", ["Unclosed tag: <b>", "Unclosed tag: <a>"]),
        ("<é>", ["Unclosed tag: <é>"]),
        # stray end tags
        ("</x>", ["End tag </x> without matching start tag"]),
        ("<a/></a>", ["End tag </a> without matching start tag"]),
        ("<a href='x/y'></a>", ["End tag </a> without matching start tag"]),  # quotes are not recognised
        # every problem, in order
        (
            "<a></b></c><d>",
            ["Mismatched tags: expected </a>, got </b>", "End tag </c> without matching start tag", "Unclosed tag: <d>"],
        ),
        # a '<' before a space reads as a nameless tag up to the next '/'
        ("<r>1 < 2</r>", ["Unclosed tag: <r>"]),
        # comments, CDATA, processing instructions, declarations without an end
        ("<a><!-x></a>", ["Unclosed tag: <a>"]),
        ("<a><!-- x</a>", ["Unclosed tag: <a>"]),
        ("<a><![CDATA[x</a>", ["Unclosed tag: <a>"]),
        ("<a><?pi</a>", ["Unclosed tag: <a>"]),
        ("<!DOCTYPE a [<!ENTITY e 'v'> </b> ]><a></a>", ["End tag </b> without matching start tag"]),
    ],
)
def test_messages(xml, messages):
    assert validate(xml) == messages


@pytest.mark.parametrize("xml", ["<a><b></a>", b"<a><b></a>", bytearray(b"<a><b></a>")])
def test_str_bytes_and_bytearray(xml):
    assert validate(xml) == ["Mismatched tags: expected </b>, got </a>", "Unclosed tag: <a>"]


@pytest.mark.parametrize("bad", [None, 1, 2.5, ["<a/>"], memoryview(b"<a/>"), "\ud800"])
def test_other_argument_types_are_type_error(bad):
    with pytest.raises(TypeError):
        validate(bad)


def test_missing_or_misnamed_argument_is_type_error():
    with pytest.raises(TypeError):
        validate()
    with pytest.raises(TypeError):
        validate(text="<a/>")


@pytest.mark.parametrize("xml", [b"<\xff>", b"</\xfe>", b"<a></\xff>"])
def test_non_utf8_tag_names_raise_unicode_decode_error(xml):
    with pytest.raises(UnicodeDecodeError):
        validate(xml)


def test_non_utf8_bytes_outside_tag_names_are_fine():
    assert validate(b"<a k='\xff'>\xfe</a>") == []


def test_deep_nesting_and_long_documents():
    depth = 100_000
    assert validate("<e>" * depth + "</e>" * depth) == []
    assert validate("<e>" * depth) == ["Unclosed tag: <e>"] * depth


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(["<a>", "</a>", "<b>", "</b>", "<c/>", "x", "<!-- -->", "<?p?>"]), max_size=30))
def test_messages_match_a_simple_stack_model(pieces):
    # For tags with plain names and nothing tricky between them the checker's
    # reading is an ordinary stack of open names.
    expected, stack = [], []
    for piece in pieces:
        if piece in ("<a>", "<b>"):
            stack.append(piece[1])
        elif piece in ("</a>", "</b>"):
            name = piece[2]
            if not stack:
                expected.append(f"End tag </{name}> without matching start tag")
            else:
                if stack[-1] != name:
                    expected.append(f"Mismatched tags: expected </{stack[-1]}>, got </{name}>")
                stack.pop()
    expected += [f"Unclosed tag: <{name}>" for name in reversed(stack)]
    assert validate("".join(pieces)) == expected
