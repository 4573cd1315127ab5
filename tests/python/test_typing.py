"""The type stubs against the built module, and a typed example under mypy --strict."""

import ast
import os
import pathlib
import subprocess
import sys

import pytest

import _larkspin

REPO = pathlib.Path(__file__).resolve().parents[2]
EXTENSION_STUB = REPO / "src" / "python" / "_larkspin.pyi"
HERE = pathlib.Path(__file__).resolve().parent


def run_mypy_tool(args, tmp_path):
    # The stubs come from the source tree (MYPYPATH goes before site-packages),
    # the runtime module from wherever this interpreter imports it.
    env = dict(os.environ, MYPYPATH=os.pathsep.join([str(REPO / "src" / "python"), str(REPO / "src")]))
    return subprocess.run(
        [sys.executable, "-m", *args], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=600
    )


def test_stubtest_finds_the_stubs_and_the_module_in_agreement(tmp_path):
    result = run_mypy_tool(
        ["mypy.stubtest", "--allowlist", str(HERE / "stubtest_allowlist.txt"), "_larkspin", "larkspin"], tmp_path
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "target", [["tests/python/typing_example.py"], ["-p", "larkspin"]], ids=["typing_example", "package"]
)
def test_mypy_strict(tmp_path, target):
    target = [str(REPO / t) if t.endswith(".py") else t for t in target]
    result = run_mypy_tool(["mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), *target], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_typing_example_runs():
    result = subprocess.run(
        [sys.executable, str(HERE / "typing_example.py")], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr


# stubtest reads the signatures of the native classes' members (each carries
# a __text_signature__), but not those of the functions pybind11 makes, which
# carry none. For those, argument names, positional-only markers and defaults
# are compared here with the signature line pybind11 writes at the top of each
# docstring, such as "parse(xml: str) -> Document".


def split_top_level(params):
    parts, depth, current = [], 0, ""
    for char in params:
        if char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        depth += (char in "[(") - (char in "])")
        current += char
    if current.strip():
        parts.append(current.strip())
    return parts


POSITIONAL_ONLY, EITHER, KEYWORD_ONLY = "positional only", "positional or keyword", "keyword only"


def runtime_parameters(function):
    """[(name, default text or None, kind)] from the docstring's signature line, self left out.
    pybind11 calls an argument registered without a name argN; such an
    argument, like one before "/", can only be passed by position."""
    line = function.__doc__.splitlines()[0]
    params = line[line.index("(") + 1 : line.rindex(") ->")]
    result = []
    keyword_only = False
    for param in split_top_level(params):
        if param == "/":
            result = [(name, default, POSITIONAL_ONLY) for name, default, _ in result]
            continue
        if param == "*":
            keyword_only = True
            continue
        name, _, rest = param.partition(":")
        name = name.strip()
        default = rest.partition("=")[2].strip() or None
        unnamed = name.startswith("arg") and name[3:].isdigit()
        result.append((name, default, POSITIONAL_ONLY if unnamed else KEYWORD_ONLY if keyword_only else EITHER))
    return result[1:] if result and result[0][0] == "self" else result


def stub_parameters(function):
    """[(name, default text or None, kind)] of a stub function, self left out."""
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.unparse(d) for d in args.defaults]
    result = [
        (a.arg, default, POSITIONAL_ONLY if a in args.posonlyargs else EITHER) for a, default in zip(positional, defaults)
    ]
    result += [
        (a.arg, None if default is None else ast.unparse(default), KEYWORD_ONLY)
        for a, default in zip(args.kwonlyargs, args.kw_defaults)
    ]
    assert not (args.vararg or args.kwarg), ast.unparse(function)
    return result[1:] if result and result[0][0] == "self" else result


def is_overload(function):
    return any(isinstance(d, ast.Name) and d.id == "overload" for d in function.decorator_list)


def stub_functions():
    """The stub's functions and methods whose runtime signature stubtest cannot read."""
    tree = ast.parse(EXTENSION_STUB.read_text())
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            runtime = getattr(_larkspin, node.name, None)
            if getattr(runtime, "__text_signature__", None) is None:
                yield node.name, node, runtime


@pytest.mark.parametrize("name, stub, runtime", [pytest.param(*f, id=f[0]) for f in stub_functions()])
def test_stub_signature_matches_the_binding(name, stub, runtime):
    assert runtime is not None, f"{name} is not in the built module"
    expected = [
        (None if kind == POSITIONAL_ONLY else param, default, kind) for param, default, kind in runtime_parameters(runtime)
    ]
    actual = [(None if kind == POSITIONAL_ONLY else param, default, kind) for param, default, kind in stub_parameters(stub)]
    if is_overload(stub) and len(actual) == len(expected):
        # An overload that narrows an argument to one value (validate's
        # positions=True) has to require it, where the binding has a default.
        actual = [
            (param, default if default is not None else runtime_default, kind)
            for (param, default, kind), (_, runtime_default, _) in zip(actual, expected)
        ]
    assert actual == expected, name


def test_every_function_of_the_binding_has_a_checked_stub():
    # A function made by pybind11 opens its docstring with its own signature.
    binding = {
        name
        for name, value in vars(_larkspin).items()
        if not isinstance(value, type) and (getattr(value, "__doc__", None) or "").startswith(name + "(")
    }
    assert binding == {name for name, _, runtime in stub_functions() if runtime is not None}
