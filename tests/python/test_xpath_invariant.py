"""Operands that are the same for every candidate (absolute paths, variables,
functions of those) are worked out once per call: the answers stay those of
working them out for each candidate, errors come only from a predicate that is
reached, and the time grows with the document, not with its square."""

from __future__ import annotations

import time

import lxml.etree
import pytest

from larkspin import XPathError, parse


def shelf(n: int) -> str:
    items = "".join(f"<e id='i{i}' n='{i % 7}'>{'t' if i % 3 else 'tt'}{i % 5}</e>" for i in range(n))
    return f"<r>{items}<f>i3</f></r>"


# Each query with an invariant operand, and the same query with that operand
# reached from the candidate (ancestor::r stands for /r), which is worked out
# for each candidate as before.
PAIRS = [
    ("count(//e[@id = /*])", "count(//e[@id = ancestor::r])"),
    ("count(//e[. = /r/e[5]])", "count(//e[. = ancestor::r/e[5]])"),
    ("count(//e[@n = /r/e[3]/@n])", "count(//e[@n = ancestor::r/e[3]/@n])"),
    ("count(//e[string-length(/r/e[1]) > 1])", "count(//e[string-length(ancestor::r/e[1]) > 1])"),
    ("count(//e[count(//e) > 3])", "count(//e[count(ancestor::r//e) > 3])"),
    ("count(//e[@n != /r/e/@n])", "count(//e[@n != ancestor::r/e/@n])"),
    ("count(//e[@n != /r/e[1]/@n])", "count(//e[@n != ancestor::r/e[1]/@n])"),
    ("count(//e[@n < /r/e[4]/@n])", "count(//e[@n < ancestor::r/e[4]/@n])"),
    ("count(//e[/r/e[4]/@n > @n])", "count(//e[ancestor::r/e[4]/@n > @n])"),
    ("count(//e[@n >= /r/e/@n])", "count(//e[@n >= ancestor::r/e/@n])"),
    ("count(//e[/r/e[2] = .])", "count(//e[ancestor::r/e[2] = .])"),
    ("count(//e[@n = /r/e[@n > 4]/@n])", "count(//e[@n = ancestor::r/e[@n > 4]/@n])"),
    ("count(//e[@id = /r/f])", "count(//e[@id = ancestor::r/f])"),
    ("count(//e[/r/nothing != @n])", "count(//e[ancestor::r/nothing != @n])"),
    ("count(//e[@n = /r/e[last()]/@n])", "count(//e[@n = ancestor::r/e[last()]/@n])"),
    ("count(//e[contains(/r/e[5], .)])", "count(//e[contains(ancestor::r/e[5], .)])"),
    ("count(//e[starts-with(., substring(/r/e[2], 1, 1))])", "count(//e[starts-with(., substring(ancestor::r/e[2], 1, 1))])"),
    ("count(//e[/r/e[2]])", "count(//e[ancestor::r/e[2]])"),
    ("count(//e[count(/r/e) - 2])", "count(//e[count(ancestor::r/e) - 2])"),
    ("count(//e[@n = sum(/r/e[position() < 3]/@n)])", "count(//e[@n = sum(ancestor::r/e[position() < 3]/@n)])"),
]
STANDARD_ONLY = [
    ("count(//e[@n = 2 * count(/r/f)])", "count(//e[@n = 2 * count(ancestor::r/f)])"),
    ("count(//e[@n = (/r/e)[3]/@n])", "count(//e[@n = (ancestor::r/e)[3]/@n])"),
    ("count(//e[@n = /r/e[2]/@n | /r/e[4]/@n])", "count(//e[@n = ancestor::r/e[2]/@n | ancestor::r/e[4]/@n])"),
    ("count(//e[true() = /r/nothing])", "count(//e[true() = ancestor::r/nothing])"),
    ("count(//e[id('i4 i9')/@n = @n])", "count(//e[ancestor::r/e[@xml:id = 'i4' or @xml:id = 'i9']/@n = @n])"),
]


@pytest.mark.parametrize("invariant, per_candidate", PAIRS + STANDARD_ONLY)
def test_standard_reading_answers_as_lxml(invariant, per_candidate):
    xml = shelf(40).replace("id=", "xml:id=")
    doc = parse(xml)
    theirs = lxml.etree.fromstring(xml).getroottree()
    assert doc.evaluate(invariant) == doc.evaluate(per_candidate) == theirs.xpath(invariant)


@pytest.mark.parametrize("invariant, per_candidate", PAIRS)
def test_tolerant_reading_answers_as_per_candidate(invariant, per_candidate):
    root = parse(shelf(40)).root
    # The tolerant reading's queries are paths: the argument of count() is the query.
    selected = root.xpath(invariant[len("count(//"):-1])
    assert selected == root.xpath(per_candidate[len("count(//"):-1])


def test_an_operand_never_reached_raises_nothing():
    doc = parse(shelf(5))
    assert doc.evaluate("//nothing[$v/x]", v="s") == []
    with pytest.raises(XPathError, match="needs a node-set"):
        doc.evaluate("//e[$v/x]", v="s")


# The invariant queries above at n and 4n elements: worked out once, four times
# the elements take about four times as long; worked out per candidate they
# took sixteen times (minutes for some at 20 000 elements). The best of a few
# runs in processor time, so that a busy machine does not decide (in wall time
# a load of 12 on two cores made linear queries look 14 times slower).
SCALED = ["count(//e[@id = /*])", "count(//e[. = /r/e[5]])", "count(//e[@n = /r/e[3]/@n])",
          "count(//e[count(//e) > 3])", "count(//e[@n != /r/e/@n])", "count(//e[@n = /r/e/@n])"]


def best_time(call, runs: int = 5) -> float:
    times = []
    for _ in range(runs):
        start = time.process_time()
        call()
        times.append(time.process_time() - start)
    return min(times)


@pytest.mark.parametrize("query", SCALED)
@pytest.mark.parametrize("standard", [True, False])
def test_time_grows_with_the_document_not_its_square(query, standard):
    # Both sizes above the one from which queries release the interpreter lock.
    small, large = parse(shelf(5000)), parse(shelf(20000))

    def run(doc):
        return (lambda: doc.evaluate(query)) if standard else (lambda: doc.root.xpath(query[len("count(//"):-1]))

    ratio = best_time(run(large)) / best_time(run(small))
    assert ratio < 8, f"{query}: 4x the elements took {ratio:.1f}x the time"
