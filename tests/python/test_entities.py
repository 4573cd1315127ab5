"""decode=True reads what an XML processor reports: line ends, attribute-value
normalisation and the general entities of the internal subset, checked
against lxml case by case; the bounds on entity expansion; and what stays as
written. The default reading of the same inputs is unchanged.
"""

from __future__ import annotations

import io
import json
import os
import pickle
import re
import subprocess
import sys
import textwrap

import pytest

from _larkspin import iter_records, parse

lxml_etree = pytest.importorskip("lxml.etree")

SANITIZED = os.environ.get("LARKSPIN_SANITIZED") == "1"

LXML_PARSER = lxml_etree.XMLParser(resolve_entities="internal", load_dtd=False, no_network=True)


def ours(element):
    """(name, attributes, texts, children) of an element and its subtree."""
    return (
        element.name,
        element.attrs,
        [text.value for text in element.xpath("text()")],
        [ours(child) for child in element.children],
    )


def lxml_tree(element):
    texts = [text for text in [element.text, *(child.tail for child in element)] if text]
    return (element.tag, dict(element.attrib), texts, [lxml_tree(child) for child in element])


DOCTYPE = (
    "<!DOCTYPE r [\n"
    "  <!ENTITY product 'Larkspin'>\n"
    "  <!ENTITY full '&product; &version;'>\n"
    "  <!ENTITY version \"1.0\">\n"
    "  <!ENTITY sep '<sep kind=\"line\">&#xA;</sep>'>\n"
    "  <!ENTITY lf '<x a=\"u\">&#10;</x>'>\n"
    "  <!ENTITY lt 'redeclared'>\n"
    "  <!ENTITY ws 'a&#9;b&#10;c'>\n"
    "]>"
)


@pytest.mark.parametrize(
    "xml",
    [
        pytest.param("<r>one\r\ntwo\r\n</r>", id="crlf"),
        pytest.param("<r>one\rtwo\r\rthree</r>", id="lone cr"),
        pytest.param("<r>x&#13;&#xD;y\r</r>", id="cr reference"),
        pytest.param("<r><![CDATA[a\r\nb]]>\r\n</r>", id="crlf in cdata"),
        pytest.param("<r a='x\ty'/>", id="tab in value"),
        pytest.param("<r a='&#9;x&#10;y&#13;'/>", id="references in value"),
        pytest.param("<r a='one\r\n  two\n\tthree\r'/>", id="value over lines"),
        pytest.param(DOCTYPE + "<r>&product;!</r>", id="entity in text"),
        pytest.param(DOCTYPE + "<r a='[&product;]'/>", id="entity in value"),
        pytest.param(DOCTYPE + "<r a='&full;'>&full;</r>", id="nested entities"),
        pytest.param(DOCTYPE + "<r>a&sep;b&lf;c</r>", id="markup in entity"),
        pytest.param(DOCTYPE + "<r>&full;</r>", id="used before a later declaration"),
        pytest.param(DOCTYPE + "<r a='&lt;&ws;'>&lt;&ws;</r>", id="redeclared lt"),
        pytest.param(DOCTYPE + "\r\n<r a='&ws;\r\n'>\r\n&sep;\r\n</r>", id="all together"),
    ],
)
def test_decoded_reading_is_lxmls(xml):
    expected = lxml_tree(lxml_etree.fromstring(xml.encode(), LXML_PARSER))
    assert ours(parse(xml, decode=True).root) == expected
    assert ours(parse(xml.encode("utf-16"), decode=True).root) == expected


@pytest.mark.parametrize(
    "xml, text, value",
    [
        # A reference to an external entity is never opened: it stays.
        ("<!DOCTYPE r [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><r a='&e;'>&e;</r>", "&e;", "&e;"),
        ("<!DOCTYPE r [<!ENTITY e PUBLIC '-//x' 'http://example.com/e'>]><r a='&e;'>&e;</r>", "&e;", "&e;"),
        # A parameter entity is not expanded, and declarations after a
        # reference to one are not read.
        ("<!DOCTYPE r [<!ENTITY a 'A'>%p;<!ENTITY b 'B'>]><r a='&b;'>&a;&b;</r>", "A&b;", "&b;"),
        # Undeclared names stay, as without a declaration.
        ("<!DOCTYPE r [<!ENTITY a 'A'>]><r a='&nbsp;'>&nbsp;&a</r>", "&nbsp;&a", "&nbsp;"),
        # The first declaration of a name wins.
        ("<!DOCTYPE r [<!ENTITY a '1'><!ENTITY a '2'>]><r a='&a;'>&a;</r>", "1", "1"),
    ],
)
def test_what_stays_as_written(xml, text, value):
    root = parse(xml, decode=True).root
    assert (root.text, root.attr("a")) == (text, value)


