"""Documents in encodings other than UTF-8: detected, converted to UTF-8 before the parse, or refused."""

import io
import pickle
import re

import pytest

from _larkspin import Document, parse, parse_file, validate

# Characters every encoding below can hold, in names, attribute values and text.
TEMPLATE = (
    '<?xml version="1.0" encoding="{}"?>\n'
    '<catalogue langue="français">\n'
    '  <livre id="b1" titre="Café crème">Über © ± &amp; ß</livre>\n'
    "  <année>déjà vu</année>\n"
    "</catalogue>\n"
)

BOMS = {
    "utf-16-le": b"\xff\xfe",
    "utf-16-be": b"\xfe\xff",
    "utf-32-le": b"\xff\xfe\x00\x00",
    "utf-32-be": b"\x00\x00\xfe\xff",
}

# (declared name, Python codec, byte-order mark written before it)
FORMS = {
    "utf8-no-declaration": (None, "utf-8", False),
    "utf8": ("UTF-8", "utf-8", False),
    "utf8-bom": ("UTF-8", "utf-8", True),
    "utf16le-bom": ("UTF-16", "utf-16-le", True),
    "utf16be-bom": ("UTF-16", "utf-16-be", True),
    "utf16le-no-bom": ("UTF-16", "utf-16-le", False),
    "utf16be-no-bom": ("UTF-16BE", "utf-16-be", False),
    "utf32le-bom": ("UTF-32", "utf-32-le", True),
    "utf32be-bom": ("UTF-32", "utf-32-be", True),
    "utf32le-no-bom": ("UTF-32", "utf-32-le", False),
    "utf32be-no-bom": ("UTF-32", "utf-32-be", False),
    "iso-8859-1": ("ISO-8859-1", "latin-1", False),
    "latin1-alias": ("latin1", "latin-1", False),
    "windows-1252": ("windows-1252", "cp1252", False),
    "cp1252-alias": ("CP1252", "cp1252", False),
    # Decoded by Python's codecs rather than the core.
    "iso-8859-15": ("ISO-8859-15", "iso8859-15", False),
    "ibm850": ("IBM850", "cp850", False),
}


def encoded(form):
    name, codec, with_bom = FORMS[form]
    text = TEMPLATE.format(name) if name else TEMPLATE.split("\n", 1)[1]
    bom = (BOMS.get(codec, b"\xef\xbb\xbf")) if with_bom else b""
    return bom + text.encode(codec)


def snapshot(document):
    """What a reader sees: every element's name, attributes and text, and the document as XML."""
    return [(e.name, e.attrs, e.text) for e in document.xpath("//*")], document.to_xml(False)


EXPECTED = snapshot(parse(TEMPLATE.split("\n", 1)[1]))


def from_file(tmp_path, data):
    path = tmp_path / "doc.xml"
    path.write_bytes(data)
    return parse_file(str(path))


def bytearray_parse(data):
    return parse(bytearray(data))


MAKERS = {
    "bytes": lambda tmp_path, data: parse(data),
    "bytearray": lambda tmp_path, data: bytearray_parse(data),
    "Document": lambda tmp_path, data: Document(data),
    "file": from_file,
    "file object": lambda tmp_path, data: parse(io.BytesIO(data)),
    "Document file object": lambda tmp_path, data: Document(io.BytesIO(data)),
}


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
@pytest.mark.parametrize("form", FORMS)
def test_every_encoding_gives_the_same_tree(tmp_path, form, make):
    assert EXPECTED[0][0] == ("catalogue", {"langue": "français"}, "\n  Über © ± &amp; ß\n  déjà vu\n")
    assert snapshot(make(tmp_path, encoded(form))) == EXPECTED


@pytest.mark.parametrize("form", FORMS)
def test_validate_reads_the_converted_form(form):
    data = encoded(form).replace("</année>".encode(FORMS[form][1]), b"")
    messages = validate(data)
    assert "Mismatched tags: expected </année>, got </catalogue>" in messages
    assert validate(bytearray(data)) == messages == validate(encoded("utf8").replace("</année>".encode(), b""))
    assert validate(io.BytesIO(data)) == messages


