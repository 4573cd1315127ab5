"""Differential test: with decode=True, real XML that Debian ships reads
exactly as lxml reads it.

The corpora: CLDR's locale data (unicode-cldr-core: every folder of
common/, CDATA sections in the collation and transform rules), the MAME
software lists (mame-data: references in descriptions, a few CDATA
sections, an internal subset of element and attribute declarations),
freedesktop.org.xml (shared-mime-info: a default namespace, xml:lang
attributes) and the DocBook stylesheets (docbook-xsl: internal subsets
whose general entities are used in text and in attribute values, one of
them holding markup, <!ENTITY lf '<xsl:text ...>&#xA;</xsl:text>'>;
namespace declarations written as entity references; attribute values
written over several lines with tabs; CRLF line ends). A missing package
is installed with apt-get when the test runs as root; otherwise the corpus
is skipped, saying why.

The corpora are large (CLDR about 230 MB, the MAME lists about 106 MB), and
walking a tree from Python costs some microseconds per element, so each
corpus is read from a fixed sample: 15 files of every CLDR folder, a fifth
of the MAME lists and the largest one, the one shared-mime-info file and
every file of docbook-xsl that lxml reads. lxml expands internal entities
only (its default since 5.0): the few DocBook files whose entities come
from an external parameter entity, which lxml then rejects, and the HTML
files there that use entities nobody declares, are left out and counted.

For every element of the root element's subtree, in document order, with
nothing normalised on either side:
- the name equals lxml's prefix:localname (lxml keeps the URI instead of the
  prefix; the two are the same name as written);
- the attributes equal lxml's, namespace declarations (xmlns, xmlns:p) aside,
  which lxml keeps as the element's nsmap rather than as attributes; a
  prefixed name is compared by its namespace URI, as lxml knows only that;
- the texts equal lxml's: this parser's direct text nodes (``text()``), in
  order, equal the non-empty strings among lxml's ``.text`` and the
  ``.tail`` of each element child, parsed with comments and processing
  instructions removed, as they do not split a text node here either;
- the element children pair up one to one.
"""

from __future__ import annotations

import os
import random
import re
import shutil
import subprocess
from pathlib import Path

import pytest

lxml_etree = pytest.importorskip("lxml.etree")

from _larkspin import parse_file  # noqa: E402

XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace"
CLDR = Path("/usr/share/unicode/cldr/common")
MAME = Path("/usr/share/games/mame/hash")
MIME = Path("/usr/share/mime/packages/freedesktop.org.xml")
DOCBOOK = Path("/usr/share/xml/docbook/stylesheet/docbook-xsl")
XML_SUFFIXES = {".xml", ".xsl", ".svg", ".xhtml", ".html"}


def ensure_package(package, marker):
    if marker.exists():
        return
    if not hasattr(os, "geteuid") or os.geteuid() != 0 or shutil.which("apt-get") is None:
        pytest.skip(f"{package} is not installed ({marker} is missing), and installing it needs root and apt-get")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    command = ["apt-get", "install", "-y", "-qq", "--no-install-recommends", package]
    if subprocess.run(command, env=env, capture_output=True).returncode != 0:
        subprocess.run(["apt-get", "update", "-qq"], env=env, capture_output=True)
        result = subprocess.run(command, env=env, capture_output=True, text=True)
        if result.returncode != 0:
            pytest.skip(f"apt-get could not install {package}: {result.stderr.strip()[-300:]}")
    if not marker.exists():
        pytest.skip(f"{package} was installed but {marker} is not there")


def cldr_sample():
    chosen = []
    for folder in sorted(p for p in CLDR.iterdir() if p.is_dir()):
        files = sorted(folder.glob("*.xml"))
        chosen += random.Random(folder.name).sample(files, min(len(files), 15))
    return chosen


