"""Differential test of the standard reading (``evaluate``) against lxml.

Expressions are generated from the XPath 1.0 grammar with the element names,
attribute names and values of each document, and evaluated at the document
node and at random elements, on generated documents and on real ones that
Debian ships. Both sides read the document as an XML processor does
(``decode=True`` here, with comments and processing instructions kept, as lxml
keeps them). Node-sets are compared node by node in document order, numbers as
numbers (NaN equal to NaN), strings and booleans exactly, and whether each side
raises.

The expressions keep clear of the places where lxml departs from the
Recommendation, which are tested on their own below with the section they
follow (``LXML_DEPARTURES``): the context position and size at the top level,
numbers printed with an exponent, and the precision of printed numbers; the
document node, which lxml leaves out of the node-sets it returns, is left out
of ours before comparing.
"""

from __future__ import annotations

import math
import random
from pathlib import Path
from typing import Any, Callable

import lxml.etree
import pytest

from _larkspin import XPathError, parse

# --- documents --------------------------------------------------------------------

NAMES = ["a", "b", "c", "item", "p:x"]
ATTRIBUTES = ["id", "n", "k", "xml:lang", "q:t"]
WORDS = ["1", "2", "2.5", "-3", " 4 ", "en", "en-GB", "fr", "x y", "wa", "", "é", "NaN", "12a"]
NAMESPACES = {"p": "urn:p", "q": "urn:q"}
TARGETS = ["t", "pi", "x-y"]


def generated_document(rng: random.Random) -> str:
    """A random tree with texts, comments, processing instructions (also before
    the root element, among white space; not after it, where lxml's preceding axis departs from the
    Recommendation, see LXML_DEPARTURES), attributes, namespaces (declared on the
    root or on inner elements, some with a default namespace), xml:id and
    xml:lang."""
    counter = iter(range(10**6))

    def markup() -> str:
        # WORDS hold no "--", "?>" or final "-", which comments and instructions cannot hold.
        if rng.random() < 0.5:
            return f"<!--{rng.choice(WORDS)}-->"
        data = rng.choice(WORDS)
        return f"<?{rng.choice(TARGETS)}{' ' + data if data else ''}?>"

    def element(depth: int) -> str:
        name = rng.choice(NAMES)
        attributes = []
        if rng.random() < 0.15:
            attributes.append(f'xmlns="urn:d{rng.randint(1, 2)}"')
        if rng.random() < 0.1:
            attributes.append('xmlns:p="urn:p2"')
        for attribute in rng.sample(ATTRIBUTES, rng.randint(0, 3)):
            value = rng.choice(WORDS)
            if attribute == "id" and rng.random() < 0.5:
                attribute, value = "xml:id", f"i{next(counter)}"
            attributes.append(f'{attribute}="{value}"')
        parts = []
        if depth < 4:
            for _ in range(rng.randint(0, 4)):
                r = rng.random()
                if r < 0.3:
                    parts.append(rng.choice(WORDS).replace("&", "&amp;") or "t")
                elif r < 0.45:
                    parts.append(markup())
                else:
                    parts.append(element(depth + 1))
        open_tag = " ".join([name, *attributes])
        # Adjacent texts would be one text node on both sides; keep them apart.
        body = "".join(part if part.startswith("<") else f"{part}<c/>" for part in parts)
        return f"<{open_tag}>{body}</{name}>" if body else f"<{open_tag}/>"

    def blank() -> str:
        return rng.choice(["", "", "\n", " \r\n\t"])

    root = element(0)
    declarations = ' xmlns:p="urn:p" xmlns:q="urn:q"'
    # White space around the root element is no node (section 5.1): a byte
    # order mark, the XML declaration and white space between the markup.
    start = rng.choice(["", "\ufeff"]) + rng.choice(["", '<?xml version="1.0"?>'])
    before = "".join(blank() + markup() for _ in range(rng.randint(0, 2))) + blank()
    return f"{start}{before}<root{declarations}>{root}</root>{blank()}"


def lxml_document(xml: bytes) -> Any:
    parser = lxml.etree.XMLParser(resolve_entities=False, huge_tree=True)
    return lxml.etree.ElementTree(lxml.etree.fromstring(xml, parser))


