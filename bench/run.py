"""The benchmark suite: every comparison with the peers, in one run.

Usage: python bench/run.py [--repeat 7] [--size-mb 10] [--memory-size-mb 100]
                           [--only NAME ...] [--no-install]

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
   parse     parse() and parse_file() against lxml and ElementTree
   walk      a whole-tree walk from Python against lxml and ElementTree
   serialize to_xml (against lxml and ElementTree) and validate
   xpath     the XPath query set against lxml (bench/bench_xpath.py)
   memory    memory added by parsing a 100 MB input, a fresh process per parser
   threads   two threads parsing two large inputs against one after the other
4. Writes bench/results/results.md (tables, targets, machine, compiler and
   peer versions) and bench/results/ratios.png, and prints the tables. A run
   with --only prints its tables and leaves bench/results/ alone.

Documents: the three generated shapes at --size-mb (bench/generate.py) and the
real-world catalogue that mame-data ships (20 MB); for the memory comparison
the generated shapes at --memory-size-mb.

Each script speaks one interface: `--json` prints {"benchmark": NAME, "rows":
[{"document", "size", "operation", "seconds": {implementation: median}}]}
(memory: "bytes" instead of "seconds"); `--doc LABEL=PATH` (repeatable)
chooses the documents and `--repeat N` the repetitions. A script that does
not take --json yet is run plain, and its Markdown table is read instead.
"""

from __future__ import annotations

import argparse
import datetime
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
sys.path.insert(0, str(BENCH))
from common import CORPUS, CORPUS_LABEL, CORPUS_PACKAGE, markdown_table  # noqa: E402
from generate import SHAPES, ensure_file  # noqa: E402

COMPARISONS = ("core", "parse", "walk", "serialize", "xpath", "memory", "threads")
# import name -> what pip installs: the peers, the plot, and what the module is built with (the
# build's own requirement, read from pyproject.toml, so that it is built as `pip install .` builds it).
PIP_NEEDS = {"lxml": "lxml", "pugixml": "pugixml", "matplotlib": "matplotlib", "pybind11": "pybind11"}
PIP_TOOLS = ("cmake", "ninja")  # commands; pip has both where the system has neither
APT_PEERS = {"libpugixml-dev": Path("/usr/include/pugixml.hpp"), CORPUS_PACKAGE: CORPUS}

# (comparison, peer) -> the smallest acceptable "times better than the peer".
TARGETS = {
    ("parse", "lxml"): 5.0, ("parse", "ElementTree"): 10.0,
    ("parse_file", "lxml"): 5.0, ("parse_file", "ElementTree"): 10.0,
    ("core", "pugixml"): 1.0, ("core", "memchr floor"): 1 / 3,
    ("walk", "lxml"): 1.0,
    ("to_xml", "lxml"): 2.0,
    ("xpath", "lxml"): 1.0,
    ("memory", "lxml"): 3.0, ("memory", "ElementTree"): 2.0,
}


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


def build() -> dict[str, Path]:
    import pybind11

    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DLARKSPIN_BUILD_BENCH=ON", "-DLARKSPIN_BUILD_PYTHON=ON", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
         f"-DPython_EXECUTABLE={sys.executable}"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "core_bench", "_larkspin", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    return {"core_bench": BUILD / "core_bench", "module_dir": BUILD}


# --- running the comparisons ---------------------------------------------------------------------

def script_env() -> dict[str, str]:
    return dict(os.environ, PYTHONPATH=os.pathsep.join([str(BUILD), os.environ.get("PYTHONPATH", "")]))


