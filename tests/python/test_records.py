"""Records streamed from inputs of any size: iter_records, scan_records, parse_record.

The reference is always the whole parse: each record document must serialize
exactly as the record's element does in a parse of the whole input.
"""

import gzip
import io
import os
import pickle
import resource

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _larkspin
import larkspin


class ShortReads:
    """A binary file object whose read() gives at most `size` bytes, as a pipe may."""

    def __init__(self, data, size):
        self.stream = io.BytesIO(data)
        self.size = size

    def read(self, n):
        return self.stream.read(min(n, self.size))


def whole_parse_records(xml, tag, decode=False):
    """The records as a whole parse sees them: elements named `tag` with no such ancestor."""
    document = larkspin.parse(xml, decode=decode)

    def inside_record(element):
        parent = element.parent
        while parent.kind == "element":
            if parent.name == tag:
                return True
            parent = parent.parent
        return False

    return [e.to_xml(False) for e in document.iter(tag) if not inside_record(e)]


def streamed_records(source, tag, decode=False):
    return [d.root.to_xml(False) for d in larkspin.iter_records(source, tag, decode=decode)]


def assert_streams_as_whole(xml, tag, chunk_sizes, decode=False):
    expected = whole_parse_records(xml, tag, decode)
    for size in chunk_sizes:
        assert streamed_records(ShortReads(xml, size), tag, decode) == expected, f"chunk size {size}"


# Each one hides or breaks the tag in a way the parser settles by its own rules.
CASES = {
    "nested records stay inside the outer one": b"<r><item><item>in</item></item><item/></r>",
    "comment": b"<r><!-- <item>no</item> --><item>yes</item></r>",
    "cdata": b"<r><![CDATA[<item>no</item>]]><item>yes</item></r>",
    "processing instruction": b"<r><?pi <item> ?><item>yes</item></r>",
    "doctype subset": b'<!DOCTYPE r [<!ENTITY e "<item>">]><r><item>yes</item></r>',
    "quoted values": b"<r><x a='<item>' b=\"a>b\"/><item c='</item>'>yes</item></r>",
    "end tags close by position": b"<r><item><b>x</r>y</b>z<item/></r>",
    "self-closing and slash": b"<r><item/><item x='1' /y<item></r>",
    "record at top level": b"<item>1</item> text <item>2</item>",
    "prefix of the name": b"<r><itemx/><ite/><item/></r>",
    "truncated last record": b"<r><item>1</item><item><b>cut",
    "truncated start tag": b"<r><item>1</item><item a='cut",
    "truncated end tag": b"<r><item>1</item></ite",
    "unterminated comment inside": b"<r><item>1<!-- never ends </item><item>",
    "depth limit": b"<a>" * 254 + b"<item><item>deep</item>x</item>" + b"<a>" * 4 + b"<item>y</item>",
    "attribute without quotes": b"<r><item a=1>t</item></r>",
    "empty input": b"",
}


@pytest.mark.parametrize("xml", CASES.values(), ids=CASES.keys())
def test_every_chunk_size_gives_the_whole_parse_records(xml):
    assert_streams_as_whole(xml, "item", range(1, len(xml) + 2))


@pytest.mark.parametrize("decode", [False, True])
def test_decode_reads_each_record_as_a_decoded_parse(decode):
    xml = b"<r><item a='&lt;'>x &amp; <![CDATA[<c>]]> y</item></r>"
    assert_streams_as_whole(xml, "item", [1, 5, 1000], decode)


# Generated documents: tokens the parser reads differently, at random depths.
NAMES = st.sampled_from(["item", "a", "b", "itemx", "it"])
ATTR_VALUES = st.sampled_from(["1", "<item>", "a>b", "</item>", "<item/>", ""])
TOKENS = st.one_of(
    st.builds(lambda n, v: f"<{n} k='{v}'>", NAMES, ATTR_VALUES),
    st.builds(lambda n, v: f'<{n} k="{v}"/>', NAMES, ATTR_VALUES),
    st.builds(lambda n: f"</{n}>", NAMES),
    st.sampled_from(
        [
            "text",
            " & ",
            "<!-- <item> -->",
            "<![CDATA[<item>]]>",
            "<?pi <item>?>",
            "<!DOCTYPE x [<!ELEMENT item ANY>]>",
            "<item>",
            "</item>",
            "<item/>",
            "<item / >",
            "<a>" * 130,
        ]
    ),
)


