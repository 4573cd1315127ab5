"""The benchmark suite: every comparison with the peers, in one run.

Usage: python bench/run.py [--repeat 7] [--size-mb 10] [--memory-size-mb 100] [--items 30000]
                           [--records-mb 1000] [--stream-gb 4.5]
                           [--only NAME ...] [--no-install] [--out DIR] [--tiny]

1. Installs what is missing into the running interpreter with pip: the peers
   lxml and pugixml (its PyPI binding), matplotlib, and what the module is
   built with (pybind11; cmake and ninja when the system has none); and with
   apt-get when running as root, Debian's libpugixml-dev (the C++ peer) and
   mame-data (the real-world document); without root those rows are left out.
2. Builds the C++ core benchmark and the extension module from this tree into
   build/bench (Release), and runs every script against that module.
3. Runs each comparison in a process of its own, each with one warm-up and the
   median of --repeat runs:
   core      the C++ parser against pugixml (minimal options) and the bare
             memchr scan for '<' (bench/core_bench.cpp, one process each)
   parse     parse() and parse_file() against lxml, ElementTree and the
             pugixml binding
   walk      a whole-tree walk from Python against lxml and ElementTree
   surface   the Python surface as users reach for it: handle cost, iter()
             walk, the end-to-end record task, parent, iter(tag), values
             (bench/bench_surface.py, on the item records and the catalogue)
   serialize to_xml (against lxml and ElementTree) and validate
   xpath     the XPath query set against lxml, and the item set against lxml
             and the pugixml binding (bench/bench_xpath.py)
   standard  the item set in the standard reading (evaluate) against lxml's
             xpath and the tolerant reading of the same query, compiling
             against lxml's etree.XPath, and the namespace table's first build
             against the parse (bench/bench_xpath.py --standard)
   memory    memory added by parsing a 100 MB input, a fresh process per parser
   threads   two threads parsing two large inputs against one after the other
   records   iter_records against lxml's and ElementTree's iterparse on a file of
             --records-mb, read_records with 1 and 2 workers and the Dask reader
             on 8 files of 5 MB, and iter_records over --stream-gb generated on
             the fly (bench/bench_records.py; at most 3 repeats, 1 GB a run)
4. Writes results.md (tables, targets, machine, compiler and peer versions),
   ratios.png and the raw figures, results.json, into --out (default
   bench/results), and prints the tables. A report into bench/results also
   writes its summary tables into docs/performance.md, between the marker
   comments there, leaving the page's hand-written prose as it is. A run
   with --only prints its tables and writes nothing there.

--report-only writes the report (results.md, ratios.png and, into
bench/results, the summary of docs/performance.md) again from the
results.json of --out, without running anything.

--tiny checks that the suite runs, not how fast: 0.2 MB documents, 1 000
items, a 2 MB record file and a stream of 2 MB, one repeat, its own build in build/bench-tiny/build and its results in
build/bench-tiny (unless --out says otherwise), so that it never touches the
committed results; it never writes into docs/. Nothing is asserted about
speed, by --tiny or otherwise.

Documents: the three generated shapes at --size-mb (bench/generate.py), the
--items item records (surface and the XPath item set) and the real-world
catalogue that mame-data ships (20 MB); for the memory comparison the
generated shapes at --memory-size-mb.

Each script speaks one interface: `--json` prints {"benchmark": NAME, "rows":
[{"document", "size", "operation", "seconds": {implementation: median}}]}
(memory: "bytes" instead of "seconds"); `--doc LABEL=PATH` (repeatable)
chooses the documents and `--repeat N` the repetitions.
"""

from __future__ import annotations

import argparse
import datetime
import importlib.metadata
import importlib.util
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import sysconfig
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
BUILD = ROOT / "build" / "bench"
RESULTS = BENCH / "results"
TINY = ROOT / "build" / "bench-tiny"
# The page users read the figures on: its summary tables are this report's, between these markers; the
# prose around them is written by hand.
PERFORMANCE_PAGE = ROOT / "docs" / "performance.md"
SUMMARY_BEGIN = "<!-- begin summary tables: written by bench/run.py -->"
SUMMARY_END = "<!-- end summary tables -->"
sys.path.insert(0, str(BENCH))
from common import (CORPUS, CORPUS_LABEL, CORPUS_PACKAGE, PUGIXML_BINDING, markdown_table,  # noqa: E402
                    records_table, standard_tables, surface_table, xpath_table)
from generate import ITEMS, SHAPES, ensure_file, ensure_items  # noqa: E402

COMPARISONS = ("core", "parse", "walk", "surface", "serialize", "xpath", "standard", "memory", "threads", "records")
# import name -> what pip installs: the peers, the plot, and what the module is built with (the
# build's own requirement, read from pyproject.toml, so that it is built as `pip install .` builds it).
PIP_NEEDS = {"lxml": "lxml", "pugixml": "pugixml", "matplotlib": "matplotlib", "pybind11": "pybind11",
             "distributed": "dask[dataframe,distributed]"}
PIP_TOOLS = ("cmake", "ninja")  # commands; pip has both where the system has neither
APT_PEERS = {"libpugixml-dev": Path("/usr/include/pugixml.hpp"), CORPUS_PACKAGE: CORPUS}