def run_script(name: str, doc_args: list[str], repeat: int, extra: list[str] = ()) -> dict | None:
    """The script's --json result, or None when it does not take --json."""
    command = [sys.executable, str(BENCH / name), "--json", "--repeat", str(repeat), *doc_args, *extra]
    done = subprocess.run(command, capture_output=True, text=True, env=script_env())
    if done.returncode == 2 and "unrecognized arguments" in done.stderr:
        return None
    if done.returncode != 0:
        raise SystemExit(f"{name} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def read_markdown_table(text: str) -> list[dict[str, str]]:
    lines = [line for line in text.splitlines() if line.startswith("|")]
    if len(lines) < 2:
        return []
    cells = [[cell.strip() for cell in line.strip().strip("|").split("|")] for line in lines]
    width = len(cells[0])
    # A '|' inside the first cell (a union query) splits it: join it again.
    rows = [[" | ".join(row[:len(row) - width + 1])] + row[len(row) - width + 1:] for row in cells[2:]]
    return [dict(zip(cells[0], row)) for row in rows]


def number(cell: str) -> float:
    return float(re.match(r"[\d.]+", cell.replace(",", "")).group())


def core_rows(binary: Path, docs: list[tuple[str, Path]], repeat: int) -> list[dict]:
    """Each round runs the three measurements once each, in turn, each in a fresh process (median of
    three parses after a warm-up); a figure is the median over the rounds."""
    names = {"larkspin": "larkspin core", "pugixml": "pugixml", "memchr_floor": "memchr floor"}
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


def serialize_rows(doc_args: list[str], docs: list[tuple[str, Path]], repeat: int, size_mb: float) -> dict:
    result = run_script("bench_serialize.py", doc_args, repeat)
    if result is not None:
        return {"rows": result["rows"], "source": "--json"}
    # The script's own table: MB/s of input size for the generated shapes.
    text = subprocess.run([sys.executable, str(BENCH / "bench_serialize.py"), "--repeat", str(repeat),
                           "--size-mb", str(size_mb)], check=True, capture_output=True, text=True,
                          env=script_env()).stdout
    sizes = dict((label, path.stat().st_size) for label, path in docs)
    rows = []
    for row in read_markdown_table(text):
        label = row["document"].split(" (")[0]
        size = sizes[label]
        to_seconds = {"larkspin": "to_xml(False)", "lxml": "lxml", "ElementTree": "ElementTree"}
        rows.append({"document": label, "size": size, "operation": "to_xml",
                     "seconds": {impl: size / 1e6 / number(row[col]) for impl, col in to_seconds.items()}})
        rows.append({"document": label, "size": size, "operation": "to_xml pretty",
                     "seconds": {"larkspin": size / 1e6 / number(row["to_xml(True)"]),
                                 "lxml": size / 1e6 / number(row["lxml pretty"])}})
        rows.append({"document": label, "size": size, "operation": "validate",
                     "seconds": {"larkspin": size / 1e6 / number(row["validate"])}})
    return {"rows": rows, "source": "table (bench_serialize.py has no --json yet)"}


def xpath_rows(repeat: int, size_mb: float) -> dict:
    result = run_script("bench_xpath.py", [], repeat, ["--size-mb", str(size_mb), "--scaling", ""])
    if result is not None:
        return {"rows": result["rows"], "source": "--json"}
    text = subprocess.run([sys.executable, str(BENCH / "bench_xpath.py"), "--repeat", str(repeat),
                           "--size-mb", str(size_mb), "--scaling", ""], check=True, capture_output=True,
                          text=True, env=script_env()).stdout
    rows = []
    for row in read_markdown_table(text):
        document, _, query = row["query"].partition(": ")
        rows.append({"document": document, "operation": query.strip("`"),
                     "seconds": {"larkspin": number(row["larkspin ms"]) / 1e3, "lxml": number(row["lxml ms"]) / 1e3},
                     "single run": "*" in row["larkspin ms"] + row["lxml ms"]})
    return {"rows": rows, "source": "table (bench_xpath.py has no --json yet)"}


# --- reporting -----------------------------------------------------------------------------------

def command_output(command: list[str]) -> str:
    try:
        return subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "not available"


def environment() -> dict[str, str]:
    cpu = next((line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
                if line.startswith("model name")), platform.processor())
    cache = (BUILD / "CMakeCache.txt").read_text()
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
        "matplotlib": matplotlib.__version__,
    }


def ratio(row: dict, peer: str, ours: str) -> float:
    """How many times better than the peer: peer time / our time (memory: peer bytes / our bytes)."""
    values = row.get("seconds") or row["bytes"]
    return values[peer] / values[ours]


def verdict(value: float, target: float) -> str:
    return "yes" if value >= target else "**no**"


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


def target_rows(results: dict) -> list[tuple[str, str, str, float, float]]:
    """(comparison, document, peer, ratio, target) for every target measured."""
    checks = []
    for row in results.get("parse", []):
        for peer in ("lxml", "ElementTree"):
            checks.append((row["operation"], row["document"], peer, ratio(row, peer, "larkspin"),
                           TARGETS[row["operation"], peer]))
    for row in results.get("core", []):
        for peer in ("pugixml", "memchr floor"):
            if peer in row["seconds"]:
                checks.append(("core", row["document"], peer, ratio(row, peer, "larkspin core"),
                               TARGETS["core", peer]))
    for row in results.get("walk", []):
        checks.append(("walk", row["document"], "lxml", ratio(row, "lxml", "larkspin"), TARGETS["walk", "lxml"]))
    for row in results.get("serialize", []):
        if row["operation"] == "to_xml":
            checks.append(("to_xml", row["document"], "lxml", ratio(row, "lxml", "larkspin"),
                           TARGETS["to_xml", "lxml"]))
    for row in results.get("xpath", []):
        checks.append(("xpath", f"{row['document']}: `{row['operation']}`", "lxml",
                       ratio(row, "lxml", "larkspin"), TARGETS["xpath", "lxml"]))
    for row in results.get("memory", []):
        for peer in ("lxml", "ElementTree"):
            checks.append(("memory", row["document"], peer, ratio(row, peer, "larkspin"), TARGETS["memory", peer]))
    return checks


