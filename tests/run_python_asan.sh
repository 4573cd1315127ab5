#!/usr/bin/env bash
# Runs the Python suite against an extension built with AddressSanitizer and
# UndefinedBehaviorSanitizer, so that a use-after-free or an overflow reached
# from Python stops the run with a report instead of passing unnoticed.
#
#   bash tests/run_python_asan.sh [PYTEST ARGUMENTS]
#
# The sanitized module is built into build/python-asan and found there first
# (PYTHONPATH); the installed package is left as it is. The interpreter itself
# is not sanitized, so the ASan runtime is preloaded, and Python allocates
# with plain malloc so that ASan sees every object too. Leak reports are off:
# the interpreter keeps its own allocations at exit, and leaks are measured by
# tests/python/test_reliability.py and by valgrind over the C++ suites.
# The package builds (marked slow) are skipped: they compile unsanitized
# wheels and would test nothing new.
set -euo pipefail
cd "$(dirname "$0")/.."

python -m pip install --quiet --disable-pip-version-check pybind11 pytest hypothesis lxml mypy typing_extensions
cmake -S . -B build/python-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIN_SANITIZE=ON \
  -Dpybind11_DIR="$(python -m pybind11 --cmakedir)" -DPython_EXECUTABLE="$(command -v python)" > /dev/null
cmake --build build/python-asan --target _larkspin

# ASan's red zones make every frame several times larger: a query at the
# nesting limit (999 nested function calls) overflows the usual 8 MiB stack
# here, while a plain build needs under 2 MiB for it.
ulimit -s 65536
# libstdc++ is preloaded with the runtime: ASan's hook on C++ throws needs it
# from the start, and the interpreter does not link it.
preload="$(${CXX:-c++} -print-file-name=libasan.so):$(${CXX:-c++} -print-file-name=libstdc++.so)"
PYTHONPATH="$PWD/build/python-asan:$PWD/src${PYTHONPATH:+:$PYTHONPATH}" \
  LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
  ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LARKSPIN_SANITIZED=1 python -m pytest -m "not slow" "$@"