def kind_key(node: Any) -> str:
    """How the keys below tell lxml's nodes apart: elements, comments, processing instructions."""
    if isinstance(node, lxml.etree._Comment):
        return "c"
    if isinstance(node, lxml.etree._ProcessingInstruction):
        return "p"
    return "e"


class Pair:
    """One document on both sides, with its nodes matched in document order."""

    def __init__(self, xml: bytes):
        self.ours = parse(xml, decode=True, comments=True, processing_instructions=True)
        self.theirs = lxml_document(xml)
        ours = self.our_nodes()
        theirs = self.their_keys()
        assert len(ours) == len(theirs), "the two sides see different trees"
        self.key_of_index = dict(zip(ours, theirs))
        self.elements = [index for index, key in self.key_of_index.items() if key[0] == "e"]
        self.handles = {handle.__getstate__()[1]: handle for handle in self.ours.xpath("//*")}
        self.node_handles = {
            handle.__getstate__()[1]: handle
            for handle in self.ours.xpath("//@*|//text()|//comment()|//processing-instruction()")
        }
        names: set[str] = set()
        attributes: set[str] = set()
        values: set[str] = set()
        for element in self.theirs.iter(lxml.etree.Element):
            names.add(element.tag)
            for name, value in element.attrib.items():
                attributes.add(name)
                values.add(value)
        self.names = sorted(names)
        self.attribute_names = sorted(attributes)
        self.values = sorted(values)[:50] or ["x"]
        self.targets = sorted({node.target for node in self.their_nodes if kind_key(node) == "p"}) or ["t"]

    def our_nodes(self) -> list[int]:
        """The record of every node in document order, found with the tolerant
        reading (children by node(), attributes by @*), not the one under test.
        Text beside the root element, which lxml does not keep, is left out."""
        order = [1]

        def walk(element: Any) -> None:
            order.append(element.__getstate__()[1])
            for attribute in element.xpath("@*"):
                if attribute.name != "xmlns" and not attribute.name.startswith("xmlns:"):
                    order.append(attribute.__getstate__()[1])
            for child in element.xpath("node()"):
                if child.kind == "element":
                    walk(child)
                else:
                    order.append(child.__getstate__()[1])

        for top in self.ours.xpath("/node()"):
            if top == self.ours.root:
                walk(top)
            elif top.kind != "text":
                order.append(top.__getstate__()[1])
        return order

    def their_keys(self) -> list[tuple[Any, ...]]:
        order: list[tuple[Any, ...]] = [("d",)]
        # Nodes by their place in document order (the comments and processing
        # instructions beside the root element included); lxml hands out the
        # same proxy for a node while one is alive, and the list keeps them alive.
        root = self.theirs.getroot()
        before = list(root.itersiblings(preceding=True))[::-1]
        after = list(root.itersiblings())
        self.their_nodes = [*before, *root.iter(), *after]
        self.ordinal = {id(node): i for i, node in enumerate(self.their_nodes)}

        def walk(element: Any) -> None:
            path = self.ordinal[id(element)]
            order.append(("e", path))
            for name in element.attrib:
                order.append(("a", path, name))
            if element.text is not None:
                order.append(("t", path, False))
            for child in element:
                if kind_key(child) == "e":
                    walk(child)
                else:  # its text is its content, not a child
                    order.append(self.their_key(child))
                if child.tail is not None:
                    order.append(("t", self.ordinal[id(child)], True))

        order.extend(self.their_key(node) for node in before)
        walk(root)
        order.extend(self.their_key(node) for node in after)
        return order

    def their_key(self, node: Any) -> tuple[Any, ...]:
        if isinstance(node, lxml.etree._ElementUnicodeResult):
            parent = self.ordinal[id(node.getparent())]
            if node.is_attribute:
                return ("a", parent, node.attrname)
            return ("t", parent, bool(node.is_tail))
        if isinstance(node, lxml.etree._ElementTree):
            return ("d",)
        return (kind_key(node), self.ordinal[id(node)])

    def their_context(self, index: int) -> Any:
        key = self.key_of_index[index]
        return self.theirs if key == ("d",) else self.their_nodes[key[1]]