def summary_table(results: dict) -> str:
    """One row per document: how many times better than each peer, per comparison (README's table)."""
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


def write_markdown(results: dict, env: dict[str, str], sources: dict[str, str], args: argparse.Namespace) -> str:
    out = ["# Benchmark results", ""]
    out.append(f"Made by `python bench/run.py --repeat {args.repeat}` on {env['date']} at commit {env['commit']}; "
               f"medians of {args.repeat} runs after one warm-up, every comparison in a process of its own.")
    out.append("")
    out.append(markdown_table(["", ""], [[key, value] for key, value in env.items() if key not in ("date", "commit")]))
    out += ["", "![Throughput and memory ratios against the peers](ratios.png)", ""]

    out += ["## Summary", "", "How many times better than the peer: faster, or for memory less added "
            "(for the memchr floor, its time over ours).", "", summary_table(results), ""]
    checks = target_rows(results)
    if checks:
        out += ["## Targets", "",
                "Ratio: how many times faster than the peer (for memory: how many times less memory added; "
                "for the memchr floor: the floor's time over ours, so 0.33 means three times the floor's time).",
                ""]
        out.append(markdown_table(["comparison", "document", "peer", "ratio", "target", "met"],
                                  [[c, d, p, f"{r:.2f}", f"{t:.2f}", verdict(r, t)] for c, d, p, r, t in checks]))
        out.append("")
    if "parse" in results:
        out += ["## Parse", "", "`parse(bytes)` against `lxml.etree.fromstring` and `ElementTree.fromstring`; "
                "`parse_file(path)` against `lxml.etree.parse` and `ElementTree.parse`. MB/s of input.", ""]
        out += [throughput_table(results["parse"], "larkspin", ["lxml", "ElementTree"], operation_label=True), ""]
    if "core" in results:
        out += ["## C++ core", "", "`parse_document` over a buffer in memory, against pugixml's `load_buffer` "
                "with `parse_minimal` (which copies the buffer first, as the module copies nothing but reads "
                "in place) and against counting the '<' bytes with memchr: the floor no parser can beat.", ""]
        out += [throughput_table(results["core"], "larkspin core", ["pugixml", "memchr floor"]), ""]
    if "walk" in results:
        out += ["## Tree walk", "", "Every element's name, attributes (as a dict) and children, and the text "
                "of every element without element children, from Python (bench/bench_walk.py).", ""]
        out += [throughput_table(results["walk"], "larkspin", ["lxml", "ElementTree"]), ""]
    if "serialize" in results:
        out += ["## to_xml and validate", "", f"MB/s of input document size (source: {sources['serialize']}). "
                "to_xml: `to_xml(False)` against `lxml.etree.tostring` and `ElementTree.tostring`; "
                "pretty: `to_xml(True)` against lxml's `pretty_print=True`; validate has no peer here.", ""]
        out += [throughput_table(results["serialize"], "larkspin", ["lxml", "ElementTree"], operation_label=True),
                ""]
    if "xpath" in results:
        out += ["## XPath", "", f"The query set of bench/bench_xpath.py (source: {sources['xpath']}), "
                "`Document.xpath` against lxml's `xpath` on the same document, result objects included.", ""]
        table = [[f"{row['document']}: `{row['operation']}`", f"{row['seconds']['larkspin'] * 1e3:.1f}",
                  f"{row['seconds']['lxml'] * 1e3:.1f}", f"{ratio(row, 'lxml', 'larkspin'):.2f}x"]
                 for row in results["xpath"]]
        out += [markdown_table(["query", "larkspin ms", "lxml ms", "vs lxml"], table), ""]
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


