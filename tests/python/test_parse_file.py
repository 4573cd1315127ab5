"""parse_file: files read whole, bytes as stored, clear errors."""

import os
import pathlib

import pytest

from _larkspin import parse, parse_file


def test_file_and_string_give_the_same_document(tmp_path):
    xml = "<?xml version='1.0'?>\r\n<r a='1'>x\r\n<b>y</b></r>\r\n"
    path = tmp_path / "doc.xml"
    path.write_bytes(xml.encode())
    from_file, from_string = parse_file(str(path)).root, parse(xml).root
    assert from_file.text == from_string.text == "x\r\ny"  # CR LF kept
    assert from_file.attrs == from_string.attrs
    assert [c.name for c in from_file.children] == ["b"]


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize(
    "as_type",
    [str, os.fsencode, lambda p: bytearray(os.fsencode(p)), pathlib.Path, BytesPath],
    ids=["str", "bytes", "bytearray", "Path", "bytes PathLike"],
)
def test_path_types(tmp_path, as_type):
    path = tmp_path / "doc.xml"
    path.write_bytes(b"<a/>")
    assert parse_file(as_type(str(path))).root.name == "a"
    assert parse_file(path=as_type(str(path))).root.name == "a"


def test_empty_file(tmp_path):
    path = tmp_path / "empty.xml"
    path.write_bytes(b"")
    doc = parse_file(str(path))
    assert (doc.element_count, doc.root.name) == (0, "")


def test_zero_byte_is_ordinary_text(tmp_path):
    path = tmp_path / "zero.xml"
    path.write_bytes(b"<a>x\x00y</a>")
    assert parse_file(str(path)).root.text == "x\x00y"


def test_missing_file(tmp_path):
    path = str(tmp_path / "missing.xml")
    with pytest.raises(RuntimeError) as info:
        parse_file(path)
    assert str(info.value) == "Cannot open file: " + path


def test_directory_is_refused_not_read_as_empty(tmp_path):
    with pytest.raises(RuntimeError) as info:
        parse_file(str(tmp_path))
    assert str(info.value) == "Cannot open file: " + str(tmp_path)


def test_embedded_null_byte_is_refused(tmp_path):
    path = tmp_path / "a.xml"
    path.write_bytes(b"<a/>")
    with pytest.raises(ValueError, match="embedded null byte"):
        parse_file(str(path) + "\0.other")


def test_missing_path_object_names_its_path(tmp_path):
    path = tmp_path / "missing.xml"
    with pytest.raises(RuntimeError, match="^Cannot open file: " + str(path) + "$"):
        parse_file(path)


class BrokenPath:
    def __fspath__(self):
        return 3


@pytest.mark.parametrize("bad", [None, 3, BrokenPath(), "doc\ud800.xml"])
def test_unconvertible_path_is_type_error(bad):
    with pytest.raises(TypeError):
        parse_file(bad)


def test_files_read_into_recycled_blocks_hold_only_their_own_bytes(tmp_path):
    # Blocks of 256 KiB and more are reused between reads: a smaller file read
    # into the block of a larger one must not see the larger one's bytes past
    # its end (an unterminated value or text would run on into them).
    sizes = [600_000, 400_000, 300_000, 600_000, 350_000]
    for round_, size in enumerate(sizes):
        body = f"<r n='{round_}'>" + "t" * (size - 40) + "<e v='open"
        path = tmp_path / f"doc{round_}.xml"
        path.write_bytes(body.encode())
        doc = parse_file(path)
        expected = parse(body)
        assert doc.root.attrs == {"n": str(round_)}
        assert doc.root.text == expected.root.text == "t" * (size - 40)
        assert doc.root.children[0].attrs == {"v": "open"}
        assert doc.to_xml(False) == expected.to_xml(False)
