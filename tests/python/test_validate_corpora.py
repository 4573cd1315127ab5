"""validate() on real XML that Debian ships: no message on any well-formed file.

The corpora are CLDR's locale data (``unicode-cldr-core``: 803 ``main/*.xml``
files full of ``type="..."`` and URL values with "/" in them) and the MAME
software lists (``mame-data``: about 700 catalogues, up to 20 MB each). The
packages are installed when missing and the tests run as root; otherwise they
skip, saying why.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import lxml.etree
import pytest

from _larkspin import validate

CORPORA = {
    "cldr": ("unicode-cldr-core", Path("/usr/share/unicode/cldr/common/main"), 700),
    "mame": ("mame-data", Path("/usr/share/games/mame/hash"), 500),
}


def install(package: str) -> str | None:
    """None once `package` is installed, else the reason it could not be."""
    if shutil.which("apt-get") is None:
        return f"{package} is not installed and there is no apt-get"
    if os.geteuid() != 0:
        return f"{package} is not installed and installing it needs root"
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for command in (["apt-get", "update", "-qq"], ["apt-get", "install", "-y", "-qq", package]):
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=1200)
        if result.returncode != 0:
            return f"{' '.join(command)} failed: {result.stderr.strip()[-500:]}"
    return None


def corpus_files(name: str) -> list[Path]:
    package, folder, least = CORPORA[name]
    if not folder.is_dir():
        reason = install(package)
        if reason is not None:
            pytest.skip(reason)
    files = sorted(folder.glob("*.xml"))
    assert len(files) >= least, f"{folder} holds {len(files)} XML files; {package} ships more"
    return files


def well_formed_for_lxml(data: bytes) -> bool:
    parser = lxml.etree.XMLParser(resolve_entities=False, load_dtd=False, no_network=True, huge_tree=True)
    try:
        lxml.etree.fromstring(data, parser)
    except lxml.etree.XMLSyntaxError:
        return False
    return True


@pytest.mark.parametrize("name", sorted(CORPORA))
def test_no_message_on_files_that_lxml_parses(name):
    checked, flagged = 0, {}
    for path in corpus_files(name):
        data = path.read_bytes()
        if not well_formed_for_lxml(data):
            continue
        checked += 1
        messages = validate(data, positions=True)
        if messages:
            flagged[path.name] = messages[:3]
    assert checked >= CORPORA[name][2], f"lxml parsed only {checked} files"
    assert flagged == {}, f"{len(flagged)} of {checked} files drew messages"
