"""Ctrl-C stops a long query: the signal handler's exception (KeyboardInterrupt
for SIGINT) comes out of the call within a fraction of a second, and the
document answers the next query as before."""

import os
import signal
import subprocess
import sys
import time

import pytest

import larkspin

pytestmark = pytest.mark.skipif(os.name != "posix", reason="sends itself SIGINT with os.kill")

# For each of the 20 000 a elements, a walk of the whole document for every b
# it counts, each b again walking it for the a elements: days of work, which
# only the signal ends. The walks start from the candidate (an absolute path
# would be the same for every candidate, and worked out once).
SLOW_QUERY = "//a[count(ancestor::r//b[count(ancestor::r//a) > 0]) > 0]"
XML = "<r>" + "<a><b/></a>" * 20_000 + "</r>"  # 40 001 elements

# Far above the ~1 ms between two checks, but far below the query's duration.
PROMPT = 2.0


@pytest.fixture(scope="module")
def document():
    return larkspin.parse(XML)


# Another process sends the signal, and prints the moment it did, so that the
# moment is known whatever this process's threads are doing.
SENDER = """
import os, signal, sys, time
time.sleep(float(sys.argv[2]))
print(time.time(), flush=True)
os.kill(int(sys.argv[1]), signal.SIGINT)
"""


def send_sigint_after(delay):
    """Starts a process that sends this process SIGINT after `delay` seconds;
    its stdout receives the time.time() of the send."""
    return subprocess.Popen([sys.executable, "-c", SENDER, str(os.getpid()), str(delay)], stdout=subprocess.PIPE, text=True)


def seconds_since_sent(sender):
    sent = float(sender.communicate(timeout=30)[0])
    return time.time() - sent


CALLS = {
    "Document.xpath": lambda doc: doc.xpath(SLOW_QUERY),
    "Document.xpath_string": lambda doc: doc.xpath_string(SLOW_QUERY),
    "Element.xpath": lambda doc: doc.root.xpath(SLOW_QUERY[2:]),  # a[...] from the root
    "Document.evaluate": lambda doc: doc.evaluate(SLOW_QUERY),
    # Below the size from which a query runs without the interpreter lock.
    "small document": lambda doc: larkspin.parse("<r>" + "<a><b/></a>" * 3000 + "</r>").xpath(SLOW_QUERY),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_sigint_stops_a_long_query(document, call):
    sender = send_sigint_after(0.2)
    with pytest.raises(KeyboardInterrupt):
        call(document)
    assert seconds_since_sent(sender) < PROMPT
    # Nothing of the stopped call is left behind.
    assert len(document.xpath("//a")) == 20_000
    assert [e.name for e in document.root.xpath("a[2]/..")] == ["r"]


class Stop(Exception):
    pass


def test_the_handlers_exception_is_what_python_sees(document):
    def handler(signum, frame):
        raise Stop(signum)

    previous = signal.signal(signal.SIGINT, handler)
    try:
        sender = send_sigint_after(0.2)
        with pytest.raises(Stop) as raised:
            document.xpath(SLOW_QUERY)
        assert seconds_since_sent(sender) < PROMPT
    finally:
        signal.signal(signal.SIGINT, previous)
    assert raised.value.args == (signal.SIGINT,)
    assert document.xpath("a[1]/b")[0].name == "b"


def test_command_line_stops_with_status_130(tmp_path):
    path = tmp_path / "slow.xml"
    path.write_text(XML)
    process = subprocess.Popen(
        [sys.executable, "-m", "larkspin", "xpath", str(path), SLOW_QUERY],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    # Start-up and the parse take well under a second; then the query runs.
    time.sleep(1.5)
    assert process.poll() is None
    process.send_signal(signal.SIGINT)
    sent = time.monotonic()
    stdout, stderr = process.communicate(timeout=30)
    assert time.monotonic() - sent < PROMPT
    assert (process.returncode, stdout, stderr) == (130, b"", b"")


def test_other_threads_run_while_a_query_works(document):
    """A query over a large document runs without the interpreter lock: a
    Python loop beside it keeps most of its speed (with the lock held it
    kept about 2%)."""
    import threading

    def spins(seconds):
        count, end = 0, time.perf_counter() + seconds
        while time.perf_counter() < end:
            count += 1
        return count

    alone = spins(0.3)
    started = threading.Event()
    worker = threading.Thread(target=lambda: (started.set(), document.xpath("//a[position() <= 4000][count(ancestor::r//b) > 0][1]")))
    worker.start()
    started.wait()
    beside = spins(0.3)
    worker.join()
    assert beside > alone * 0.25, f"{beside} loops beside the query against {alone} alone"


def test_threads_query_one_document_at_once(document):
    from concurrent.futures import ThreadPoolExecutor

    queries = ["//a[b][last()]", "count(//b)", "//a[position() mod 997 = 0]/b", "string(//a[5000])"]
    alone = [document.evaluate(query) for query in queries]
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(document.evaluate, queries * 8))
    assert together == alone * 8