@pytest.mark.parametrize(
    "xml",
    [
        DOCTYPE + "\r\n<r a='&ws;\r\n'>\r\n&sep;&lt;\r\n</r>",
        "<r a='x\ty'>one\r\ntwo</r>",
    ],
)
def test_default_reading_is_unchanged(xml):
    root = parse(xml).root
    raw = xml[xml.index("<r ") :]
    assert root.attr("a") == raw[raw.index("'") + 1 : raw.index("'", raw.index("'") + 1)]
    assert [e.name for e in root.children] == []
    assert root.text == raw[raw.index(">") + 1 : raw.rindex("</r>")]


def test_decoded_elements_from_entities_are_ordinary_nodes():
    doc = parse(DOCTYPE + "<r>a&sep;b&lf;c</r>", decode=True)
    assert [e.name for e in doc.root] == ["sep", "x"]
    assert doc.xpath_values("//sep/@kind") == ["line"]
    assert doc.xpath_string("//x/@a") == "u"
    assert [e.name for e in doc.iter()] == ["r", "sep", "x"]
    assert doc.root.xpath("sep")[0].parent == doc.root
    assert doc.root.to_xml(pretty=False) == '<r>a<sep kind="line">\n</sep>b<x a="u">\n</x>c</r>'
    again = pickle.loads(pickle.dumps(doc))
    assert ours(again.root) == ours(doc.root)


def test_records_expand_the_entities_their_file_declares(tmp_path):
    path = tmp_path / "list.xml"
    path.write_bytes(
        b"<!DOCTYPE list [<!ENTITY who '<name>Ann</name>'><!ENTITY co 'ACME'>]>\r\n"
        b"<list><item id='&co;'>&who;</item><item id='x\r\ny'>&co;&amp;</item></list>"
    )
    for source in (str(path), io.BytesIO(path.read_bytes())):
        items = list(iter_records(source, "item", decode=True))
        assert [ours(item.root) for item in items] == [
            ("item", {"id": "ACME"}, [], [("name", {}, ["Ann"], [])]),
            ("item", {"id": "x y"}, ["ACME&"], []),
        ]
        # A record pickles with the declaration its entities came from.
        assert [ours(pickle.loads(pickle.dumps(item)).root) for item in items] == [ours(item.root) for item in items]
    raw = [item.root.text for item in iter_records(str(path), "item")]
    assert raw == ["&who;", "&co;&amp;"]


def test_pickled_doctype_must_be_a_declaration():
    doc = parse(DOCTYPE + "<r>&product;</r>", decode=True)
    reduced = doc.__reduce__()
    source, options = reduced[2]
    assert options["doctype"].startswith(b"<!DOCTYPE r [")
    for bad in (b"", b"<r/>", b"<!DOCTYPE r [<!ENTITY e 'x'>"):
        with pytest.raises(ValueError, match="doctype"):
            doc.__class__.__new__(doc.__class__).__setstate__((source, {"decode": True, "doctype": bad}))


# Each attack runs in a process of its own, so that its peak memory is its own.
ATTACK = textwrap.dedent(
    """
    import json, resource, sys, time
    from _larkspin import parse

    def billion_laughs():
        xml = "<!DOCTYPE r [<!ENTITY l0 'ha'>"
        for level in range(1, 11):
            xml += f"<!ENTITY l{level} '" + f"&l{level - 1};" * 10 + "'>"
        return xml + "]><r>&l10;</r>"

    def quadratic():
        return "<!DOCTYPE r [<!ENTITY big '" + "x" * 100 * 1024 + "'>]><r>" + "&big;" * 100_000 + "</r>"

    def recursion():
        return "<!DOCTYPE r [<!ENTITY a '&b;'><!ENTITY b '<x>&a;</x>'>]><r>&a;</r>"

    xml = {"billion laughs": billion_laughs, "quadratic blowup": quadratic, "recursion": recursion}[sys.argv[1]]()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    try:
        parse(xml, decode=True)
        error = None
    except ValueError as raised:
        error = str(raised)
    seconds = time.perf_counter() - start
    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024
    print(json.dumps({"error": error, "seconds": seconds, "grown": grown}))
    """
)


@pytest.mark.parametrize(
    "attack, message",
    [
        ("billion laughs", r"entity 'l\d+' expands the document past the limit: entities may add 5 times"),
        ("quadratic blowup", r"entity 'big' expands the document past the limit"),
        ("recursion", r"entity 'a' refers to itself \(a -> b -> a\)"),
    ],
)
def test_expansion_attacks_raise_quickly_in_little_memory(attack, message):
    result = subprocess.run([sys.executable, "-c", ATTACK, attack], capture_output=True, text=True, check=True)
    outcome = json.loads(result.stdout)
    assert outcome["error"] is not None
    assert re.search(message, outcome["error"]), outcome["error"]
    if not SANITIZED:  # the sanitizer's own bookkeeping is several times slower and larger
        assert outcome["seconds"] < 0.1, outcome
        assert outcome["grown"] < 50 * 1024 * 1024, outcome