@pytest.mark.parametrize("codec", ["utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"])
def test_characters_beyond_the_basic_plane(codec):
    # Surrogate pairs in UTF-16, single units in UTF-32.
    data = BOMS[codec] + "<a b='😀'>𝄞x</a>".encode(codec)
    root = parse(data).root
    assert (root.attrs, root.text) == ({"b": "😀"}, "𝄞x")


@pytest.mark.parametrize(("name", "codec"), [("ISO-8859-1", "latin-1"), ("windows-1252", "cp1252")])
def test_single_byte_tables_match_pythons(name, codec):
    high = bytes(b for b in range(0x80, 0x100) if b not in (0x81, 0x8D, 0x8F, 0x90, 0x9D) or codec == "latin-1")
    data = f'<?xml version="1.0" encoding="{name}"?><a>'.encode() + high + b"</a>"
    assert parse(data).root.text == high.decode(codec)


def test_large_document_converted_with_the_lock_released():
    # Past the size at which the conversion runs without the interpreter lock.
    body = "".join(f"<e n='{i}'>é{i}</e>" for i in range(20000))
    document = parse(b"\xff\xfe" + f"<r>{body}</r>".encode("utf-16-le"))
    assert document.element_count == 20001
    assert document.xpath("e[@n='19999']")[0].text == "é19999"


def declaration(name):
    return f'<?xml version="1.0" encoding="{name}"?>'.encode()


UNDECODABLE = {
    "utf16le-odd-length": (BOMS["utf-16-le"] + "<a/>".encode("utf-16-le") + b"x", "UTF-16LE", 10),
    "utf16be-lone-high-surrogate": (BOMS["utf-16-be"] + "<a>".encode("utf-16-be") + b"\xd8\x00</a>", "UTF-16BE", 8),
    "utf16le-no-bom-lone-low": ('<?xml version="1.0"?><a>'.encode("utf-16-le") + b"\x00\xdc", "UTF-16LE", 48),
    "utf32le-above-u10ffff": (BOMS["utf-32-le"] + "<a>".encode("utf-32-le") + b"\x00\x00\x11\x00", "UTF-32LE", 16),
    "utf32be-cut-short": (BOMS["utf-32-be"] + "<a/>".encode("utf-32-be") + b"\x00\x00", "UTF-32BE", 20),
    "windows-1252-undefined": (declaration("windows-1252") + b"<a>\x80\x9d</a>", "'windows-1252'", 49),
    "shift-jis": (declaration("Shift_JIS") + b"<a>\x81</a>", "'Shift_JIS' (illegal multibyte sequence)", 45),
    "ascii-incompatible-codec": (declaration("utf-7") + b"<a>+\xff</a>", "'utf-7' (ill-formed sequence)", 41),
}


@pytest.mark.parametrize(("data", "encoding", "offset"), UNDECODABLE.values(), ids=UNDECODABLE.keys())
def test_bytes_that_do_not_decode_raise(tmp_path, data, encoding, offset):
    message = re.escape(f"document bytes at offset {offset} do not decode as {encoding}")
    for read in (parse, bytearray_parse, validate, lambda d: from_file(tmp_path, d)):
        with pytest.raises(ValueError, match=message):
            read(data)


UNKNOWN = {
    "unknown-name": (declaration("x-nonsense") + b"<a/>", "an unknown encoding 'x-nonsense' at byte offset 30"),
    "empty-name": (b"<?xml encoding=''?><a/>", "an unknown encoding '' at byte offset 16"),
    "not-a-name": (b"<?xml encoding='latin 1'?><a/>", "an unknown encoding 'latin 1' at byte offset 16"),
    "zero-byte": (b"<?xml encoding='utf\x008'?><a/>", r"an unknown encoding 'utf\x008' at byte offset 16"),
    "not-text": (b"<?xml encoding='base64'?><a/>", "'base64', which is not a text encoding"),
}


@pytest.mark.parametrize(("data", "message"), UNKNOWN.values(), ids=UNKNOWN.keys())
def test_unknown_encodings_raise(data, message):
    for read in (parse, validate):
        with pytest.raises(ValueError, match=re.escape("document declares " + message)):
            read(data)


