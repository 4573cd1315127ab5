"""Differential test: generated queries over generated documents select the
same nodes here as in lxml.

The documents hold elements, attributes and text only: the parser skips
comments, CDATA sections and processing instructions, and keeps entity
references undecoded, where lxml reads all of them. Every element carries a
unique ``id`` and an integer ``n``; some carry a word ``k``; the elements named
``v`` hold an integer and nothing else.

The queries stay inside the part of the dialect where both agree. Left out,
with the reason:

- Result order and repeats of a single path: here a single path keeps the
  order its steps produce and every repeat, while lxml returns a set in
  document order. Each query is therefore also run as the union ``Q|``, which
  is sorted and free of repeats here too, and compared in order; the single
  path is compared as a set.
- The document node, which lxml leaves out of its results.
- Positional predicates on preceding-sibling, whose candidates run from the
  parent's first child here (farthest first), nearest first in lxml.
- text() on any axis but child and descendant (it selects nothing here), and
  text() inside predicates (here the function "text", the text content).
- Comparisons where one side is not a number or an attribute may be absent:
  text that reads as no number compares as text here (NaN in lxml), and
  ``@k`` is a string here, so an absent attribute compares as "" rather than
  as an empty node-set. Relational and ``!=`` comparisons therefore use only
  ``@n`` and the ``v`` elements, which always hold integers.
- Booleans compared with other values (here as the text "true"/"false"),
  numbers turned into strings (here in "%f" form), division by a value that
  can be zero (always positive infinity here), ``count(@*)`` (an attribute
  reference is a string or boolean here, not a node-set).
- Paths inside predicates that the predicate reader does not collect whole:
  a path starting with ``*``, ``..`` or ``.`` followed by more steps, and
  ``//`` after ``.``.
- Namespaces, entities, comments, CDATA and processing instructions.
"""

from __future__ import annotations

import itertools
import random

import lxml.etree
import pytest

from _larkspin import parse

NAMES = "abcd"
WORDS = ["wa", "wb", "wab", "wba", "word", "wz"]


def make_document(rng: random.Random) -> str:
    ids = itertools.count()

    def element(name: str, depth: int) -> str:
        n = next(ids)
        attrs = f' id="e{n}" n="{rng.randint(0, 12)}"'
        if rng.random() < 0.5:
            attrs += f' k="{rng.choice(WORDS)}"'
        if name == "v":
            return f"<v{attrs}>{rng.randint(0, 30)}</v>"
        parts = []
        for _ in range(rng.randint(1, 4) if depth < 3 else rng.randint(0, 3) if depth < 6 else 0):
            roll = rng.random()
            if roll < 0.2:
                parts.append(rng.choice(WORDS) + str(rng.randint(0, 9)))
            elif roll < 0.35:
                parts.append(element("v", depth + 1))
            else:
                parts.append(element(rng.choice(NAMES), depth + 1))
        return f"<{name}{attrs}>{''.join(parts)}</{name}>" if parts or rng.random() < 0.5 else f"<{name}{attrs}/>"

    return element("r", 0)


# --- queries ----------------------------------------------------------------


def name_test(rng):
    return rng.choice([*NAMES, "v", "*", "*"])


def value_comparison(rng):
    op = rng.choice(["=", "!=", "<", "<=", ">", ">="])
    left = rng.choice(["@n", "v", "@n + 1", "@n * 2", "@n - 3", "-@n", "@n mod 3", "sum(v)", "count(v)",
                       "count(a)", "count(descendant::v)", "string-length(@k)", "floor(@n div 2)",
                       "round(@n div 4)", "ceiling(@n div 3)"])
    return f"{left} {op} {rng.randint(-2, 14)}"


def string_test(rng):
    word = rng.choice(WORDS)
    return rng.choice([
        f"@k = '{word}'",
        f"'{word}' = @k",
        f"contains(@k, '{word[:2]}')",
        f"starts-with(@k, '{word[:2]}')",
        f"contains(., '{word}')",
        f"starts-with(., '{word[:1]}')",
        f"name() = '{rng.choice(NAMES)}'",
        f"local-name() = '{rng.choice(NAMES)}'",
        f"starts-with(name(), '{rng.choice(NAMES)}')",
        f"substring(@k, 2, 1) = '{word[1]}'",
        f"normalize-space(@k) = '{word}'",
        f"translate(@k, 'ab', 'ba') = '{word}'",
        f"concat(@k, 'x') = '{word}x'",
        f"substring-before(@k, 'a') = '{word[:1]}'",
        f"string-length(@k) = {len(word)}",
    ])


def existence_test(rng):
    return rng.choice([
        "@k", "a", "b", "v", "a/b", "b/v", "a[v]", "b[@k]", "a[@n > 5]", "not(a)", "not(@k)", "ancestor::a",
        "parent::b", "following-sibling::c", "preceding-sibling::d", "descendant::v", "self::a",
        "/r/a", "count(a) = 0", "true()", "false()", "boolean(b)",
    ])


def predicate(rng, positional: bool) -> str:
    kinds = [value_comparison, string_test, existence_test]
    if positional:
        kinds.append(lambda r: r.choice(["1", "2", "last()", "position() > 1", "position() = last() - 1",
                                         "position() mod 2 = 1", "position() < 3"]))
    body = rng.choice(kinds)(rng)
    if rng.random() < 0.2:
        body = f"{body} {rng.choice(['and', 'or'])} {rng.choice(kinds)(rng)}"
    if rng.random() < 0.1:
        body = f"not({body})"
    return f"[{body}]"


