"""validate(): the well-formedness messages for unbalanced tags."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from _larkspin import validate


def test_docstring_and_signature():
    assert validate.__doc__.splitlines()[-1] == "Check well-formedness of an XML string."
    assert validate(xml="<a/>") == []
    assert validate(xml="<a/>", positions=True) == []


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
        # The internal subset is skipped whole, markup in its literals,
        # comments and processing instructions included.
        ("<!DOCTYPE a [<!ENTITY e 'v'> </b> ]><a></a>", []),
        ("<!DOCTYPE x [<!ENTITY lf '<x a=\"u\">&#xA;</x>'>]><x>&lf;</x>", []),
        ("<!DOCTYPE x [<!-- ]> </x> --><?p ]> ?><!ENTITY e \"]>'\">]><x></y>",
         ["Mismatched tags: expected </x>, got </y>"]),
    ],
)
def test_messages(xml, messages):
    assert validate(xml) == messages


@pytest.mark.parametrize(
    "xml, messages",
    [
        # a quote right after '=' (whitespace between allowed) opens a value
        # that hides '>' and '/' up to the same quote
        ("<r><a href='http://example.com/'>t</a></r>", []),
        ('<a href="x/y"></a>', []),
        ("<a t='/>' u=\"x>y\"><b/></a>", []),
        ("<a t = \"/\" u=\t'/' v=\x0b'/'></a>", []),
        ("<a t=\"it's/\" u='say \"/\"'></a>", []),
        # a value left open takes the rest: its tag stays open, the scan ends
        ('<a><b t="x></b></a>', ["Unclosed tag: <b>", "Unclosed tag: <a>"]),
        ("<a t=", ["Unclosed tag: <a>"]),
        # quotes elsewhere are plain bytes
        ('<a "/"></a>', ["End tag </a> without matching start tag"]),
        ('<a t=x"/"></a>', ["End tag </a> without matching start tag"]),
        ('<a>x="</a>', []),
        ('<a><!-- t=" --></a>', []),
    ],
)
def test_quoted_attribute_values(xml, messages):
    assert validate(xml) == messages


@pytest.mark.parametrize(
    "xml, found",
    [
        ("<a/>", []),
        ("</x>", [(1, 1, "End tag </x> without matching start tag")]),
        (
            "<r>\n  <a>\n  </b>\n",
            [(3, 3, "Mismatched tags: expected </a>, got </b>"), (1, 1, "Unclosed tag: <r>")],
        ),
        ("<a>\n<b>\n<c>", [(3, 1, "Unclosed tag: <c>"), (2, 1, "Unclosed tag: <b>"), (1, 1, "Unclosed tag: <a>")]),
        # columns count UTF-8 bytes; only a line feed ends a line
        ("<é>é</x>", [(1, 7, "Mismatched tags: expected </é>, got </x>")]),
        (b"<a>\r\n\r</x>", [(2, 2, "Mismatched tags: expected </a>, got </x>")]),
    ],
)
def test_positions(xml, found):
    assert validate(xml, positions=True) == found
    assert validate(xml) == [message for _, _, message in found]


@pytest.mark.parametrize("flag", [True, 1, 2.5])
def test_positions_takes_a_truth_value(flag):
    assert validate("<a>", positions=flag) == [(1, 1, "Unclosed tag: <a>")]


@pytest.mark.parametrize("flag", [False, None, 0])
def test_positions_off_gives_messages_alone(flag):
    assert validate("<a>", positions=flag) == ["Unclosed tag: <a>"]


def test_positions_is_keyword_only():
    with pytest.raises(TypeError):
        validate("<a>", True)
    with pytest.raises(TypeError):
        validate("<a>", positions="yes")


def test_positions_with_a_non_utf8_tag_name_raise_unicode_decode_error():
    with pytest.raises(UnicodeDecodeError):
        validate(b"<\xff>", positions=True)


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


# Pieces of the stack model: what each opens or closes. Quoted values with '>'
# and '/' must not change the reading; line feeds move the positions.
MODEL_PIECES = {
    "<a>": ("open", "a"),
    "<b>": ("open", "b"),
    "<a t='x/>y'>": ("open", "a"),
    '<b u = "/">': ("open", "b"),
    "</a>": ("close", "a"),
    "</b>": ("close", "b"),
    "<c/>": None,
    '<c v=">"/>': None,
    "x": None,
    "\n": None,
    "é\n\t": None,
    "<!-- -->": None,
    "<?p?>": None,
}


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(sorted(MODEL_PIECES)), max_size=30))
def test_messages_match_a_simple_stack_model(pieces):
    # For tags with plain names and nothing tricky between them the checker's
    # reading is an ordinary stack of open names.
    expected, stack = [], []
    offset = 0
    text = "".join(pieces).encode()
    for piece in pieces:
        action = MODEL_PIECES[piece]
        line = text.count(b"\n", 0, offset) + 1
        column = offset - (text.rfind(b"\n", 0, offset) + 1) + 1
        offset += len(piece.encode())
        if action is None:
            continue
        kind, name = action
        if kind == "open":
            stack.append((name, line, column))
        elif not stack:
            expected.append((line, column, f"End tag </{name}> without matching start tag"))
        else:
            if stack[-1][0] != name:
                expected.append((line, column, f"Mismatched tags: expected </{stack[-1][0]}>, got </{name}>"))
            stack.pop()
    expected += [(line, column, f"Unclosed tag: <{name}>") for name, line, column in reversed(stack)]
    assert validate(text, positions=True) == expected
