"""Positions on the sibling axes and id(), which the evaluator answers without
listing the axis or scanning the document: the standard reading against lxml
on generated documents, the tolerant reading against the same selection with
each candidate's position tested, and each reading's order of the preceding
siblings."""

from __future__ import annotations

import random

import pytest
from test_xpath_standard_lxml import Pair, generated_document, outcome_ours, outcome_theirs, same

import larkspin

# From each element (lxml reads a relative path from its document as from
# the root element, so the document node is a context only through "/"), and
# from each node of a list: text nodes, attributes, the document's children.
SIBLING_QUERIES = [
    "following-sibling::*[1]",
    "following-sibling::node()[2]",
    "following-sibling::a[1]",
    "following-sibling::*[last()]",
    "following-sibling::node()[last()]",
    "preceding-sibling::*[1]",
    "preceding-sibling::node()[3]",
    "preceding-sibling::b[2]",
    "preceding-sibling::*[last()]",
    "preceding-sibling::node()[last()]",
    # Positions that name no node.
    "following-sibling::*[0]",
    "preceding-sibling::*[1.5]",
    "following-sibling::node()[100]",
    # Later predicates see the one node a position keeps; a position after
    # another predicate counts among its survivors.
    "following-sibling::*[1][1]",
    "preceding-sibling::node()[1][self::a]",
    "preceding-sibling::*[2][last()]",
    "preceding-sibling::*[@id][1]",
    "following-sibling::node()[position() > 1][1]",
    "following-sibling::*[self::a or self::b][last()]",
    # Lists of context nodes.
    "//text()/following-sibling::*[1]",
    "//text()/preceding-sibling::node()[1]",
    "//@*/following-sibling::node()[1]",
    "/node()/following-sibling::node()[1]",
    "/node()/preceding-sibling::node()[last()]",
    "//*/preceding-sibling::*[2]",
    "count(//*[following-sibling::*[1] = 'x y'])",
    "count(//*[preceding-sibling::*[1][@n]])",
]


def differences(pair: Pair, contexts: list[int], queries: list[str]) -> list[tuple[str, int, object, object]]:
    found = []
    for context in contexts:
        for query in queries:
            ours, theirs = outcome_ours(pair, context, query), outcome_theirs(pair, context, query)
            if not same(ours, theirs):
                found.append((query, context, ours, theirs))
    return found


@pytest.mark.parametrize("seed", range(8))
def test_standard_sibling_positions_as_lxml(seed):
    pair = Pair(generated_document(random.Random(seed)).encode())
    assert differences(pair, pair.elements, SIBLING_QUERIES) == []


@pytest.mark.parametrize("seed", range(8))
def test_standard_ids_as_lxml(seed):
    pair = Pair(generated_document(random.Random(seed)).encode())
    ids = sorted(set(pair.ours.xpath_values("//@xml:id"))) or ["i0"]
    queries = [
        f"id('{ids[0]}')",
        f"id('{' '.join(ids[:3])} nothing')",
        f"count(//*[id('{ids[-1]}')])",
        "id(//@xml:id)",
        "count(//*[id(@xml:id)])",
        "id('')",
    ]
    assert differences(pair, pair.elements[:20], queries) == []


# The same selection, its position tested candidate by candidate.
TOLERANT_QUERIES = {
    "a/following-sibling::*[1]": "a/following-sibling::*[position() = 1]",
    "a/following-sibling::*[2]": "a/following-sibling::*[position() = 2]",
    "a/following-sibling::*[last()]": "a/following-sibling::*[position() = last()]",
    "b/preceding-sibling::*[1]": "b/preceding-sibling::*[position() = 1]",
    "b/preceding-sibling::a[2]": "b/preceding-sibling::a[position() = 2]",
    "b/preceding-sibling::*[last()]": "b/preceding-sibling::*[position() = last()]",
    "b/preceding-sibling::*[1.9]": "b/preceding-sibling::*[position() = 1]",
    "b/preceding-sibling::*[0]": "b/preceding-sibling::*[position() = 0]",
    "*/following-sibling::*[1][1]": "*/following-sibling::*[position() = 1][position() = 1]",
    "*/following-sibling::*[@x][1]": "*/following-sibling::*[@x][position() = 1]",
    "*/preceding-sibling::*[2][@x]": "*/preceding-sibling::*[position() = 2][@x]",
    "@x/following-sibling::*[1]": "@x/following-sibling::*[position() = 1]",
}


def random_children(rng: random.Random, depth: int) -> str:
    parts = []
    for _ in range(rng.randrange(7)):
        name = rng.choice("ab")
        attributes = " x='1' y='2'" if rng.random() < 0.4 else ""
        inner = random_children(rng, depth - 1) if depth > 0 and rng.random() < 0.4 else rng.choice(["", "t"])
        parts.append(f"<{name}{attributes}>{inner}</{name}>" + rng.choice(["", "text", "<!--c-->"]))
    return "".join(parts)


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("fast", TOLERANT_QUERIES)
def test_tolerant_sibling_positions_as_the_listed_axis(seed, fast):
    doc = larkspin.parse("<r>" + random_children(random.Random(seed), 2) + "</r>")
    for element in [doc.root, *doc.root.iter()]:
        assert element.xpath(fast) == element.xpath(TOLERANT_QUERIES[fast]), (fast, element)


@pytest.mark.parametrize(
    "query, tolerant, standard",
    [
        # The tolerant reading lists preceding siblings in document order,
        # the standard one nearest first.
        ("//d/preceding-sibling::*[1]", ["a"], ["c"]),
        ("//d/preceding-sibling::*[last()]", ["c"], ["a"]),
        ("//d/preceding-sibling::*[2]", ["b"], ["b"]),
        ("//d/preceding-sibling::*[4]", [], []),
        ("//a/following-sibling::*[last()]", ["d"], ["d"]),
        ("//a/following-sibling::*[1]", ["b"], ["b"]),
    ],
)
def test_each_readings_order(query, tolerant, standard):
    doc = larkspin.parse("<r><a/><b/>text<c/><d/></r>")
    assert [e.name for e in doc.xpath(query)] == tolerant
    assert [e.name for e in doc.evaluate(query)] == standard