def step(rng, last: bool) -> str:
    """One step; `last` allows steps that end a path (text(), attributes)."""
    roll = rng.random()
    predicates_allowed, positional = True, True
    if roll < 0.35:
        text = name_test(rng)
    elif roll < 0.45:
        text = "descendant::" + name_test(rng)
    elif roll < 0.5:
        text, predicates_allowed = "..", False
    elif roll < 0.55:
        text = "parent::" + name_test(rng)
    elif roll < 0.62:
        text = rng.choice(["ancestor::", "ancestor-or-self::"]) + name_test(rng)
    elif roll < 0.7:
        text = "following-sibling::" + name_test(rng)
    elif roll < 0.74:
        text = "preceding-sibling::" + name_test(rng)
        positional = False
    elif roll < 0.77:
        # Text nodes among the candidates: attribute comparisons would differ.
        text, predicates_allowed = rng.choice(["following-sibling::node()", "preceding-sibling::node()"]), False
    elif roll < 0.82:
        text = "self::" + name_test(rng)
    elif roll < 0.85:
        text, predicates_allowed = ".", False
    elif last and roll < 0.9:
        text, predicates_allowed = rng.choice(["text()", "node()", "descendant::text()"]), False
    elif last and roll < 0.95:
        text, predicates_allowed = rng.choice(["@k", "@n", "@*"]), False
    else:
        text = name_test(rng)
    if predicates_allowed:
        for _ in range(rng.choice([0, 0, 0, 1, 1, 2])):
            text += predicate(rng, positional)
    return text


def location_path(rng) -> str:
    start = rng.choice(["", "", "", "/r/", "//", ".//"])
    count = rng.randint(1, 3)
    steps = [step(rng, i == count - 1) for i in range(count)]
    joined = start
    for i, text in enumerate(steps):
        joined += text if i == 0 else rng.choice(["/", "/", "//"]) + text
    return joined


def make_query(rng) -> str:
    query = location_path(rng)
    if rng.random() < 0.15:
        query += " | " + location_path(rng)
    return query


# --- comparison ---------------------------------------------------------------


def our_keys(handles):
    """Elements by id, attributes by @name, text nodes by their text; the
    document node, which lxml never returns, is left out."""
    keys = []
    for handle in handles:
        if handle.name and handle.attrs:
            keys.append(handle.attr("id"))
        elif handle.name:
            keys.append("@" + handle.name)
        elif not handle.children:
            keys.append("'" + handle.text)
    return keys


def lxml_keys(results):
    keys = []
    for item in results:
        if isinstance(item, lxml.etree._Element):
            keys.append(item.get("id"))
        elif item.is_attribute:
            keys.append("@" + item.attrname)
        else:
            keys.append("'" + str(item))
    return keys


SEEDS = range(200)
QUERIES_PER_DOCUMENT = 25


@pytest.mark.parametrize("seed", SEEDS)
def test_same_nodes_as_lxml(seed):
    rng = random.Random(seed)
    xml = make_document(rng)
    ours = parse(xml)
    theirs = lxml.etree.fromstring(xml)
    elements = theirs.xpath("//*")
    for _ in range(QUERIES_PER_DOCUMENT):
        query = make_query(rng)
        expected = lxml_keys(theirs.xpath(query))
        context = f"query {query!r} on {xml}"
        assert our_keys(ours.xpath(query + "|")) == expected, context
        assert set(our_keys(ours.xpath(query))) == set(expected), context

        # Element.xpath from some element, for a relative path without a union.
        path = location_path(rng).lstrip("/")
        if path.startswith("."):
            continue
        origin = rng.choice(elements)
        (handle,) = ours.xpath(f"//*[@id='{origin.get('id')}']")
        expected = lxml_keys(origin.xpath(path))
        assert set(our_keys(handle.xpath(path))) == set(expected), f"element {origin.get('id')}: {path!r} on {xml}"


# --- names beyond ASCII -------------------------------------------------------

NON_ASCII_DOCUMENT = """<r id="r">
  <café id="c1" ü="1"><élan id="e1" ü="2">x</élan><日本 id="j1" 名前="値"/></café>
  <café id="c2"><élan id="e2">y</élan><élan id="e3" ü="2"/></café>
  <cafés id="c3"/><caf id="c4"/>
</r>"""


@pytest.mark.parametrize(
    "query",
    [
        "//café",
        "café/élan",
        "/r/café[2]/élan[@ü='2']",
        "//*[@ü='2']",
        "//café[élan='x']",
        "//café[élan/@ü]/@id",
        "//élan/ancestor::café",
        "//日本/@名前",
        "//café[日本/@名前='値']",
        "//élan[. = 'y']/following-sibling::élan",
        "café/@ü | //cafés",
    ],
)
def test_non_ascii_names_select_as_in_lxml(query):
    expected = lxml_keys(lxml.etree.fromstring(NON_ASCII_DOCUMENT).xpath(query))
    assert expected, "a query that selects nothing would prove nothing"
    assert our_keys(parse(NON_ASCII_DOCUMENT).xpath(query + "|")) == expected