def mame_sample():
    files = sorted(MAME.glob("*.xml"))
    largest = max(files, key=lambda p: p.stat().st_size)
    return sorted(set(random.Random("mame").sample(files, len(files) // 5)) | {largest})


def docbook_sample():
    return sorted(p for p in DOCBOOK.rglob("*") if p.suffix in XML_SUFFIXES and p.is_file())


CORPORA = {
    "cldr": ("unicode-cldr-core", CLDR / "main" / "en.xml", cldr_sample),
    "mame": ("mame-data", MAME / "vgmplay.xml", mame_sample),
    "shared-mime-info": ("shared-mime-info", MIME, lambda: [MIME]),
    "docbook-xsl": ("docbook-xsl", DOCBOOK / "VERSION.xsl", docbook_sample),
}

LXML_PARSER = lxml_etree.XMLParser(
    remove_comments=True,
    remove_pis=True,
    huge_tree=True,
    resolve_entities="internal",
    load_dtd=False,
    no_network=True,
)

# What the sample must hold for agreeing to mean something, found in the
# files' bytes and in their default (raw) reading.
ENTITY_DECLARATION = re.compile(rb"<!ENTITY\s+([^\s%]+)\s+(\"[^\"]*\"|'[^']*')")


def brief(value):
    text = repr(value)
    return text if len(text) <= 200 else text[:200] + "..."


def lxml_element_name(element):
    """The element's name as written: lxml keeps the prefix it was read with."""
    local = lxml_etree.QName(element).localname
    return f"{element.prefix}:{local}" if element.prefix else local


def qualified(element, name):
    """An attribute name as written, in lxml's form: {uri}local when its
    prefix is bound in lxml's element (several prefixes may name one URI,
    so the comparison is by URI)."""
    if ":" not in name:
        return name
    prefix, local = name.split(":", 1)
    uri = XML_NAMESPACE if prefix == "xml" else element.nsmap.get(prefix)
    return f"{{{uri}}}{local}" if uri else name


def differences(path, theirs_root):
    """The first few differences between the two readings of one file, and
    the number of elements compared."""
    found = []
    compared = 0
    ours_root = parse_file(str(path), decode=True).root
    pending = [(ours_root, theirs_root, "/")]
    while pending and len(found) < 5:
        ours, theirs, where = pending.pop()
        compared += 1
        where = f"{where}{ours.name}"
        name = lxml_element_name(theirs)
        if ours.name != name:
            found.append(f"{where}: name {brief(ours.name)}, lxml {brief(name)}")
        attrs = {
            qualified(theirs, key): value
            for key, value in ours.attrs.items()
            if key != "xmlns" and not key.startswith("xmlns:")
        }
        their_attrs = dict(theirs.attrib)
        if attrs != their_attrs:
            found.append(f"{where}: attributes {brief(attrs)}, lxml {brief(their_attrs)}")
        texts = [text.text for text in ours.xpath("text()")]
        children = ours.children
        their_children = list(theirs)
        their_texts = [text for text in [theirs.text, *(child.tail for child in their_children)] if text]
        if texts != their_texts:
            found.append(f"{where}: texts {brief(texts)}, lxml {brief(their_texts)}")
        if len(children) != len(their_children):
            found.append(f"{where}: {len(children)} element children, lxml {len(their_children)}")
            continue
        pending.extend((child, their_child, where + "/") for child, their_child in zip(children, their_children))
    return found, compared


def features(path, data):
    """Which of the decoding rules the file puts to work."""
    held = set()
    if b"\r\n" in data:
        held.add("crlf")
    if b"\r" in data.replace(b"\r\n", b""):
        held.add("lone cr")
    raw = parse_file(str(path))
    if any("\n" in value or "\t" in value for value in raw.xpath_values("//@*")):
        held.add("values over several lines")
    body = data[data.find(b"]>") :] if b"<!DOCTYPE" in data else b""
    for name, value in ENTITY_DECLARATION.findall(data):
        if b"&" + name + b";" in body:
            held.add("entity used")
            if b"<" in value or b"&#60;" in value or b"&#x3C;" in value.lower():
                held.add("entity with markup")
    return held


@pytest.mark.parametrize("corpus", sorted(CORPORA))
def test_decoded_documents_read_as_lxml_reads_them(corpus):
    package, marker, sample = CORPORA[corpus]
    ensure_package(package, marker)
    files = sample()
    assert files
    failures, rejected, held = {}, [], set()
    compared_files = compared_elements = 0
    for path in files:
        try:
            theirs = lxml_etree.parse(str(path), LXML_PARSER).getroot()
        except lxml_etree.XMLSyntaxError:
            rejected.append(path.name)
            continue
        found, compared = differences(path, theirs)
        compared_files += 1
        compared_elements += compared
        if found:
            failures[str(path)] = found
        held |= features(path, path.read_bytes())
    summary = f"{corpus}: {compared_files} files, {compared_elements} elements compared; lxml rejects {rejected}"
    print(summary, "; features:", sorted(held))
    assert not failures, f"{summary}; {len(failures)} files differ: " + repr(dict(list(failures.items())[:3]))
    # Nearly every file is compared, and the sample holds what decoding is
    # about, so agreeing means something.
    assert len(rejected) <= len(files) // 20, summary
    sample_bytes = b"".join(path.read_bytes() for path in files)
    assert b"&amp;" in sample_bytes or b"&#" in sample_bytes
    if corpus in ("cldr", "mame"):
        assert b"<![CDATA[" in sample_bytes
    if corpus == "docbook-xsl":
        expected = {"crlf", "values over several lines", "entity used", "entity with markup"}
        assert expected <= held, f"{summary}; the sample holds only {sorted(held)}"