# --- expressions ------------------------------------------------------------------

AXES = ["child", "descendant", "descendant-or-self", "parent", "self", "attribute", "ancestor", "ancestor-or-self",
        "following-sibling", "preceding-sibling", "following", "preceding"]


class Generator:
    def __init__(self, rng: random.Random, pair: Pair):
        self.rng = rng
        self.pair = pair
        # Whether the predicate being written filters nodes that may be
        # attributes: its relative paths then start at an attribute.
        self.attribute_context = False

    @staticmethod
    def selects_attributes(step: str, context_attribute: bool) -> bool:
        """Whether `step` may select attributes: an attribute step, or one
        that keeps an attribute context (".", self, the -or-self axes)."""
        keeps = step == "." or step.startswith(("self::", "ancestor-or-self::", "descendant-or-self::"))
        return step.startswith(("@", "attribute::")) or (context_attribute and keeps)

    def qname(self, names: list[str]) -> str:
        name = self.rng.choice(names)
        if name.startswith("{"):
            uri, local = name[1:].split("}")
            prefix = {v: k for k, v in NAMESPACES.items()}.get(uri)
            return f"{prefix}:{local}" if prefix else local
        return name

    def node_test(self, axis: str) -> str:
        r = self.rng.random()
        if r < 0.45:
            return self.qname(self.pair.attribute_names if axis == "attribute" else self.pair.names) \
                if (self.pair.attribute_names if axis == "attribute" else self.pair.names) else "*"
        if r < 0.65:
            return "*"
        if r < 0.75:
            return "p:*"
        return self.rng.choice(["node()", "text()", "comment()", "processing-instruction()",
                                f"processing-instruction('{self.rng.choice(self.pair.targets)}')"])

    def step(self, depth: int, after_attribute: bool = False) -> str:
        """A step; after one that may select attributes, never on the following
        axis (see LXML_DEPARTURES)."""
        r = self.rng.random()
        if r < 0.1:
            base = self.rng.choice([".", ".."])
            return base
        if r < 0.3:
            base = "@" + self.node_test("attribute")
        elif r < 0.55:
            base = self.node_test("child")
        else:
            axis = self.rng.choice([a for a in AXES if not (after_attribute and a == "following")])
            base = f"{axis}::{self.node_test(axis)}"
        outer = self.attribute_context
        self.attribute_context = self.selects_attributes(base, after_attribute)
        for _ in range(self.rng.choice([0, 0, 0, 1, 1, 2])):
            base += f"[{self.predicate(depth + 1)}]"
        self.attribute_context = outer
        return base

    def path(self, depth: int, after_attribute: bool = False) -> str:
        # "//" keeps an attribute context too: descendant-or-self::node() of
        # an attribute is the attribute.
        after_attribute = after_attribute or self.attribute_context
        text = ""
        for i in range(self.rng.randint(1, 3)):
            separator = "" if i == 0 else self.rng.choice(["/", "/", "//"])
            step = self.step(depth, after_attribute)
            text += separator + step
            after_attribute = self.selects_attributes(step, after_attribute)
        start = self.rng.random()
        if start < 0.3:
            return "//" + text
        if start < 0.45:
            return "/" + text
        return text

    def node_set(self, depth: int) -> str:
        r = self.rng.random()
        if depth > 2 or r < 0.6:
            return self.path(depth)
        if r < 0.75:
            return f"{self.node_set(depth + 1)} | {self.node_set(depth + 1)}"
        if r < 0.85:
            selected = self.node_set(depth + 1)
            outer = self.attribute_context
            self.attribute_context = True
            predicate = self.predicate(depth + 1)
            self.attribute_context = outer
            return f"({selected})[{predicate}]"
        if r < 0.93:
            return f"({self.node_set(depth + 1)})/{self.step(depth + 1, after_attribute=True)}"
        return f"id({self.string(depth + 1)})"

    def number(self, depth: int) -> str:
        choices: list[Callable[[], str]] = [
            lambda: self.rng.choice(["1", "2", "0", "3.5", ".5", "10"]),
            lambda: f"count({self.node_set(depth + 1)})",
            lambda: f"sum({self.node_set(depth + 1)})",
            lambda: f"string-length({self.string(depth + 1)})",
            lambda: f"number({self.string(depth + 1)})",
            lambda: f"{self.rng.choice(['floor', 'ceiling', 'round'])}({self.number(depth + 1)})",
            lambda: f"{self.number(depth + 1)} {self.rng.choice(['+', '-', '*', 'div', 'mod'])} {self.number(depth + 1)}",
            lambda: f"-{self.number(depth + 1)}",
            lambda: f"number({self.node_set(depth + 1)})",
        ]
        return self.rng.choice(choices[:2] if depth > 3 else choices)()

    def string(self, depth: int) -> str:
        value = self.rng.choice(self.pair.values).replace('"', "")
        choices: list[Callable[[], str]] = [
            lambda: f'"{value}"',
            lambda: f"string({self.node_set(depth + 1)})",
            lambda: f"{self.rng.choice(['name', 'local-name', 'namespace-uri'])}({self.node_set(depth + 1)})",
            lambda: f"concat({self.string(depth + 1)}, {self.string(depth + 1)}, 'z')",
            lambda: f"substring({self.string(depth + 1)}, {self.number(depth + 1)})",
            lambda: f"substring({self.string(depth + 1)}, {self.number(depth + 1)}, {self.number(depth + 1)})",
            lambda: f"substring-before({self.string(depth + 1)}, {self.string(depth + 1)})",
            lambda: f"substring-after({self.string(depth + 1)}, {self.string(depth + 1)})",
            lambda: f"normalize-space({self.string(depth + 1)})",
            lambda: f"translate({self.string(depth + 1)}, 'abné', 'BA')",
            lambda: f"string({self.small_number()})",
            lambda: f"string({self.boolean(depth + 1)})",
        ]
        return self.rng.choice(choices[:2] if depth > 3 else choices)()

    def small_number(self) -> str:
        # Integers and halves print alike on both sides (see LXML_DEPARTURES).
        return self.rng.choice(["1", "2.5", "-0.5", "1 div 0", "0 div 0", "-1 div 0", "100", "3 * 4"])

    def boolean(self, depth: int) -> str:
        comparison = self.rng.choice(["=", "!=", "<", "<=", ">", ">="])
        kinds = [self.node_set, self.number, self.string, self.boolean]
        choices: list[Callable[[], str]] = [
            lambda: self.rng.choice(["true()", "false()"]),
            lambda: f"{self.rng.choice(kinds)(depth + 1)} {comparison} {self.rng.choice(kinds)(depth + 1)}",
            lambda: f"not({self.any(depth + 1)})",
            lambda: f"boolean({self.any(depth + 1)})",
            lambda: f"{self.boolean(depth + 1)} {self.rng.choice(['and', 'or'])} {self.boolean(depth + 1)}",
            lambda: f"{self.rng.choice(['contains', 'starts-with'])}({self.string(depth + 1)}, {self.string(depth + 1)})",
            lambda: f"lang({self.rng.choice(['en', 'EN', 'fr', 'en-gb'])!r})",
        ]
        return self.rng.choice(choices[:1] if depth > 3 else choices)()

    def predicate(self, depth: int) -> str:
        r = self.rng.random()
        if r < 0.25:
            return self.rng.choice(["1", "2", "last()", "position() > 1", "last() - 1", "position() = 2"])
        return self.any(depth)

    def any(self, depth: int) -> str:
        return self.rng.choice([self.node_set, self.number, self.string, self.boolean])(depth)