@settings(max_examples=150, deadline=None)
@given(
    tokens=st.lists(TOKENS, max_size=40),
    cut=st.integers(min_value=0, max_value=100),
    sizes=st.lists(st.integers(min_value=1, max_value=64), min_size=1, max_size=4),
)
def test_generated_documents_stream_as_they_parse_whole(tokens, cut, sizes):
    xml = "".join(tokens).encode()
    # Cut some documents short, anywhere, so that records are truncated.
    if cut < 30:
        xml = xml[: len(xml) * cut // 30]
    assert_streams_as_whole(xml, "item", [*sizes, 1, len(xml) + 1])


def test_scan_records_gives_offsets_lengths_depths_and_bytes():
    xml = b"<?xml version='1.0'?>\n<r><g><item id='1'/></g><item>2</item></r>"
    spans = list(_larkspin.scan_records(io.BytesIO(xml), "item"))
    assert [(o, n, d) for o, n, d, _ in spans] == [(28, 14, 2), (46, 14, 1)]
    assert all(xml[o : o + n] == data for o, n, _, data in spans)
    located = _larkspin.scan_records(io.BytesIO(xml), b"item", with_data=False)
    assert not located.transcoded
    assert list(located) == [(o, n, d, b"") for o, n, d, _ in spans]


def test_parse_record_reads_at_the_depth_given():
    # 254 open around it: the record opens at 255, where b cannot open, so
    # "x" is b's sibling and </b> closes the record.
    whole = b"<a>" * 254 + b"<item><b>x</b>after</item>"
    [(_, _, depth, data)] = list(_larkspin.scan_records(io.BytesIO(whole), "item"))
    assert (depth, data) == (254, b"<item><b>x</b>")
    assert _larkspin.parse_record(data, depth).root.to_xml(False) == whole_parse_records(whole, "item")[0]
    assert _larkspin.parse_record(data, depth).root.to_xml(False) == '<item><b/>x</item>'
    assert _larkspin.parse_record(data, 0).root.to_xml(False) == "<item><b>x</b></item>"
    assert _larkspin.parse_record(bytearray(b"<item>&amp;</item>"), 0, decode=True).root.text == "&"


@pytest.mark.parametrize("depth", [-1, 256])
def test_parse_record_refuses_a_depth_out_of_range(depth):
    with pytest.raises(ValueError, match="depth"):
        _larkspin.parse_record(b"<item/>", depth)


ENCODED = '<?xml version="1.0" encoding="{}"?><r><item k="é">ü ß €</item><item>Ωx</item></r>'


@pytest.mark.parametrize(
    "raw, codec, mark",
    [
        (b"\xff\xfe" + ENCODED.format("UTF-16").encode("utf-16-le"), "utf-16-le", 2),
        (b"\xfe\xff" + ENCODED.format("UTF-16").encode("utf-16-be"), "utf-16-be", 2),
        (ENCODED.format("ISO-8859-1").replace("€", "e").replace("Ω", "O").encode("latin-1"), "latin-1", 0),
        (ENCODED.format("windows-1252").replace("Ω", "O").encode("cp1252"), "cp1252", 0),
    ],
    ids=["utf-16-le-bom", "utf-16-be-bom", "iso-8859-1", "windows-1252"],
)
def test_encodings_stream_across_split_code_units(raw, codec, mark):
    expected = whole_parse_records(raw, "item")
    assert len(expected) == 2
    for size in [1, 2, 3, 5, 7, len(raw)]:
        assert streamed_records(ShortReads(raw, size), "item") == expected, f"chunk size {size}"
    # Offsets and lengths count bytes of the UTF-8 form the splitter read.
    utf8 = raw[mark:].decode(codec).encode()
    scan = _larkspin.scan_records(ShortReads(raw, 3), "item")
    assert scan.transcoded
    spans = list(scan)
    assert [utf8[o : o + n] for o, n, _, _ in spans] == [data for *_, data in spans]
    assert [data.decode() for *_, data in spans] == expected


def test_undecodable_input_raises_what_parse_raises():
    raw = b"\xff\xfe" + "<r><item>x</item>".encode("utf-16-le") + b"\x00\xd8"  # a lone surrogate at the end
    with pytest.raises(ValueError, match="do not decode as UTF-16LE") as parse_error:
        larkspin.parse(raw)
    with pytest.raises(ValueError, match="do not decode as UTF-16LE") as stream_error:
        list(larkspin.iter_records(ShortReads(raw, 3), "item"))
    # The same offset; the streaming decoder is Python's, which adds its reason.
    assert str(stream_error.value).startswith(str(parse_error.value))


def test_unknown_declared_encoding_raises_what_parse_raises():
    raw = b'<?xml version="1.0" encoding="no-such-thing"?><r/>'
    with pytest.raises(ValueError) as parse_error:
        larkspin.parse(raw)
    with pytest.raises(ValueError) as stream_error:
        larkspin.iter_records(io.BytesIO(raw), "item")
    assert str(stream_error.value) == str(parse_error.value)


def test_sources_paths_pathlike_and_gzip(tmp_path):
    xml = b"<r>" + b"".join(b"<item n='%d'>%d</item>" % (i, i) for i in range(5000)) + b"</r>"
    path = tmp_path / "records.xml"
    path.write_bytes(xml)
    packed = tmp_path / "records.xml.gz"
    packed.write_bytes(gzip.compress(xml))
    expected = whole_parse_records(xml, "item")
    assert streamed_records(path, "item") == expected
    assert streamed_records(str(path), "item") == expected
    assert streamed_records(os.fsencode(path), "item") == expected
    with gzip.open(packed) as stream:
        assert streamed_records(stream, "item") == expected


def test_bad_arguments_raise():
    with pytest.raises(RuntimeError, match="Cannot open file"):
        larkspin.iter_records("/no/such/file.xml", "item")
    with pytest.raises(TypeError):
        larkspin.iter_records(3, "item")
    with pytest.raises(TypeError):
        larkspin.iter_records(io.BytesIO(b"<r/>"), 3)
    with pytest.raises(TypeError, match="not bytes"):
        list(larkspin.iter_records(io.StringIO("<r/>"), "item"))


@pytest.mark.parametrize("make", [lambda t: t(), lambda t: t.__new__(t), lambda t: object.__new__(t)])
def test_the_scan_type_cannot_be_instantiated(make):
    # A scan made without iter_records or scan_records would have no input to read.
    assert type(larkspin.iter_records(io.BytesIO(b"<r/>"), "item")) is _larkspin.RecordScan
    with pytest.raises(TypeError):
        make(_larkspin.RecordScan)


class CountedReads(io.BytesIO):
    def __init__(self, data):
        super().__init__(data)
        self.reads = 0

    def read(self, n=-1):
        self.reads += 1
        return super().read(n)


def test_a_scan_ends_for_good_and_reads_its_file_object_no_further():
    source = CountedReads(b"<r><item/><item/></r>")
    scan = larkspin.iter_records(source, "item")
    assert [document.root.name for document in scan] == ["item", "item"]
    reads = source.reads
    assert next(scan, None) is None
    assert next(scan, None) is None
    assert source.reads == reads


class RepeatingRecords:
    """An endless-looking stream of `count` records between a head and a tail, made on the fly."""

    def __init__(self, record, count, head=b"<dump>\n", tail=b"</dump>\n"):
        self.head, self.tail = head, tail
        self.period = record * max(1, (4 << 20) // len(record))
        self.twice = self.period + self.period
        self.body = len(record) * count
        self.position = -len(head)

    def read(self, n):
        if self.position < 0:
            self.position = 0
            return self.head
        if self.position >= self.body:
            tail, self.tail = self.tail, b""
            return tail
        n = min(n, len(self.period), self.body - self.position)
        at = self.position % len(self.period)
        self.position += n
        return self.twice[at : at + n]


@pytest.mark.slow
def test_a_stream_beyond_4_gib_in_flat_memory():
    record = b"<page id='7'><title>T</title><text>" + b"lorem ipsum " * 330 + b"</text></page>\n"
    count = (4 << 30) // len(record) + 1000
    stream = RepeatingRecords(record, count)
    peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    seen = 0
    for offset, length, depth, data in _larkspin.scan_records(stream, "page"):
        if seen % 250_000 == 0:
            assert (offset, length, depth, data) == (7 + seen * len(record), len(record) - 1, 1, record[:-1])
            assert _larkspin.parse_record(data, depth).xpath_string("title") == "T"
        seen += 1
    assert seen == count and stream.body > 4 << 30
    grown_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak_before
    assert grown_kib < 64 * 1024, f"peak memory grew by {grown_kib} KiB"


def test_a_record_document_pickles_with_its_depth():
    whole = b"<a>" * 254 + b"<item><b>x</b>"
    [document] = larkspin.iter_records(io.BytesIO(whole), "item")
    again = pickle.loads(pickle.dumps(document))
    assert again.root.to_xml(False) == document.root.to_xml(False) == "<item><b/>x</item>"
    assert pickle.loads(pickle.dumps(larkspin.parse(b"<item/>"))).__getstate__() == b"<item/>"
    with pytest.raises(ValueError, match="start_depth"):
        larkspin.Document.__new__(larkspin.Document).__setstate__((b"<a/>", {"start_depth": 256}))