PEER_COLORS = {"lxml": "#4c72b0", "ElementTree": "#dd8452", "pugixml": "#55a868", "memchr floor": "#8c8c8c"}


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

    panels = [  # (title, bars, [(target, peer)])
        ("parse(bytes)", bars(operation("parse"), "larkspin", ["lxml", "ElementTree"]),
         [(5, "lxml"), (10, "ElementTree")]),
        ("parse_file(path)", bars(operation("parse_file"), "larkspin", ["lxml", "ElementTree"]),
         [(5, "lxml"), (10, "ElementTree")]),
        ("C++ core", bars(results.get("core", []), "larkspin core", ["pugixml", "memchr floor"]),
         [(1, "pugixml"), (1 / 3, "memchr floor")]),
        ("tree walk", bars(results.get("walk", []), "larkspin", ["lxml", "ElementTree"]), [(1, "lxml")]),
        ("to_xml(False)", bars(operation("to_xml"), "larkspin", ["lxml", "ElementTree"]), [(2, "lxml")]),
        ("XPath", bars(results.get("xpath", []), "larkspin", ["lxml"],
                       lambda row: f"{row['document']}: {row['operation']}"[:50]), [(1, "lxml")]),
        ("memory added (peer's over ours)", bars(results.get("memory", []), "larkspin", ["lxml", "ElementTree"]),
         [(3, "lxml"), (2, "ElementTree")]),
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
        ax.legend(fontsize=6, loc="best")
        ax.set_title(f"{title}: times better than the peer (log scale)", fontsize=9)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


# --- main ----------------------------------------------------------------------------------------

def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--size-mb", type=float, default=10.0)
    parser.add_argument("--memory-size-mb", type=float, default=100.0)
    parser.add_argument("--only", nargs="+", choices=COMPARISONS, default=list(COMPARISONS))
    parser.add_argument("--no-install", action="store_true", help="use what is installed, install nothing")
    parser.add_argument("--report-only", action="store_true",
                        help="write results.md and ratios.png again from the last run's build/bench/results.json")
    args = parser.parse_args()

    if args.report_only:
        saved = json.loads((BUILD / "results.json").read_text())
        markdown = write_markdown(saved["results"], saved["environment"], saved.get("sources", {}), args)
        (RESULTS / "results.md").write_text(markdown + "\n")
        plot(saved["results"], RESULTS / "ratios.png")
        print(markdown)
        return

    # What pip installs for this interpreter (cmake, ninja) is found by commands too, activated or not.
    os.environ["PATH"] = os.pathsep.join([sysconfig.get_path("scripts"), os.environ.get("PATH", "")])
    if not args.no_install:
        install_peers()
    paths = build()
    docs = [(shape, ensure_file(shape, args.size_mb)) for shape in SHAPES]
    if CORPUS.exists():
        docs.append((CORPUS_LABEL, CORPUS))
    doc_args = [arg for label, path in docs for arg in ("--doc", f"{label}={path}")]

    results: dict[str, list[dict]] = {}
    sources = {}
    for comparison in args.only:
        print(f"running {comparison} ...", file=sys.stderr, flush=True)
        if comparison == "core":
            results["core"] = core_rows(paths["core_bench"], docs, args.repeat)
        elif comparison == "serialize":
            got = serialize_rows(doc_args, docs, args.repeat, args.size_mb)
            results["serialize"], sources["serialize"] = got["rows"], got["source"]
        elif comparison == "xpath":
            got = xpath_rows(args.repeat, args.size_mb)
            results["xpath"], sources["xpath"] = got["rows"], got["source"]
        elif comparison == "memory":
            memory_docs = [(shape, ensure_file(shape, args.memory_size_mb)) for shape in SHAPES]
            if CORPUS.exists():
                memory_docs.append((CORPUS_LABEL, CORPUS))
            memory_args = [arg for label, path in memory_docs for arg in ("--doc", f"{label}={path}")]
            results["memory"] = run_script("bench_memory.py", memory_args, args.repeat)["rows"]
        elif comparison == "threads":
            # Two inputs that take about as long as each other, so that the
            # two threads overlap for most of the time.
            pair = [arg for label, path in docs if label in ("records", "nested")
                    for arg in ("--doc", f"{label}={path}")]
            results["threads"] = run_script("bench_threads.py", pair, args.repeat)["rows"]
        else:
            results[comparison] = run_script(f"bench_{comparison}.py", doc_args, args.repeat)["rows"]

    env = environment()
    markdown = write_markdown(results, env, sources, args)
    print(markdown)
    if set(args.only) != set(COMPARISONS):
        # A partial run leaves the committed results of the whole suite alone.
        (BUILD / "results-partial.json").write_text(json.dumps({"environment": env, "results": results}, indent=1))
        print(f"\npartial run: bench/results/ left as it was (raw figures: {BUILD / 'results-partial.json'})")
        return
    RESULTS.mkdir(exist_ok=True)
    (BUILD / "results.json").write_text(json.dumps({"environment": env, "results": results, "sources": sources},
                                                   indent=1))
    (RESULTS / "results.md").write_text(markdown + "\n")
    plot(results, RESULTS / "ratios.png")
    print(f"\nwritten: {RESULTS / 'results.md'}, {RESULTS / 'ratios.png'} (raw figures: {BUILD / 'results.json'})")


if __name__ == "__main__":
    main()