# --- comparison -------------------------------------------------------------------


def outcome_ours(pair: Pair, context: int, query: str) -> Any:
    handle = pair.ours if context == 1 else pair.handles.get(context) or pair.node_handles[context]
    try:
        value = handle.evaluate(query, namespaces=NAMESPACES)
    except XPathError:
        return "error"
    if isinstance(value, list):
        # lxml leaves the document node out of the node-sets it returns (see LXML_DEPARTURES).
        return [pair.key_of_index[node.__getstate__()[1]] for node in value if node.kind != "document"]
    return value


def outcome_theirs(pair: Pair, context: int, query: str) -> Any:
    try:
        value = pair.their_context(context).xpath(query, namespaces=NAMESPACES)
    except (lxml.etree.XPathEvalError, lxml.etree.XPathSyntaxError):
        return "error"
    if isinstance(value, list):
        return [pair.their_key(node) for node in value]
    if isinstance(value, str):
        return str(value)
    return value


def same(ours: Any, theirs: Any) -> bool:
    if isinstance(ours, float) and isinstance(theirs, float):
        return (math.isnan(ours) and math.isnan(theirs)) or ours == theirs
    return type(ours) is type(theirs) and ours == theirs


def relative_path(generator: Generator) -> str:
    while True:
        path = generator.path(0, after_attribute=True)
        if not path.startswith("/"):
            return path