# (operation, peer) -> the smallest acceptable "times better than the peer".
TARGETS = {
    ("parse", "lxml"): 12.0, ("parse", "ElementTree"): 20.0, ("parse", PUGIXML_BINDING): 2.0,
    ("parse_file", "lxml"): 8.0, ("parse_file", "ElementTree"): 10.0,
    ("core", "pugixml"): 2.0, ("core", "memchr floor"): 1 / 3,
    ("walk", "lxml"): 1.0,
    ("iter walk", "lxml"): 2.0,
    ("parse+iter walk", "ElementTree"): 4.0,
    ("end-to-end", "lxml"): 5.0, ("end-to-end", "ElementTree"): 8.0,
    ("parent", "lxml"): 1.0,
    ("iter(tag)", "lxml"): 3.0,
    ("values", "lxml"): 10.0,
    ("to_xml", "lxml"): 2.0,
    ("xpath", "lxml"): 1.0, ("xpath", PUGIXML_BINDING): 1.5,
    ("memory", "lxml"): 4.0, ("memory", "ElementTree"): 2.0,
    ("iter_records", "lxml"): 5.0, ("iter_records", "ElementTree"): 5.0,
}
# Queries with a predicate, against the pugixml binding: the compiled tree, resolved functions and
# in-place attribute tests are meant to pay most there.
PREDICATE_VS_PUGIXML_BINDING = 2.0
# Targets set for the generated item records only (the catalogue's records are larger and nested).
ITEMS_ONLY = {("end-to-end", "ElementTree")}
HANDLE_NS = 100.0  # the most a handle may cost, in ns
LINEAR_LOOP = 8.0  # parent loop: time at 4n over time at n; linear gives 4, quadratic 16
STREAM_PEAK_MB = 100.0  # the most iter_records may hold, whatever the input's size
ROWS_PER_WORKER_MB_S = 50.0  # read_records with three fields, one worker
TWO_WORKERS_SPEEDUP = 1.5
# read_table: against read_records' rows and iter_records' MB/s with one worker; two workers over one
# worker on a corpus and within one file; against pandas.read_xml and lxml's iterparse into a DataFrame.
TABLE_VS_ROWS = 3.0
TABLE_VS_ITER_RECORDS = 0.5
TABLE_TWO_WORKERS = {"corpus": 1.7, "one file": 1.5}
TABLE_VS_PEERS = {"pandas.read_xml": 30.0, "lxml to DataFrame": 10.0}
TABLE_MEMORY_MB = 100.0  # read_table may hold the table and this much more
RECORDS_REPEAT = 3  # a run of the records comparison reads 1 GB per reader
# The standard reading (evaluate) on each item query: times faster than lxml's xpath, and the most
# time it may take relative to the tolerant reading of the same query; compiling, times faster than
# lxml's etree.XPath; the namespace table's first build, the largest share of the parse of the
# real-world catalogue.
STANDARD_VS_LXML = 8.0
STANDARD_VS_TOLERANT = 1.25
STANDARD_COMPILE_VS_LXML = 1.0
NAMESPACE_TABLE_SHARE = 0.20


# --- setting up ----------------------------------------------------------------------------------

def build_requirement(name: str) -> str:
    """`name` with the version range pyproject.toml's build requirements give it, if any."""
    found = re.search(rf'"({re.escape(name)}\b[^"]*)"', (ROOT / "pyproject.toml").read_text())
    return found.group(1) if found else name


def install_peers() -> None:
    """Installs into the running interpreter what it lacks, and the Debian packages when root."""
    missing = [build_requirement(package) for module, package in PIP_NEEDS.items()
               if importlib.util.find_spec(module) is None]
    missing += [tool for tool in PIP_TOOLS if shutil.which(tool) is None]
    if missing:
        subprocess.run([sys.executable, "-m", "pip", "install", "--disable-pip-version-check", *missing],
                       check=True)
        importlib.invalidate_caches()
    apt_missing = [package for package, marker in APT_PEERS.items() if not marker.exists()]
    if not apt_missing:
        return
    if os.geteuid() != 0 or shutil.which("apt-get") is None:
        print(f"note: {', '.join(apt_missing)} not installed (needs root and apt-get); their rows are left out")
        return
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *apt_missing], check=True, env=env)


def build(directory: Path) -> Path:
    """Builds the module and the core benchmark; returns the core benchmark's path. The scripts find
    the module through PYTHONPATH."""
    try:
        import pybind11
    except ImportError:
        raise SystemExit("pybind11 is needed to build the module: run without --no-install, or pip install it")

    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(directory), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DLARKSPIN_BUILD_BENCH=ON", "-DLARKSPIN_BUILD_PYTHON=ON", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
         f"-DPython_EXECUTABLE={sys.executable}"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(directory), "--target", "core_bench", "_larkspin", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    os.environ["PYTHONPATH"] = os.pathsep.join([str(directory), os.environ.get("PYTHONPATH", "")])
    return directory / "core_bench"


# --- running the comparisons ---------------------------------------------------------------------

def doc_arguments(docs: list[tuple[str, Path]]) -> list[str]:
    return [arg for label, path in docs for arg in ("--doc", f"{label}={path}")]


def run_script(name: str, doc_args: list[str], repeat: int, extra: list[str] = ()) -> list[dict]:
    """The rows of the script's --json result."""
    command = [sys.executable, str(BENCH / name), "--json", "--repeat", str(repeat), *doc_args, *extra]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{name} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])["rows"]


