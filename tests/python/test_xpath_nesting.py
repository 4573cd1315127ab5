"""Deeply nested XPath queries are refused with ValueError instead of
exhausting the stack; queries at the nesting limit still run."""

import re

import pytest

import _larkspin

REFUSED = "^" + re.escape("XPath query nested too deeply (more than 1000 levels)") + "$"

DOC = _larkspin.parse("<r><a x='1'>one</a></r>")

# Each builder gives a predicate text `levels` deep.
SHAPES = {
    "parentheses": lambda levels: "(" * levels + "1" + ")" * levels,
    "function calls": lambda levels: "concat(" * levels + ")" * levels,
    "operator chain": lambda levels: "1" + " + 1" * levels,
    "paths in predicates": lambda levels: "self::a[" * levels + "]" * levels,
}


@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
@pytest.mark.parametrize(
    "run", [DOC.xpath, DOC.xpath_string, DOC.root.xpath], ids=["Document.xpath", "xpath_string", "Element.xpath"]
)
def test_hundred_thousand_levels_raise_value_error(shape, run):
    with pytest.raises(ValueError, match=REFUSED):
        run("a[" + shape(100_000) + "]")


@pytest.mark.parametrize("shape", SHAPES.values(), ids=SHAPES.keys())
def test_limit_is_exact(shape):
    # The predicate is a level itself.
    DOC.xpath("a[" + shape(999) + "]")
    with pytest.raises(ValueError, match=REFUSED):
        DOC.xpath("a[" + shape(1000) + "]")


def test_query_at_the_limit_evaluates_every_level():
    # 999 self steps, each with the next as its predicate, all matching.
    query = "a" + "[self::a" * 999 + "]" * 999
    assert [element.name for element in DOC.xpath(query)] == ["a"]
    assert DOC.xpath_string(query) == "one"


def test_union_members_are_limited_one_by_one():
    deep = "a[" + "(" * 999 + "1" + ")" * 999 + "]"
    assert [element.name for element in DOC.xpath(deep + " | " + deep)] == ["a"]
