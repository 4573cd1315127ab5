"""Never crash, never leak: repeated use, lifetimes, threads and memory limits."""

import gc
import os
import subprocess
import sys
import textwrap
import threading
import tracemalloc

import pytest

from _larkspin import Document, parse, validate

# Set by tests/run_python_asan.sh, whose extension is built with AddressSanitizer.
SANITIZED = os.environ.get("LARKSPIN_SANITIZED") == "1"

# About 20 kB: a leaked document or source copy per round shows as
# megabytes, far above allocator noise.
SAMPLE = (
    "<?xml version='1.0'?><catalog>"
    + "".join(
        f"<item id='i{i}' kind='{'ab'[i % 2]}'><name>n{i} &amp; more</name><price>{i % 17}.5</price></item>"
        for i in range(200)
    )
    + "</catalog>"
).encode()

QUERIES = [
    "//item[@id='i7']",
    "item/name/text()",
    "//item[price > 10]",
    "item[count(name) = 1][last()]",
    "//name/..",
    "//price/ancestor::*",
    "//item[@kind='a'] | //price",
    "//*[contains(., '3')]",
    "item[position() < 3]/following-sibling::item[1]",
    "//item[substring-before(@id, '1') = 'i']/@id",
]


def exercise_everything():
    doc = parse(SAMPLE)
    root = doc.root
    total = doc.element_count + len(root.name) + len(root.text) + len(root.attrs)
    for child in root.children[:20]:
        total += len(child.attrs) + len(child.attr("id")) + len(child.xpath("name")) + len(repr(child))
        total += len(child.to_xml(False))
    for query in QUERIES:
        total += len(doc.xpath(query)) + len(doc.xpath_string(query))
    total += len(doc.to_xml()) + len(doc.to_xml(False)) + len(validate(SAMPLE))
    try:
        doc.xpath("item[number() > 1]")  # raises: the text does not start with a number
    except ValueError:
        total += 1
    return total


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_memory_stays_flat_over_thousands_of_rounds():
    for _ in range(200):  # warm-up: allocator arenas, interned strings
        exercise_everything()
    gc.collect()
    tracemalloc.start()
    python_before = tracemalloc.get_traced_memory()[0]
    native_before = resident_bytes()
    for _ in range(2000):
        exercise_everything()
    gc.collect()
    python_growth = tracemalloc.get_traced_memory()[0] - python_before
    tracemalloc.stop()
    native_growth = resident_bytes() - native_before
    # A document leaked per round would be 2000 * 20 kB = 40 MB.
    assert python_growth < 256 * 1024
    # AddressSanitizer keeps freed blocks in a quarantine of up to 256 MB, so
    # resident size grows under it whatever the module does.
    if not SANITIZED:
        assert native_growth < 8 * 1024 * 1024


def test_handles_release_their_document_reference():
    doc = parse(SAMPLE)
    baseline = sys.getrefcount(doc)
    handles = [doc.root] + doc.xpath("//node()") + doc.root.children
    assert sys.getrefcount(doc) == baseline + len(handles)
    del handles
    assert sys.getrefcount(doc) == baseline


def test_failed_query_leaves_no_reference_behind():
    doc = parse("<a>x</a>")
    baseline = sys.getrefcount(doc)
    for _ in range(100):
        with pytest.raises(ValueError):
            doc.xpath("self::a[number() > 1]")
        with pytest.raises(ValueError):
            doc.xpath("self::a[" + "(" * 2000 + "1" + ")" * 2000 + "]")
    assert sys.getrefcount(doc) == baseline


def test_handles_outlive_documents_in_any_order():
    handles = []
    for i in range(50):
        doc = Document(f"<r{i}><c>{i}</c></r{i}>")
        handles.append(doc.root.children[0])
        del doc
    gc.collect()
    assert [h.text for h in handles] == [str(i) for i in range(50)]


def test_threads_parse_and_query_while_sharing_handles():
    big = SAMPLE.replace(b"<catalog>", b"<catalog>" + b"<pad/>" * 20_000)  # parsed without the lock
    inputs = [SAMPLE, big]
    expected = [{q: [n.to_xml(False) for n in parse(data).xpath(q)] for q in QUERIES} for data in inputs]
    shared = parse(SAMPLE)
    shared_children = shared.root.children
    errors = []

    def worker(seed):
        try:
            for round_ in range(30):
                which = (seed + round_) % 2
                doc = parse(inputs[which])
                query = QUERIES[(seed + round_) % len(QUERIES)]
                if [n.to_xml(False) for n in shared.xpath(query)] != expected[0][query]:
                    errors.append(f"shared document, {query}")
                if [n.to_xml(False) for n in doc.xpath(query)] != expected[which][query]:
                    errors.append(f"own document {which}, {query}")
                child = shared_children[(seed * 7 + round_) % len(shared_children)]
                if child.name != "item" or not child.attr("id").startswith("i"):
                    errors.append("shared handle")
        except Exception as error:  # reported below with its thread
            errors.append(repr(error))

    threads = [threading.Thread(target=worker, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []


def test_huge_results_and_texts():
    doc = parse(b"<r>" + b"<a>t</a>" * 200_000 + b"</r>")
    nodes = doc.xpath("//node()")
    assert len(nodes) == 400_001  # r, every a and every text node
    assert nodes[-1].text == "t"
    text = b"x" * 100_000_000
    assert len(parse(b"<a>" + text + b"</a>").root.text) == len(text)


def test_query_whose_lists_multiply_is_memory_error():
    # A single path keeps its duplicates: each "//.." multiplies the list by
    # about five here, until one list would pass 2**27 entries.
    doc = parse("<r><a><b/><b/></a><a><b/><b/>t</a></r>")
    assert len(doc.xpath("//.." * 4)) == 1088
    with pytest.raises(MemoryError, match=r"^XPath query selects too many nodes \(a list of more than 134217728\)$"):
        doc.xpath("//.." * 12)
    assert len(doc.xpath("//.." * 4)) == 1088


def run_python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=300
    )


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="uses RLIMIT_AS")
@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer's shadow memory needs terabytes of address space")
def test_memory_exhaustion_is_memory_error_and_the_process_goes_on():
    result = run_python(
        """
        import resource
        import _larkspin
        data = b"<a/>" * 40_000_000          # 160 MB: the node store needs 1.3 GB more
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * 4096
        limit = used + 600 * 1024 * 1024
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            _larkspin.parse(data)
        except MemoryError:
            print("MemoryError")
        print(_larkspin.parse("<a><b/></a>").root.children[0].name)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError", "b"]


def large_document(rounds):
    return b"<r>" + b"".join(b"<item id='%d' kind='k'><name>n</name></item>" % i for i in range(rounds)) + b"</r>"


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
def test_large_documents_in_a_loop_reuse_their_memory_and_release_it_on_request():
    from _larkspin import release_memory

    data = large_document(40_000)  # about 1.8 MB of input, a node store of several MB
    expected = parse(data).to_xml(False)
    for _ in range(5):  # warm-up: the cache fills with this size's blocks
        parse(data)
    before = resident_bytes()
    for _ in range(100):
        assert parse(data).element_count == 80_001
    # Each round reuses the blocks the previous document gave back: no growth
    # of a node store (about 10 MB) per round.
    if not SANITIZED:
        assert resident_bytes() - before < 8 * 1024 * 1024
    kept = release_memory()
    assert kept > 0
    assert release_memory() == 0
    # Documents made after the release are whole, and so are those made from
    # recycled blocks.
    assert parse(data).to_xml(False) == expected
    assert parse(data).to_xml(False) == expected
