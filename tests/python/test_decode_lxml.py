"""Differential test: with decode=True, real XML that Debian ships reads as
lxml reads it.

The corpora: CLDR's locale data (unicode-cldr-core: every folder of
common/, CDATA sections in the collation and transform rules), the MAME
software lists (mame-data: references in descriptions, a few CDATA
sections) and freedesktop.org.xml (shared-mime-info: a default namespace,
xml:lang attributes). A missing package is installed with apt-get when the
test runs as root; otherwise the corpus is skipped, saying why.

The corpora are large (CLDR about 230 MB, the MAME lists about 106 MB), and
walking a tree from Python costs some microseconds per element, so each
corpus is read from a fixed sample: 15 files of every CLDR folder, a fifth
of the MAME lists and the largest one, and the one shared-mime-info file.

For every element of the root element's subtree, in document order:
- the name equals lxml's prefix:localname (lxml keeps the URI instead of the
  prefix; the two are the same name as written);
- the attributes equal lxml's, with these differences aside:
  namespace declarations (xmlns, xmlns:p), which lxml keeps as the element's
  nsmap rather than as attributes; and attribute-value normalisation, which
  turns a literal tab, line feed or carriage return into a space in lxml
  (ours keeps the bytes), so values are compared after doing that to both;
- the texts equal lxml's: this parser's direct text nodes (``text()``), in
  order, equal the non-empty strings among lxml's ``.text`` and the
  ``.tail`` of each element child, parsed with comments and processing
  instructions removed, as they do not split a text node here either.
  None of the files holds a carriage return, so XML's end-of-line
  handling, which decoding does not do, makes no difference;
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


CORPORA = {
    "cldr": ("unicode-cldr-core", CLDR / "main" / "en.xml", cldr_sample),
    "mame": ("mame-data", MAME / "vgmplay.xml", mame_sample),
    "shared-mime-info": ("shared-mime-info", MIME, lambda: [MIME]),
}

LXML_PARSER = lxml_etree.XMLParser(
    remove_comments=True, remove_pis=True, huge_tree=True, resolve_entities=False, load_dtd=False, no_network=True
)


def brief(value):
    text = repr(value)
    return text if len(text) <= 200 else text[:200] + "..."


def normalized(value):
    return re.sub(r"[\t\n\r]", " ", value)


def lxml_name(element, qualified):
    if not qualified.startswith("{"):
        return qualified
    uri, local = qualified[1:].split("}")
    if uri == XML_NAMESPACE:
        return "xml:" + local
    prefixes = [p for p, u in element.nsmap.items() if u == uri and p is not None]
    if element.tag == qualified and element.prefix is not None:
        prefixes.insert(0, element.prefix)
    return f"{prefixes[0]}:{local}" if prefixes else local


def differences(path):
    """The first few differences between the two readings of one file."""
    found = []
    ours_root = parse_file(str(path), decode=True).root
    theirs_root = lxml_etree.parse(str(path), LXML_PARSER).getroot()
    pending = [(ours_root, theirs_root, "/")]
    while pending and len(found) < 5:
        ours, theirs, where = pending.pop()
        where = f"{where}{ours.name}"
        name = lxml_name(theirs, theirs.tag)
        if ours.name != name:
            found.append(f"{where}: name {brief(ours.name)}, lxml {brief(name)}")
        attrs = {
            key: normalized(value)
            for key, value in ours.attrs.items()
            if key != "xmlns" and not key.startswith("xmlns:")
        }
        their_attrs = {lxml_name(theirs, key): normalized(value) for key, value in theirs.attrib.items()}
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
    return found


@pytest.mark.parametrize("corpus", sorted(CORPORA))
def test_decoded_documents_read_as_lxml_reads_them(corpus):
    package, marker, sample = CORPORA[corpus]
    ensure_package(package, marker)
    files = sample()
    assert files
    failures = {}
    for path in files:
        found = differences(path)
        if found:
            failures[str(path)] = found
    assert not failures, f"{len(failures)} of {len(files)} files differ: " + repr(dict(list(failures.items())[:3]))
    # The sample holds what decoding is about, so agreeing means something.
    sample_bytes = b"".join(path.read_bytes() for path in files)
    assert b"&amp;" in sample_bytes or b"&#" in sample_bytes
    if corpus != "shared-mime-info":
        assert b"<![CDATA[" in sample_bytes