def run_differential(pair: Pair, seed: int, count: int) -> None:
    """`count` expressions at random elements, and a quarter as many relative
    paths at the document node, attributes, text nodes, comments and processing
    instructions.

    lxml evaluates an expression from an element or from the root element
    (ElementTree.xpath), never from the document node, an attribute or a text
    node; a relative path P from those is the path "/P", "(@*)[i]/P",
    "text()[i]/P" (and so on) from the document or the element."""
    rng = random.Random(seed)
    generator = Generator(rng, pair)
    contexts = rng.sample(pair.elements, min(6, len(pair.elements)))
    mismatches = []

    def compare(context: int, query: str, theirs: Any) -> None:
        ours = outcome_ours(pair, context, query)
        if not same(ours, theirs):
            mismatches.append((query, pair.key_of_index[context], ours, theirs))

    for _ in range(count):
        query = generator.any(0)
        context = rng.choice(contexts)
        compare(context, query, outcome_theirs(pair, context, query))
    for _ in range(count // 4):
        path = relative_path(generator)
        compare(1, path, outcome_theirs(pair, pair.elements[0], "/" + path))
        element = rng.choice(contexts)
        handle = pair.handles[element]
        attributes = [a for a in handle.xpath("@*") if not (a.name == "xmlns" or a.name.startswith("xmlns:"))]
        if attributes:
            i = rng.randrange(len(attributes))
            compare(attributes[i].__getstate__()[1], path, outcome_theirs(pair, element, f"(@*)[{i + 1}]/{path}"))
        for kind in ("text()", "comment()", "processing-instruction()"):
            nodes = handle.xpath(kind)
            if nodes:
                i = rng.randrange(len(nodes))
                compare(nodes[i].__getstate__()[1], path, outcome_theirs(pair, element, f"{kind}[{i + 1}]/{path}"))
    assert not mismatches, f"{len(mismatches)} of {count} differ, first ones: {mismatches[:5]}"


@pytest.mark.parametrize("seed", range(20))
def test_generated_documents(seed):
    rng = random.Random(seed)
    pair = Pair(generated_document(rng).encode())
    run_differential(pair, seed, 150)


@pytest.mark.slow
@pytest.mark.parametrize("seed", range(20, 220))
def test_generated_documents_long(seed):
    rng = random.Random(seed)
    pair = Pair(generated_document(rng).encode())
    run_differential(pair, seed, 1000)


def debian_file(path: Path, package: str) -> bytes:
    if not path.is_file():
        pytest.skip(f"{path} is missing: install the Debian package {package}")
    return path.read_bytes()


def trimmed(data: bytes, elements: int = 150) -> bytes:
    """The document cut after its first `elements` elements in document order.
    Generated expressions nest predicates over the following and preceding
    axes, cubic work on both sides, which a whole real file makes hours."""
    root = lxml_document(data).getroot()
    for extra in list(root.iter())[elements:]:
        parent = extra.getparent()
        if parent is not None:
            parent.remove(extra)
    return lxml.etree.tostring(root)


def test_shared_mime_info():
    """freedesktop.org's MIME database: 2 MB in a default namespace, with xml:lang texts."""
    data = debian_file(Path("/usr/share/mime/packages/freedesktop.org.xml"), "shared-mime-info")
    pair = Pair(data)
    # Its elements are in a default namespace, which XPath 1.0 reaches by prefix only.
    uri = "http://www.freedesktop.org/standards/shared-mime-info"
    NAMESPACES["m"] = uri
    try:
        queries = [
            "count(//m:mime-type)", "count(//m:comment[lang('de')])", "string(//m:mime-type[@type='text/plain']/m:comment)",
            "//m:mime-type[m:glob/@pattern='*.txt']/@type", "count(//m:mime-type[not(m:glob)])",
            "sum(//m:magic/@priority) div count(//m:magic)", "//m:mime-type[m:alias][3]/m:alias",
            "name(/*)", "namespace-uri(/*)", "count(//*[local-name()='comment'])", "count(//comment)",
            "//m:mime-type[starts-with(@type, 'image/')][last()]/@type",
            "count(//m:glob[contains(@pattern, '.')]) > 100",
        ]
        for query in queries:
            assert same(outcome_ours(pair, 1, query), outcome_theirs(pair, 1, query)), query
        run_differential(Pair(trimmed(data)), 7, 300)
    finally:
        del NAMESPACES["m"]


def test_cldr_locales():
    folder = Path("/usr/share/unicode/cldr/common/main")
    if not folder.is_dir():
        pytest.skip(f"{folder} is missing: install the Debian package unicode-cldr-core")
    files = sorted(folder.glob("*.xml"))
    for path in random.Random(3).sample(files, 8):
        pair = Pair(trimmed(path.read_bytes()))
        run_differential(pair, len(path.name), 100)


# --- the root node's children -------------------------------------------------

AROUND_ROOT = [
    b"<r/>\n",
    b"\xef\xbb\xbf<r>a</r>",
    b'<?xml version="1.0"?>\n<!--c-->\n<r>a<s/>b</r>\n',
    b'\xef\xbb\xbf<?xml version="1.0"?>\r\n<?pi x?> \t<!DOCTYPE r>\n<r> <s> </s> </r>\r\n\t',
]
AROUND_ROOT_QUERIES = [
    "count(/node())", "string(/)", "count(//text())", "count(//node())", "count(/descendant::node())",
    "count(/*/preceding-sibling::node())", "count(/*/following-sibling::node())", "count(/*/preceding::node())",
    "count(/node()[2])", "name(/node()[last()])", "string(/*/..)", "/ = /*", "string-length(/)",
    "count(//s/following::node())", "count(//s/preceding::node())",
]


@pytest.mark.parametrize("xml", AROUND_ROOT)
def test_white_space_around_the_root_element_is_no_node(xml):
    """Section 5.1: the root node's children are the document element, comments
    and processing instructions, so the white space around them is no text node."""
    ours = parse(xml, decode=True, comments=True, processing_instructions=True)
    theirs = lxml_document(xml)
    for query in AROUND_ROOT_QUERIES:
        value = theirs.xpath(query)
        assert same(ours.evaluate(query), str(value) if isinstance(value, str) else value), query


# --- where lxml departs from the Recommendation -------------------------------

LXML_DEPARTURES = [
    # Section 1: the context of the whole expression has a position and a
    # size (1 and 1 here); lxml has none and refuses to evaluate them.
    ("position()", 1.0, "error"),
    ("last()", 1.0, "error"),
    # Section 4.2: a number prints without an exponent, with as many digits as
    # tell it from every other double; lxml uses an exponent for large and
    # small numbers and 15 significant digits.
    ("string(1 div 3)", "0.3333333333333333", None),
    ("string(1000000000000000000000)", "1000000000000000000000", None),
    ("string(0.0000001)", "0.0000001", None),
    # Section 5.1: the root node is a node like the others, so a node-set
    # can hold it; lxml leaves it out of the lists it returns.
    ("count(/ | /r)", 2.0, 2.0),
    ("/ | /r", ["document", "element"], ["element"]),
    # Section 4.4: number() reads the Number grammar, which has no exponent;
    # lxml reads one.
    ("number('1e3')", math.nan, 1000.0),
    # Section 5: an element's attributes come before its children in document
    # order, so the children are on the attribute's following axis; lxml starts
    # that axis after the element's subtree.
    ("count(/r/@a/following::*)", 1.0, 0.0),
    # Section 2.2: the preceding axis holds every node before the context node
    # but its ancestors; from a processing instruction or comment after the
    # root element lxml leaves out the root element's descendants.
    ("count(/processing-instruction()/preceding::*)", 2.0, 1.0),
]


@pytest.mark.parametrize("query, ours, lxml_gives", LXML_DEPARTURES)
def test_where_lxml_departs(query, ours, lxml_gives):
    xml = "<r a='1'><c/></r><?p?>"
    value = parse(xml, comments=True, processing_instructions=True).evaluate(query)
    assert same(value if not isinstance(value, list) else [node.kind for node in value], ours)
    if lxml_gives == "error":
        with pytest.raises(lxml.etree.XPathEvalError):
            lxml.etree.fromstring(xml).getroottree().xpath(query)
        return
    theirs = lxml.etree.fromstring(xml).getroottree().xpath(query)
    if isinstance(theirs, list):
        theirs = ["element" for _ in theirs]
    if lxml_gives is not None:
        assert same(theirs, lxml_gives)
    else:
        assert theirs != ours


# --- the namespace axis -----------------------------------------------------------

# Nested scopes: m redeclares a and adds c and d, n undeclares the default
# namespace and adds e, o redeclares the default namespace, s redeclares p,
# and the text after m follows it.
SCOPES = (
    "<r xmlns:a='A' xmlns:b='B' xmlns='D' xmlns:p='P'><m xmlns:c='C' xmlns:a='A2' xmlns:d='DD' at='v'>"
    "<n xmlns='' xmlns:e='E' k='1'>t<o xmlns='D2'/></n><s xmlns:p='P2'/></m>x<q/></r>"
)
SCOPES_PREFIXES = {"d": "D"}  # r, m, s and q are in the default namespace D


def our_namespaces(nodes: list) -> list[tuple[str | None, str]]:
    """Namespace handles as lxml returns namespace nodes: (prefix or None, URI)."""
    assert all(node.kind == "namespace" for node in nodes)
    return [(node.name or None, node.value) for node in nodes]


def their_namespaces(nodes: list) -> list[tuple[str | None, str]]:
    """lxml's, less the node it gives for xmlns="" (see NAMESPACE_DEPARTURES)."""
    return [node for node in nodes if node != (None, "")]


def namespace_pairs(xml: str) -> list[tuple[Any, Any]]:
    ours = parse(xml, decode=True).evaluate("//*")
    theirs = list(lxml.etree.fromstring(xml.encode()).iter(lxml.etree.Element))
    assert len(ours) == len(theirs)
    return list(zip(ours, theirs))


@pytest.mark.parametrize("xml", [SCOPES, "<r><a/><b xml:lang='de'/></r>"])
def test_namespace_nodes_of_every_element_match_lxml(xml):
    """At every element, in lxml's order: "xml" first, then the outermost
    element's declarations, each element's last written first."""
    for ours, theirs in namespace_pairs(xml):
        assert our_namespaces(ours.evaluate("namespace::*")) == their_namespaces(theirs.xpath("namespace::*"))
        assert ours.evaluate("count(namespace::node())") == len(their_namespaces(theirs.xpath("namespace::*")))


@pytest.mark.parametrize("seed", range(20))
def test_namespace_nodes_of_generated_documents_match_lxml(seed):
    xml = generated_document(random.Random(seed))
    for ours, theirs in namespace_pairs(xml):
        assert our_namespaces(ours.evaluate("namespace::*")) == their_namespaces(theirs.xpath("namespace::*"))


NAMESPACE_QUERIES = [
    "count(//*[count(namespace::*) = 5])",
    "name(//n/namespace::e)",
    "local-name(//n/namespace::e)",
    "namespace-uri(//n/namespace::e)",
    "string(//n/namespace::e)",
    "name(//n/namespace::*[2])",
    "string(/*/namespace::xml)",
    "name(/*/namespace::*[last()])",
    "//n/namespace::* = 'A2'",
    "//n/namespace::* = 'A'",
    "//namespace::e = //n/@k",
    "sum(//namespace::e)",
    "boolean(//namespace::zz)",
    "string-length(//n/namespace::d)",
    "count(//namespace::*/..)",
    "count(//namespace::a | //namespace::b)",
    "count(//namespace::*[. = 'C'])",
    "count(//namespace::p)",
    "count(//n/namespace::e/ancestor::*)",
    "count(//n/namespace::e/parent::n)",
    "count(//namespace::*[name() = 'c']/..)",
    "count(//n/namespace::e/self::node())",
    "count(//n/namespace::e/self::*)",
    "count(//n/namespace::text() | //n/namespace::comment())",
    "count(//n/namespace::e/child::node() | //n/namespace::e/@* | //n/namespace::e/namespace::*)",
    "count(//n/namespace::e/following-sibling::node() | //n/namespace::e/preceding-sibling::node())",
    "count(//n/namespace::e/preceding::node())",
    "count(//namespace::*[lang('x')])",
    "count(/namespace::* | //text()/namespace::* | //@*/namespace::*)",
    "/*/namespace::*[1]/.. = /*",
]


@pytest.mark.parametrize("query", NAMESPACE_QUERIES)
def test_namespace_axis_expressions_match_lxml(query):
    ours = parse(SCOPES, decode=True).evaluate(query, namespaces=SCOPES_PREFIXES)
    theirs = lxml_document(SCOPES.encode()).xpath(query, namespaces=SCOPES_PREFIXES)
    assert same(ours, str(theirs) if isinstance(theirs, str) else theirs), (ours, theirs)


@pytest.mark.parametrize(
    "query",
    ["//n/namespace::*", "//namespace::a", "/*/namespace::*[2]", "(//namespace::*)[last()]", "//*/namespace::e"],
)
def test_namespace_axis_node_sets_match_lxml(query):
    ours = parse(SCOPES, decode=True).evaluate(query, namespaces=SCOPES_PREFIXES)
    theirs = lxml_document(SCOPES.encode()).xpath(query, namespaces=SCOPES_PREFIXES)
    assert our_namespaces(ours) == their_namespaces(theirs)


NAMESPACE_DEPARTURES = [
    # Section 5.4: "xmlns=''" leaves no namespace node for the default
    # namespace; lxml gives one with an empty URI.
    ("count(//n/namespace::*)", 7.0, 8.0),
    ("count(//namespace::*)", 39.0, 40.0),
    # Section 5: an element's namespace nodes come after it and before its
    # attributes in document order; lxml puts them first in a union.
    ("name((//d:m/@at | //d:m/namespace::c | //d:m)[1])", "m", "at"),
    # Section 2.2: following holds what comes after the node in document order
    # and is not its descendant, which from a namespace node includes its
    # element's descendants; lxml starts the axis after the element's subtree,
    # as it does from an attribute (LXML_DEPARTURES).
    ("count(//d:m/namespace::c/following::*)", 4.0, 1.0),
]


@pytest.mark.parametrize("query, ours, lxml_gives", NAMESPACE_DEPARTURES)
def test_where_lxml_departs_on_the_namespace_axis(query, ours, lxml_gives):
    assert same(parse(SCOPES, decode=True).evaluate(query, namespaces=SCOPES_PREFIXES), ours)
    theirs = lxml_document(SCOPES.encode()).xpath(query, namespaces=SCOPES_PREFIXES)
    assert same(str(theirs) if isinstance(theirs, str) else theirs, lxml_gives)


def test_namespace_node_order_among_other_nodes():
    """After the element, before its attributes, with a node-set's other members."""
    doc = parse(SCOPES)
    nodes = doc.evaluate("//n/@k | //n/namespace::e | //n | //d:m/namespace::c | //o", namespaces=SCOPES_PREFIXES)
    assert [(node.kind, node.name) for node in nodes] == [
        ("namespace", "c"),
        ("element", "n"),
        ("namespace", "e"),
        ("attribute", "k"),
    ]
    # ancestor-or-self from a namespace node: its element's ancestors, then the node.
    chain = doc.evaluate("//n/namespace::e/ancestor-or-self::node()")
    assert [(node.kind, node.name) for node in chain] == [
        ("document", ""),
        ("element", "r"),
        ("element", "m"),
        ("element", "n"),
        ("namespace", "e"),
    ]
