"""The documentation: its links lead somewhere, and its runnable examples still give what they show.

A relative link in README.md, HACKING.md or docs/*.md must name a file that
exists, and a `#anchor` into one of those pages a heading it has, by the rules
GitHub uses to make a heading's anchor. Examples written as interactive
sessions (```pycon blocks of `>>>` lines) in those pages are run as doctests from the
repository's root, each block on its own with `larkspin` imported, so an
example cannot keep a result the module no longer gives.
"""

from __future__ import annotations

import doctest
import pathlib
import re
import runpy
import sys
import types

import pytest

import larkspin

REPO = pathlib.Path(__file__).resolve().parents[2]
PAGES = [REPO / "README.md", REPO / "HACKING.md", *sorted((REPO / "docs").glob("*.md"))]

FENCE = re.compile(r"^\s*(```|~~~)")
INLINE_CODE = re.compile(r"(`+)(.+?)\1")
# [text](target) and ![alt](target); the text may hold brackets of inline code, removed before this runs.
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def prose_lines(text: str) -> list[str]:
    """The lines outside fenced code blocks."""
    lines, in_fence = [], False
    for line in text.splitlines():
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        if not in_fence:
            lines.append(line)
    return lines


def github_anchor(heading: str) -> str:
    """The anchor GitHub gives a heading: its rendered text (code marks and link targets dropped) in lower
    case, without characters other than letters, digits, spaces, hyphens and underscores, spaces made
    hyphens."""
    text = INLINE_CODE.sub(lambda match: match.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[*]", "", text).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(page: pathlib.Path) -> set[str]:
    """Every heading's anchor; a repeated one gets -1, -2, ... as GitHub numbers them."""
    seen: dict[str, int] = {}
    found = set()
    for line in prose_lines(page.read_text(encoding="utf-8")):
        heading = HEADING.match(line)
        if not heading:
            continue
        anchor = github_anchor(heading.group(2))
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        found.add(anchor if count == 0 else f"{anchor}-{count}")
    return found


def links(page: pathlib.Path) -> list[str]:
    targets = []
    for line in prose_lines(page.read_text(encoding="utf-8")):
        targets += LINK.findall(INLINE_CODE.sub("", line))
    return targets


def relative_links() -> list[tuple[str, str]]:
    return [(str(page.relative_to(REPO)), target) for page in PAGES for target in links(page)
            if not re.match(r"[a-z][a-z0-9+.-]*:", target)]


@pytest.mark.parametrize(("heading", "anchor"), [
    ("## Two readings of XPath", "two-readings-of-xpath"),
    ("### `parse_file`", "parse_file"),
    ("### `Document.xpath_values`", "documentxpath_values"),
    ("## Decoding: what an XML processor reports", "decoding-what-an-xml-processor-reports"),
    ("### `Element.find`, `Element.findall`, `Element.findtext`", "elementfind-elementfindall-elementfindtext"),
    ("## Standard XPath 1.0", "standard-xpath-10"),
    ("### The [tolerant](x.md) reading", "the-tolerant-reading"),
    ("## `__version__`", "__version__"),
])
def test_anchor_follows_githubs_rules(heading, anchor):
    assert github_anchor(HEADING.match(heading).group(2)) == anchor


def test_repeated_headings_are_numbered(tmp_path):
    page = tmp_path / "page.md"
    page.write_text("# A\n## Notes\n```\n## Notes in code\n```\n## Notes\n")
    assert anchors(page) == {"a", "notes", "notes-1"}


def test_every_page_is_found():
    assert (REPO / "docs" / "api.md") in PAGES and (REPO / "README.md") in PAGES


@pytest.mark.parametrize(("page", "target"), relative_links())
def test_relative_link_leads_to_a_file_and_heading(page, target):
    path, _, anchor = target.partition("#")
    destination = (REPO / page).parent / path if path else REPO / page
    assert destination.exists(), f"{page}: {target} names no file"
    if anchor and destination.suffix == ".md":
        assert anchor in anchors(destination), f"{page}: {target} names no heading of {destination.name}"


def runnable_examples() -> list[tuple[str, int, str]]:
    """(page, line, source) of each ```pycon block."""
    examples = []
    for page in PAGES:
        lines = page.read_text(encoding="utf-8").splitlines()
        start = None
        for number, line in enumerate(lines, 1):
            if start is None and line.strip() == "```pycon":
                start = number
            elif start is not None and line.strip() == "```":
                examples.append((str(page.relative_to(REPO)), start, "\n".join(lines[start:number - 1]) + "\n"))
                start = None
    return examples


def test_readme_and_api_page_have_runnable_examples():
    assert {"README.md", "docs/api.md"} <= {page for page, _, _ in runnable_examples()}


@pytest.mark.parametrize(("page", "line", "source"), runnable_examples(),
                         ids=[f"{page}:{line}" for page, line, _ in runnable_examples()])
def test_example_gives_what_it_shows(page, line, source, monkeypatch):
    monkeypatch.chdir(REPO)
    test = doctest.DocTestParser().get_doctest(source, {"larkspin": larkspin}, f"{page}:{line}", page, line)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    failures = []
    runner.run(test, out=failures.append)
    assert runner.failures == 0, "".join(failures)


def bench_run():
    """bench/run.py's functions, loaded without running its main()."""
    return types.SimpleNamespace(**runpy.run_path(str(REPO / "bench" / "run.py"), run_name="bench_run"))


@pytest.fixture
def run_py(monkeypatch):
    monkeypatch.setattr(sys, "path", list(sys.path))  # run.py puts bench/ first to import its helpers
    return bench_run()


def test_performance_page_has_one_place_for_the_generated_tables(run_py):
    text = run_py.PERFORMANCE_PAGE.read_text(encoding="utf-8")
    assert text.count(run_py.SUMMARY_BEGIN) == 1 and text.count(run_py.SUMMARY_END) == 1
    assert text.index(run_py.SUMMARY_BEGIN) < text.index(run_py.SUMMARY_END)


PARSE_ROWS = {"parse": [{"document": "records", "size": 10**7, "operation": "parse",
                         "seconds": {"larkspin": 1.0, "lxml": 16.0, "ElementTree": 25.0}}]}
ENVIRONMENT = {"date": "2026-12-16", "commit": "51e0f65"}


def test_report_replaces_only_the_generated_tables(run_py, tmp_path):
    page = tmp_path / "performance.md"
    prose_before, prose_after = "# Performance\n\nWritten by hand.\n\n", "\n\nAlso by hand: 5.5x.\n"
    page.write_text(f"{prose_before}{run_py.SUMMARY_BEGIN}\n| old | table |\n{run_py.SUMMARY_END}{prose_after}")
    for _ in range(2):  # a second report replaces the first, leaving one block
        run_py.write_summary_page(PARSE_ROWS, ENVIRONMENT, "python bench/run.py --repeat 5", 5, page)
    text = page.read_text()
    assert text.startswith(prose_before + run_py.SUMMARY_BEGIN) and text.endswith(run_py.SUMMARY_END + prose_after)
    assert "| old | table |" not in text and text.count(run_py.SUMMARY_BEGIN) == 1
    assert "| records | 16.00x | 25.00x |" in text and "at commit 51e0f65" in text


def test_report_refuses_a_page_without_its_markers(run_py, tmp_path):
    page = tmp_path / "performance.md"
    page.write_text("# Performance\n\nNo markers.\n")
    with pytest.raises(SystemExit, match="markers"):
        run_py.write_summary_page(PARSE_ROWS, ENVIRONMENT, "python bench/run.py", 5, page)
    assert page.read_text() == "# Performance\n\nNo markers.\n"


@pytest.mark.parametrize(("tiny", "out", "written"), [
    (False, "bench/results", True),
    (True, "build/bench-tiny", False),
    (True, "bench/results", False),
    (False, "build/elsewhere", False),
])
def test_only_a_report_into_the_committed_results_fills_the_page(run_py, tiny, out, written):
    assert run_py.fills_summary_page(tiny, run_py.ROOT / out) is written
