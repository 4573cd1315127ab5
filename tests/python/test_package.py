"""The larkspin package, and the sdist and wheel that carry it."""

import importlib.metadata
import os
import pathlib
import subprocess
import sys
import tarfile
import zipfile

import pytest

import _larkspin
import larkspin

REPO = pathlib.Path(__file__).resolve().parents[2]
PUBLIC = ["Document", "Element", "NumberRangeError", "NumberReadError", "Table", "XPath", "XPathError", "iter_batches",
          "iter_records", "parse", "parse_file", "read_table", "release_memory", "validate", "xpath_unread"]


def pyproject_version():
    tomllib = pytest.importorskip("tomllib")
    with open(REPO / "pyproject.toml", "rb") as stream:
        return tomllib.load(stream)["project"]["version"]


@pytest.mark.parametrize("name", PUBLIC)
def test_package_gives_the_objects_of_the_extension(name):
    assert getattr(larkspin, name) is getattr(_larkspin, name)


def test_public_names():
    assert sorted(larkspin.__all__) == sorted([*PUBLIC, "__version__", "read_records"])
    document = larkspin.parse("<r><a/></r>")
    assert isinstance(document, larkspin.Document) and isinstance(document.root, larkspin.Element)


def test_version_is_the_one_in_pyproject():
    if (pathlib.Path(larkspin.__file__).parent / "_version.py").exists():
        assert larkspin.__version__ == importlib.metadata.version("larkspin") == pyproject_version()
    else:  # the package read from the source tree (the sanitizer run): only an install writes the version
        assert larkspin.__version__ == "0+unknown"


def test_package_is_marked_typed():
    package = pathlib.Path(larkspin.__file__).parent
    assert (package / "py.typed").is_file() and (package / "__init__.pyi").is_file()


def run_checked(command, **kwargs):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True, **kwargs)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result.stdout


@pytest.mark.slow
def test_wheel_installs_into_a_fresh_environment_and_runs(tmp_path):
    # python -m build makes the sdist, then the wheel from the unpacked sdist,
    # so a file missing from the sdist breaks the wheel's build.
    dist = tmp_path / "dist"
    run_checked([sys.executable, "-m", "build", "--outdir", dist, REPO], cwd=tmp_path, timeout=1800)
    (sdist,) = dist.glob("larkspin-*.tar.gz")
    (wheel,) = dist.glob("larkspin-*.whl")

    with tarfile.open(sdist) as archive:
        in_sdist = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    assert {"pyproject.toml", "CMakeLists.txt", "README.md", "src/python/_larkspin.pyi", "src/larkspin/cli.py"} <= in_sdist
    assert not any(name.startswith("build/") for name in in_sdist)

    with zipfile.ZipFile(wheel) as archive:
        in_wheel = set(archive.namelist())
        (entry_points,) = [n for n in in_wheel if n.endswith(".dist-info/entry_points.txt")]
        assert "larkspin = larkspin.cli:main" in archive.read(entry_points).decode()
    stubs = {"_larkspin.pyi", "_larkspin-stubs/__init__.pyi", "larkspin/__init__.pyi", "larkspin/py.typed"}
    modules = {"larkspin/__init__.py", "larkspin/__main__.py", "larkspin/cli.py", "larkspin/records.py",
               "larkspin/dask.py"}
    assert stubs | modules <= in_wheel
    assert any(n.startswith("_larkspin.") and n.endswith((".so", ".pyd")) for n in in_wheel)

    venv = tmp_path / "venv"
    run_checked([sys.executable, "-m", "venv", venv], timeout=300)
    bin_dir = venv / ("Scripts" if os.name == "nt" else "bin")
    python = bin_dir / "python"
    # Nothing of the source tree or of this environment may leak in.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "MYPYPATH", "VIRTUAL_ENV")}
    run_checked([python, "-m", "pip", "install", "--no-index", "--quiet", wheel], env=env, cwd=tmp_path, timeout=300)

    def in_venv(*command, stdin=None):
        return run_checked(command, input=stdin, env=env, cwd=tmp_path, timeout=60)

    assert in_venv(bin_dir / "larkspin", "--version") == f"larkspin {pyproject_version()}\n"
    xml = "<r><a x='1'>one</a><a x='2'>two</a></r>"
    assert in_venv(bin_dir / "larkspin", "xpath", "-", "a/@x", stdin=xml) == "1\n2\n"
    assert in_venv(python, "-m", "larkspin", "format", "--compact", "-", stdin=xml) == (
        '<?xml version="1.0" encoding="UTF-8"?><r><a x="1">one</a><a x="2">two</a></r>\n'
    )
    # Neither Dask nor tqdm is in this environment: the records command works without them.
    assert in_venv(bin_dir / "larkspin", "records", "--tag", "a", "--field", "x=@x", "--jobs", "2", "-",
                   stdin=xml) == '{"x": "1"}\n{"x": "2"}\n'
    location = in_venv(python, "-c", "import larkspin, _larkspin; print(larkspin.__file__, _larkspin.__file__)")
    assert all(pathlib.Path(p).is_relative_to(venv) for p in location.split())

    # mypy finds the installed stubs by itself, with no search path given.
    typing_example = REPO / "tests" / "python" / "typing_example.py"
    mypy = [sys.executable, "-m", "mypy", "--strict", "--python-executable", python]
    run_checked([*mypy, "--cache-dir", tmp_path / "mypy", typing_example], env=env, cwd=tmp_path, timeout=300)