def core_rows(binary: Path, docs: list[tuple[str, Path]], repeat: int) -> list[dict]:
    """Each round runs the three measurements once each, in turn, each in a fresh process (median of
    three parses after a warm-up); a figure is the median over the rounds."""
    names = {"larkspin": "larkspin core", "larkspin_cold": "larkspin core cold", "pugixml": "pugixml",
             "memchr_floor": "memchr floor"}
    sizes = {str(path): (label, path.stat().st_size) for label, path in docs}
    samples: dict[str, dict[str, list[float]]] = {label: {} for label, _ in docs}
    for _ in range(repeat):
        for what, name in names.items():
            out = subprocess.run([str(binary), "--repeat", "3", "--only", what, *sizes],
                                 check=True, capture_output=True, text=True).stdout
            for line in out.splitlines():
                row = json.loads(line)
                label, size = sizes[row["file"]]
                samples[label].setdefault(name, []).append(size / 1e6 / row["mb_per_s"])
    return [{"document": label, "size": path.stat().st_size, "operation": "core",
             "seconds": {name: statistics.median(values) for name, values in samples[label].items()}}
            for label, path in docs]


# --- reporting -----------------------------------------------------------------------------------

def command_output(command: list[str]) -> str:
    try:
        return subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "not available"


def package_version(name: str) -> str:
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def environment(build_dir: Path) -> dict[str, str]:
    cpu = next((line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
                if line.startswith("model name")), platform.processor())
    cache = (build_dir / "CMakeCache.txt").read_text()
    compiler = re.search(r"CMAKE_CXX_COMPILER:\w+=(.*)", cache).group(1)
    import lxml
    import lxml.etree
    import matplotlib
    import pyexpat

    commit = command_output(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"])
    dirty = command_output(["git", "-C", str(ROOT), "status", "--porcelain", "--untracked-files=no"])
    return {
        "date": datetime.date.today().isoformat(),
        "commit": commit + (" with local changes" if dirty and dirty != "not available" else ""),
        "cpu": f"{cpu}, {os.cpu_count()} cores",
        "compiler": command_output([compiler, "--version"]).splitlines()[0] + " (-O3, Release)",
        "python": f"CPython {platform.python_version()}",
        "lxml": f"lxml {lxml.__version__} (libxml2 {'.'.join(map(str, lxml.etree.LIBXML_VERSION))})",
        "ElementTree": f"xml.etree.ElementTree of CPython {platform.python_version()} ({pyexpat.EXPAT_VERSION})",
        "pugixml": "pugixml " + command_output(["dpkg-query", "-W", "-f", "${Version}", "libpugixml-dev"]),
        "corpus": f"{CORPUS} from {CORPUS_PACKAGE} "
                  + command_output(["dpkg-query", "-W", "-f", "${Version}", CORPUS_PACKAGE]),
        PUGIXML_BINDING: f"pugixml {package_version('pugixml')} from PyPI",
        "matplotlib": matplotlib.__version__,
    }


def ratio(row: dict, peer: str, ours: str) -> float:
    """How many times better than the peer: peer time / our time (memory: peer bytes / our bytes)."""
    values = row.get("seconds") or row["bytes"]
    return values[peer] / values[ours]


def throughput_table(rows: list[dict], ours: str, peers: list[str], operation_label: bool = False) -> str:
    headers = ["document"] + (["operation"] if operation_label else []) + [f"{ours} MB/s"]
    headers += [f"{peer} MB/s" for peer in peers] + [f"vs {peer}" for peer in peers]
    table = []
    for row in rows:
        mb_s = {name: row["size"] / 1e6 / seconds for name, seconds in row["seconds"].items()}
        cells = [f"{row['document']} ({row['size'] / 1e6:.0f} MB)"] + ([row["operation"]] if operation_label else [])
        cells.append(f"{mb_s[ours]:.0f}")
        cells += [f"{mb_s[peer]:.0f}" if peer in mb_s else "-" for peer in peers]
        cells += [f"{ratio(row, peer, ours):.2f}x" if peer in mb_s else "-" for peer in peers]
        table.append(cells)
    return markdown_table(headers, table)


def per_handle_ns(row: dict) -> float:
    return row["seconds"]["larkspin"] / row["count"] * 1e9


def loop_growth(row: dict) -> float:
    """The parent loop's time at 4n over its time at n."""
    return row["seconds"]["4n"] / row["seconds"]["n"]


def target_rows(results: dict) -> list[tuple[str, str, str, str, str, bool]]:
    """(comparison, document, peer, measured, target, met) for every target measured."""
    checks = []
    for comparison, rows in results.items():
        for row in rows:
            operation = row["operation"] if comparison in ("parse", "serialize", "surface", "records") else comparison
            document = f"{row['document']}: `{row['operation']}`" if comparison == "xpath" else row["document"]
            if operation.startswith("handle"):
                ns = per_handle_ns(row)
                checks.append((operation, document, "(ns per handle)", f"{ns:.0f}", f"<= {HANDLE_NS:.0f}",
                               ns <= HANDLE_NS))
            elif operation == "parent loop":
                growth = loop_growth(row)
                checks.append((operation, document, "(time at 4n / at n)", f"{growth:.2f}", f"< {LINEAR_LOOP:g}",
                               growth < LINEAR_LOOP))
            elif comparison == "records":
                checks += records_checks(row)
            elif comparison == "standard":
                checks += standard_checks(row)
                continue
            ours = "larkspin core" if comparison == "core" else "larkspin"
            for peer in row.get("seconds") or row["bytes"]:
                target = TARGETS.get((operation, peer))
                if comparison == "xpath" and peer == PUGIXML_BINDING and "[" in row["operation"]:
                    target = PREDICATE_VS_PUGIXML_BINDING
                if target is None or ((operation, peer) in ITEMS_ONLY and row["document"] != "items"):
                    continue
                value = ratio(row, peer, ours)
                checks.append((operation, document, peer, f"{value:.2f}", f"{target:.2f}", value >= target))
    return checks


def standard_checks(row: dict) -> list[tuple[str, str, str, str, str, bool]]:
    """The standard reading's targets: evaluate against lxml and against the tolerant reading, compiling
    against lxml, and the namespace table's share of the parse of the real-world catalogue."""
    seconds = row["seconds"]
    if row["operation"] == "namespace table":
        if row["document"] != CORPUS_LABEL:
            return []
        share = seconds["table"] / seconds["parse"]
        return [("namespace table", row["document"], "(share of the parse)", f"{share:.0%}",
                 f"<= {NAMESPACE_TABLE_SHARE:.0%}", share <= NAMESPACE_TABLE_SHARE)]
    document = f"{row['document']}: `{row['operation']}`"
    if row["operation"].startswith("compile"):
        value = seconds["lxml"] / seconds["larkspin"]
        return [("standard compile", document, "lxml", f"{value:.2f}", f"{STANDARD_COMPILE_VS_LXML:.2f}",
                 value >= STANDARD_COMPILE_VS_LXML)]
    vs_lxml = seconds["lxml"] / seconds["larkspin"]
    vs_tolerant = seconds["larkspin"] / seconds["tolerant reading"]
    return [("standard", document, "lxml", f"{vs_lxml:.2f}", f"{STANDARD_VS_LXML:.2f}", vs_lxml >= STANDARD_VS_LXML),
            ("standard", document, "tolerant reading (time / its time)", f"{vs_tolerant:.2f}",
             f"<= {STANDARD_VS_TOLERANT:.2f}", vs_tolerant <= STANDARD_VS_TOLERANT)]


def records_checks(row: dict) -> list[tuple[str, str, str, str, str, bool]]:
    """The records comparison's own targets: flat memory, and rows per worker and per core."""
    if row["operation"] == "read_table memory":
        peak, table = row["peak"]["read_table"] / 1e6, row["table"]["read_table"] / 1e6
        return [("read_table memory", row["document"], "(peak MB)", f"{peak:.0f}",
                 f"<= {table:.0f} + {TABLE_MEMORY_MB:.0f}", peak <= table + TABLE_MEMORY_MB)]
    if row["operation"].startswith("iter_records") or row["operation"].endswith("memory"):
        # Our reader comes first; the peers beside it in the iter_records row have no such target.
        peak_bytes = next(iter(row["peak"].values()))
        peak = peak_bytes / 1e6
        return [(f"{row['operation']}", row["document"], "(peak MB)", f"{peak:.0f}",
                 f"< {STREAM_PEAK_MB:.0f}", peak < STREAM_PEAK_MB)]
    if row["operation"] == "read_table":
        return table_checks(row)
    one, two = row["seconds"]["1 worker"], row["seconds"]["2 workers"]
    mb_s = row["size"] / 1e6 / one
    return [("read_records, 1 worker", row["document"], "(MB/s)", f"{mb_s:.0f}", f">= {ROWS_PER_WORKER_MB_S:.0f}",
             mb_s >= ROWS_PER_WORKER_MB_S),
            ("read_records, 2 workers", row["document"], "(speed-up over 1)", f"{one / two:.2f}",
             f">= {TWO_WORKERS_SPEEDUP}", one / two >= TWO_WORKERS_SPEEDUP)]


def table_checks(row: dict) -> list[tuple[str, str, str, str, str, bool]]:
    seconds = row["seconds"]
    one, two = seconds["1 worker"], seconds["2 workers"]
    checks = [("read_table vs read_records, 1 worker", row["document"], "(rows/s ratio)",
               f"{seconds['read_records, 1 worker'] / one:.2f}", f">= {TABLE_VS_ROWS}",
               seconds["read_records, 1 worker"] / one >= TABLE_VS_ROWS)]
    if "iter_records" in seconds:
        value = seconds["iter_records"] / one
        checks.append(("read_table vs iter_records MB/s", row["document"], "(ratio)", f"{value:.2f}",
                       f">= {TABLE_VS_ITER_RECORDS}", value >= TABLE_VS_ITER_RECORDS))
    target = TABLE_TWO_WORKERS["corpus" if "files" in row["document"] else "one file"]
    checks.append(("read_table, 2 workers", row["document"], "(speed-up over 1)", f"{one / two:.2f}",
                   f">= {target}", one / two >= target))
    value = seconds["read_records, 1 worker"] / seconds["read_records, 2 workers"]
    checks.append(("read_records, 2 workers", row["document"], "(speed-up over 1)", f"{value:.2f}", ">= 1.0",
                   value >= 1.0))
    for peer, target in TABLE_VS_PEERS.items():
        value = seconds[peer] / min(one, two)
        checks.append((f"read_table vs {peer}", row["document"], "(speed-up)", f"{value:.1f}", f">= {target:.0f}",
                       value >= target))
    return checks


def summary_table(results: dict) -> str:
    """One row per document: how many times better than each peer, per comparison."""
    columns = [  # (header, rows, operation, peer, ours)
        ("parse vs lxml", "parse", "parse", "lxml", "larkspin"),
        ("parse vs ElementTree", "parse", "parse", "ElementTree", "larkspin"),
        ("parse_file vs lxml", "parse", "parse_file", "lxml", "larkspin"),
        ("parse_file vs ElementTree", "parse", "parse_file", "ElementTree", "larkspin"),
        ("core vs pugixml", "core", "core", "pugixml", "larkspin core"),
        ("core vs memchr floor", "core", "core", "memchr floor", "larkspin core"),
        ("walk vs lxml", "walk", "walk", "lxml", "larkspin"),
        ("to_xml vs lxml", "serialize", "to_xml", "lxml", "larkspin"),
        ("memory vs lxml", "memory", "memory", "lxml", "larkspin"),
        ("memory vs ElementTree", "memory", "memory", "ElementTree", "larkspin"),
    ]
    columns = [column for column in columns if results.get(column[1])]
    labels = list(dict.fromkeys(row["document"] for column in columns for row in results[column[1]]))
    table = []
    for label in labels:
        cells = [label]
        for _, comparison, operation, peer, ours in columns:
            row = next((row for row in results[comparison] if row["document"] == label
                        and row["operation"] == operation), None)
            cells.append(f"{ratio(row, peer, ours):.2f}x" if row else "-")
        table.append(cells)
    return markdown_table(["document"] + [column[0] for column in columns], table)


def surface_summary(rows: list[dict]) -> str:
    """One row per document: the surface's figures against their targets."""
    columns = [  # (header, operation, peer); peer None: the figure itself
        ("handle, xpath", "handle xpath", None), ("handle, children", "handle children", None),
        ("iter walk vs lxml", "iter walk", "lxml"),
        ("parse+iter walk vs ElementTree", "parse+iter walk", "ElementTree"),
        ("end-to-end vs lxml", "end-to-end", "lxml"), ("end-to-end vs ElementTree", "end-to-end", "ElementTree"),
        ("parent vs lxml", "parent", "lxml"), ("parent loop 4n / n", "parent loop", None),
        ("iter(tag) vs lxml", "iter(tag)", "lxml"), ("values vs lxml", "values", "lxml"),
    ]
    table = []
    for label in dict.fromkeys(row["document"] for row in rows):
        by_operation = {row["operation"]: row for row in rows if row["document"] == label}
        cells = [label]
        for _, operation, peer in columns:
            row = by_operation.get(operation)
            if row is None:  # the catalogue has no parent loop: no documents of n and 4n records
                cells.append("-")
            elif operation.startswith("handle"):
                cells.append(f"{per_handle_ns(row):.0f} ns")
            elif peer is None:
                cells.append(f"{loop_growth(row):.2f}")
            else:
                cells.append(f"{ratio(row, peer, 'larkspin'):.2f}x")
        table.append(cells)
    return markdown_table(["document"] + [header for header, _, _ in columns], table)


def summary_section(results: dict) -> list[str]:
    """The summary tables with their captions, as results.md and docs/performance.md show them."""
    out = ["How many times better than the peer: faster, or for memory less added "
           "(for the memchr floor, its time over ours).", "", summary_table(results), ""]
    if "surface" in results:
        out += ["The Python surface (bench/bench_surface.py): a handle's cost in ns, the parent loop's growth "
                "from n to 4n records (linear: 4), and otherwise how many times faster than the peer.", "",
                surface_summary(results["surface"]), ""]
    return out


def fills_summary_page(tiny: bool, out: Path) -> bool:
    """Whether a report into `out` writes the summary of docs/performance.md: only one into the committed
    results, whose figures the page shows; never --tiny's, which measures nothing."""
    return not tiny and out.resolve() == RESULTS.resolve()


def write_summary_page(results: dict, env: dict[str, str], made_by: str, repeat: int,
                       page: Path = PERFORMANCE_PAGE) -> None:
    """Replaces what lies between the page's markers with the summary tables; the rest of the page is
    left as it is."""
    text = page.read_text(encoding="utf-8")
    begin, end = text.find(SUMMARY_BEGIN), text.find(SUMMARY_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{page}: the summary markers are missing ({SUMMARY_BEGIN} ... {SUMMARY_END})")
    block = [f"From `{made_by}` on {env['date']} at commit {env['commit']}, medians of {repeat} runs after one "
             f"warm-up.", "", *summary_section(results)]
    text = text[:begin + len(SUMMARY_BEGIN)] + "\n\n" + "\n".join(block) + "\n" + text[end:]
    page.write_text(text, encoding="utf-8")


def write_markdown(results: dict, env: dict[str, str], made_by: str, repeat: int) -> str:
    out = ["# Benchmark results", ""]
    out.append(f"Made by `{made_by}` on {env['date']} at commit {env['commit']}; "
               f"medians of {repeat} runs after one warm-up, every comparison in a process of its own.")
    out.append("")
    out.append(markdown_table(["", ""], [[key, value] for key, value in env.items() if key not in ("date", "commit")]))
    out += ["", "![Throughput and memory ratios against the peers](ratios.png)", ""]

    out += ["## Summary", "", *summary_section(results)]
    checks = target_rows(results)
    if checks:
        out += ["## Targets", "",
                "Ratio: how many times faster than the peer (for memory: how many times less memory added; "
                "for the memchr floor: the floor's time over ours, so 0.33 means three times the floor's time).",
                ""]
        out.append(markdown_table(["comparison", "document", "peer", "ratio", "target", "met"],
                                  [[c, d, p, r, t, "yes" if met else "**no**"] for c, d, p, r, t, met in checks]))
        out.append("")
    if "parse" in results:
        out += ["## Parse", "", "`parse(bytes)` against `lxml.etree.fromstring`, `ElementTree.fromstring` and the "
                "pugixml binding's `load_buffer`; `parse_file(path)` against `lxml.etree.parse`, `ElementTree.parse` "
                "and `load_file`. MB/s of input.", ""]
        out += [throughput_table(results["parse"], "larkspin", ["lxml", "ElementTree", PUGIXML_BINDING],
                                 operation_label=True), ""]
    if "core" in results:
        out += ["## C++ core", "", "`parse_document` over a buffer in memory, against pugixml's `load_buffer` "
                "with `parse_minimal` (which copies the buffer first, as the module copies nothing but reads "
                "in place) and against counting the '<' bytes with memchr: the floor no parser can beat.", ""]
        out += ["Warm: a steady loop, each parse reusing the blocks the previous document gave back; the cold "
                "column empties that cache before every parse, as a process's first parse finds it.", ""]
        out += [throughput_table(results["core"], "larkspin core", ["pugixml", "memchr floor", "larkspin core cold"]),
                ""]
    if "walk" in results:
        out += ["## Tree walk", "", "Every element's name, attributes (as a dict) and children, and the text "
                "of every element without element children, from Python (bench/bench_walk.py).", ""]
        out += [throughput_table(results["walk"], "larkspin", ["lxml", "ElementTree"]), ""]
    if "surface" in results:
        out += ["## Python surface", "", "bench/bench_surface.py: each operation as its users write it with each "
                "library (the script's docstring gives the code); handle rows in ns per handle, the rest in ms.", ""]
        out += [surface_table(results["surface"]), ""]
    if "serialize" in results:
        out += ["## to_xml and validate", "", "MB/s of input document size. "
                "to_xml: `to_xml(False)` against `lxml.etree.tostring` and `ElementTree.tostring`; "
                "pretty: `to_xml(True)` against lxml's `pretty_print=True`; validate has no peer here.", ""]
        out += [throughput_table(results["serialize"], "larkspin", ["lxml", "ElementTree"], operation_label=True),
                ""]
    if "xpath" in results:
        out += ["## XPath", "", "The query sets of bench/bench_xpath.py: `Document.xpath` against lxml's `xpath` on "
                "the same document and, on the item records, against the pugixml binding's `select_nodes` listed "
                "as a user iterates it; result objects included. Results: each side's count (a single path here "
                "keeps the repeats a node-set drops); `*`: one run over the budget, not repeated.", ""]
        out += [xpath_table(results["xpath"]), ""]
    if "standard" in results:
        out += ["## Standard XPath", "", "bench/bench_xpath.py --standard: the item set compiled once with "
                "`XPath(query, standard=True)` and answered by `Document.evaluate`, against lxml's `etree.XPath` "
                "and the tolerant reading's `Document.xpath` of the same query (whose count keeps the repeats a "
                "single path gives); compiling each query 1000 times against `etree.XPath`; the namespace table's "
                "first build (the first standard query reading an attribute, less the second) against the parse. "
                "Medians in ms.", ""]
        out += [standard_tables(results["standard"]), ""]
    if "memory" in results:
        out += ["## Memory", "", "Peak resident memory added by parsing the document's bytes (tree alive), "
                "in a fresh process per parser; the input's own bytes are not counted.", ""]
        table = [[f"{row['document']} ({row['size'] / 1e6:.0f} MB)",
                  *(f"{row['bytes'][p] / 1e6:.0f} MB ({row['bytes'][p] / row['size']:.2f}x input)"
                    for p in ("larkspin", "lxml", "ElementTree")),
                  f"{ratio(row, 'lxml', 'larkspin'):.1f}x", f"{ratio(row, 'ElementTree', 'larkspin'):.1f}x"]
                 for row in results["memory"]]
        out += [markdown_table(["document", "larkspin", "lxml", "ElementTree", "lxml / larkspin",
                                "ElementTree / larkspin"], table), ""]
    if "records" in results:
        out += ["## Records of large files", "", "bench/bench_records.py: `iter_records` against lxml's and "
                "ElementTree's `iterparse` with the recipe that keeps memory flat (and without it), each reading "
                "every record's id; `read_records` with three fields and the Dask reader on a corpus; `read_table` "
                "with the same fields (price as float64) against `read_records`, `iter_records`, `pandas.read_xml` "
                "and lxml's `iterparse` into a DataFrame, on the corpus, one file and the real software list; "
                "the memory `read_table`, `iter_batches` and `larkspin records --format parquet` hold; a stream "
                "generated as it is read. Peak: resident memory of the reader's process and its workers.", ""]
        out += [records_table(results["records"]), ""]
    if "threads" in results:
        out += ["## Two threads", "", "Two large inputs parsed one after the other, then by two threads at once; "
                "the interpreter lock is released while the core parses (and while parse_file reads). The control "
                "row hashes the same bytes, which also runs without the lock: no speed-up there means no second "
                "core was free during the run.", ""]
        table = [[row["document"], row["operation"], f"{row['seconds']['one after the other'] * 1e3:.1f}",
                  f"{row['seconds']['two threads'] * 1e3:.1f}",
                  f"{row['seconds']['one after the other'] / row['seconds']['two threads']:.2f}x"]
                 for row in results["threads"]]
        out += [markdown_table(["inputs", "operation", "one after the other ms", "two threads ms", "speed-up"],
                               table), ""]
    return "\n".join(out)


PEER_COLORS = {"lxml": "#4c72b0", "ElementTree": "#dd8452", "pugixml": "#55a868", "memchr floor": "#8c8c8c",
               PUGIXML_BINDING: "#c44e52"}


def plot(results: dict, path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def bars(rows, ours, peers, label=lambda row: row["document"]):
        values = rows if isinstance(rows, list) else []
        return [(f"{label(row)} vs {peer}", peer, ratio(row, peer, ours)) for row in values for peer in peers
                if peer in (row.get("seconds") or row.get("bytes"))]

    def operation(name):
        return [row for row in results.get("parse", []) + results.get("serialize", []) if row["operation"] == name]

    def targets(key, peers):
        return [(TARGETS[key, peer], peer) for peer in peers if (key, peer) in TARGETS]

    def query(row):
        return f"{row['document']}: {row['operation']}"[:50]

    parse_peers = ["lxml", "ElementTree", PUGIXML_BINDING]
    surface = [row for row in results.get("surface", []) if "larkspin" in row["seconds"]
               and not row["operation"].startswith("handle")]
    panels = [  # (title, bars, [(target, peer)])
        ("parse(bytes)", bars(operation("parse"), "larkspin", parse_peers), targets("parse", parse_peers)),
        ("parse_file(path)", bars(operation("parse_file"), "larkspin", parse_peers),
         targets("parse_file", parse_peers)),
        ("C++ core", bars(results.get("core", []), "larkspin core", ["pugixml", "memchr floor"]),
         targets("core", ["pugixml", "memchr floor"])),
        ("tree walk", bars(results.get("walk", []), "larkspin", ["lxml", "ElementTree"]), targets("walk", ["lxml"])),
        ("Python surface (targets in the table)",
         bars(surface, "larkspin", ["lxml", "ElementTree"], lambda row: f"{row['document']}: {row['operation']}"), []),
        ("to_xml(False)", bars(operation("to_xml"), "larkspin", ["lxml", "ElementTree"]), targets("to_xml", ["lxml"])),
        ("XPath", bars(results.get("xpath", []), "larkspin", ["lxml", PUGIXML_BINDING], query),
         targets("xpath", ["lxml", PUGIXML_BINDING])),
        ("iter_records (streaming)", bars([row for row in results.get("records", [])
                                           if row["operation"] == "iter_records"], "larkspin", ["lxml", "ElementTree"]),
         targets("iter_records", ["lxml", "ElementTree"])),
        ("memory added (peer's over ours)", bars(results.get("memory", []), "larkspin", ["lxml", "ElementTree"]),
         targets("memory", ["lxml", "ElementTree"])),
    ]
    panels = [panel for panel in panels if panel[1]]
    heights = [0.26 * len(panel[1]) + 0.9 for panel in panels]
    fig, axes = plt.subplots(len(panels), 1, figsize=(9, sum(heights) + 0.5),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    for ax, (title, panel_bars, targets) in zip(axes[:, 0], panels):
        ax.barh(range(len(panel_bars)), [value for _, _, value in panel_bars],
                color=[PEER_COLORS[peer] for _, peer, _ in panel_bars])
        ax.set_yticks(range(len(panel_bars)), [label for label, _, _ in panel_bars], fontsize=7)
        ax.invert_yaxis()
        ax.set_xscale("log")
        ax.tick_params(axis="x", labelsize=7)
        ax.axvline(1, color="black", linewidth=0.8)
        for target, peer in targets:
            ax.axvline(target, color=PEER_COLORS[peer], linestyle="--", linewidth=1.2,
                       label=f"target vs {peer}: {target:.2g}x")
        for i, (_, _, value) in enumerate(panel_bars):
            ax.text(value, i, f" {value:.0f}x" if value >= 100 else f" {value:.2g}x", va="center", fontsize=6)
        if targets:
            ax.legend(fontsize=6, loc="best")
        ax.set_title(f"{title}: times better than the peer (log scale)", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def write_report(results: dict, env: dict[str, str], made_by: str, repeat: int, out: Path,
                 fill_summary_page: bool) -> None:
    """results.md and ratios.png into `out`, and the summary of docs/performance.md when asked; prints the
    tables."""
    markdown = write_markdown(results, env, made_by, repeat)
    print(markdown)
    out.mkdir(parents=True, exist_ok=True)
    (out / "results.md").write_text(markdown + "\n")
    plot(results, out / "ratios.png")
    written = [out / "results.md", out / "ratios.png"]
    if fill_summary_page:
        write_summary_page(results, env, made_by, repeat)
        written.append(PERFORMANCE_PAGE)
    print(f"\nwritten: {', '.join(map(str, written))} (raw figures: {out / 'results.json'})")


# --- main ----------------------------------------------------------------------------------------

def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--memory-size-mb", type=float, default=100.0)
    parser.add_argument("--items", type=int, default=ITEMS, help="item records for surface and the XPath item set")
    parser.add_argument("--records-mb", type=float, default=1000.0, help="size of the large record file")
    parser.add_argument("--stream-gb", type=float, default=4.5,
                        help="GB of records streamed from a generator through iter_records (0: not)")
    parser.add_argument("--only", nargs="+", choices=COMPARISONS, default=list(COMPARISONS))
    parser.add_argument("--no-install", action="store_true", help="use what is installed, install nothing")
    parser.add_argument("--out", type=Path, help="where results.md and ratios.png go (default: bench/results)")
    parser.add_argument("--tiny", action="store_true",
                        help="check that the suite runs: small documents, one repeat, built in and written to "
                             "build/bench-tiny")
    parser.add_argument("--report-only", action="store_true",
                        help="write results.md, ratios.png and docs/performance.md's summary again from the "
                             "results.json of --out")
    args = parser.parse_args()
    build_dir, out = BUILD, args.out or RESULTS
    if args.tiny:
        args.repeat, args.size_mb, args.memory_size_mb, args.items = 1, 0.2, 0.2, 1000
        args.records_mb, args.stream_gb = 2.0, 0.002
        build_dir, out = TINY / "build", args.out or TINY
    made_by = "python bench/run.py " + ("--tiny" if args.tiny else f"--repeat {args.repeat}")
    raw = out / "results.json"

    if args.report_only:
        if not raw.exists():
            raise SystemExit(f"{raw} does not exist: a whole run writes it")
        saved = json.loads(raw.read_text())
        # The run's own command line: this one only asks for the report.
        made_by = saved.get("made_by", made_by)
        write_report(saved["results"], saved["environment"], made_by, saved.get("repeat", args.repeat), out,
                     fills_summary_page(args.tiny, out))
        return

    # What pip installs for this interpreter (cmake, ninja) is found by commands too, activated or not.
    os.environ["PATH"] = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", "")])
    if not args.no_install:
        install_peers()
    core_bench = build(build_dir)
    docs = [(shape, ensure_file(shape, args.size_mb)) for shape in SHAPES]
    corpus = [(CORPUS_LABEL, CORPUS)] if CORPUS.exists() else []
    doc_args = doc_arguments(docs + corpus)

    results: dict[str, list[dict]] = {}
    for comparison in args.only:
        print(f"running {comparison} ...", file=sys.stderr, flush=True)
        if comparison == "core":
            results["core"] = core_rows(core_bench, docs + corpus, args.repeat)
        elif comparison == "surface":
            results["surface"] = run_script("bench_surface.py", doc_arguments([("items", ensure_items(args.items))]
                                                                             + corpus), args.repeat)
        elif comparison == "xpath":
            results["xpath"] = run_script("bench_xpath.py", [], args.repeat,
                                          ["--size-mb", str(args.size_mb), "--items", str(args.items), "--scaling", ""])
        elif comparison == "standard":
            results["standard"] = run_script("bench_xpath.py", [], args.repeat, ["--standard", "--items", str(args.items)])
        elif comparison == "memory":
            memory_docs = [(shape, ensure_file(shape, args.memory_size_mb)) for shape in SHAPES]
            results["memory"] = run_script("bench_memory.py", doc_arguments(memory_docs + corpus), args.repeat)
        elif comparison == "threads":
            # Two inputs that take about as long as each other, so that the
            # two threads overlap for most of the time.
            pair = [(label, path) for label, path in docs if label in ("records", "nested")]
            results["threads"] = run_script("bench_threads.py", doc_arguments(pair), args.repeat)
        elif comparison == "records":
            results["records"] = run_script("bench_records.py", [], min(args.repeat, RECORDS_REPEAT),
                                            ["--size-mb", str(args.records_mb), "--stream-gb", str(args.stream_gb),
                                             "--file-mb", str(min(5.0, args.records_mb / 8))])
        else:
            results[comparison] = run_script(f"bench_{comparison}.py", doc_args, args.repeat)

    env = environment(build_dir)
    whole = set(args.only) == set(COMPARISONS)
    # The raw figures are saved before the report is made from them (--report-only makes it again).
    if whole:
        out.mkdir(parents=True, exist_ok=True)
    saved = raw if whole else build_dir / "results-partial.json"
    saved.write_text(json.dumps({"environment": env, "results": results, "repeat": args.repeat, "made_by": made_by},
                                indent=1))
    if not whole:
        print(write_markdown(results, env, made_by, args.repeat))
        print(f"\npartial run: {out} left as it was (raw figures: {saved})")
        return
    write_report(results, env, made_by, args.repeat, out, fills_summary_page(args.tiny, out))


if __name__ == "__main__":
    main()