def test_a_long_unknown_name_is_cut_in_the_message():
    with pytest.raises(ValueError, match=r"unknown encoding '(x){60}'\.\.\. at byte offset 16$"):
        parse(b"<?xml encoding='" + b"x" * 1000 + b"'?><a/>")


# Today's path, untouched: no conversion, and no error where there was none.
AS_GIVEN = {
    # A str is its own UTF-8: the declaration cannot describe it.
    "str-declaring-latin-1": ('<?xml version="1.0" encoding="ISO-8859-1"?><a>é</a>', "é"),
    "str-declaring-unknown": ('<?xml version="1.0" encoding="x-nonsense"?><a>é</a>', "é"),
    "str-declaring-utf-16": ('<?xml version="1.0" encoding="UTF-16"?><a>é</a>', "é"),
    "ascii-declared-bytes": (b'<?xml version="1.0" encoding="US-ASCII"?><a>\xc3\xa9</a>', "é"),
    "utf8-alias": (b"<?xml version='1.0' encoding='utf_8'?><a>\xc3\xa9</a>", "é"),
    # Bytes whose declaration reads as ASCII cannot be UTF-16: a mislabel.
    "bytes-mislabelled-utf-16": (b'<?xml version="1.0" encoding="UTF-16"?><a>\xc3\xa9</a>', "é"),
    # A UTF-8 byte-order mark settles the encoding, whatever the declaration says.
    "utf8-bom-over-declaration": (b'\xef\xbb\xbf<?xml version="1.0" encoding="latin-1"?><a>\xc3\xa9</a>', "é"),
    "utf8-bom-over-unknown-name": (b'\xef\xbb\xbf<?xml version="1.0" encoding="x-nonsense"?><a>\xc3\xa9</a>', "é"),
    "stylesheet-instruction": (b"<?xml-stylesheet encoding='latin-1'?><a>\xc3\xa9</a>", "é"),
    "declaration-not-first": (b" <?xml version='1.0' encoding='latin-1'?><a>\xc3\xa9</a>", "é"),
    "utf16-without-bom-or-declaration": ("<a/>".encode("utf-16-le"), ""),
}


@pytest.mark.parametrize(("xml", "text"), AS_GIVEN.values(), ids=AS_GIVEN.keys())
def test_documents_kept_as_given(xml, text):
    document = parse(xml)
    assert document.root.text == text
    source = xml.encode() if isinstance(xml, str) else xml
    assert document.__getstate__() == source


def test_utf8_bom_stays_a_top_level_text_node():
    for data in [b"\xef\xbb\xbf<a/>", b'\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?><a/>']:
        assert [n.text for n in parse(data).xpath("/text()")] == ["\ufeff"]
    # A UTF-16 mark is the encoding's, not text.
    assert parse(BOMS["utf-16-le"] + "<a/>".encode("utf-16-le")).xpath("/text()") == []


PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("form", ["utf16le-bom", "utf32be-no-bom", "iso-8859-1", "windows-1252", "ibm850"])
def test_converted_document_pickles_as_its_utf8_form(form, protocol):
    document = parse(encoded(form))
    utf8 = TEMPLATE.format(FORMS[form][0]).encode()
    assert document.__getstate__() == (utf8, {"decode": False})
    copied = pickle.loads(pickle.dumps(document, protocol))
    assert snapshot(copied) == EXPECTED
    assert copied.__getstate__() == (utf8, {"decode": False})


def test_converted_state_is_not_converted_again():
    # The UTF-8 form still declares ISO-8859-1; read as that, é would become Ã©.
    document = Document.__new__(Document)
    document.__setstate__((declaration("ISO-8859-1") + "<a>é</a>".encode(), {}))
    assert document.root.text == "é"


def test_raw_state_is_parsed_as_it_is():
    # A str declaring ISO-8859-1 pickles as its UTF-8 bytes, which must not be
    # read as ISO-8859-1 on the way back.
    document = parse('<?xml version="1.0" encoding="ISO-8859-1"?><a>é</a>')
    assert pickle.loads(pickle.dumps(document)).root.text == "é"

