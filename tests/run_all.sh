#!/usr/bin/env bash
# Runs every test CI runs:
#   1. the C++ suites (GoogleTest through ctest), plain, under valgrind's
#      memcheck, and under ASan + UBSan;
#   2. a short smoke run of every fuzz target, replaying its regression corpus;
#   3. the Python suite, against the installed extension, then once more
#      against an extension built with ASan + UBSan (tests/run_python_asan.sh);
#   4. the benchmark suite once, tiny, in a fresh venv, so that it stays
#      runnable from a fresh clone (speed is measured there, never asserted).
# Installs what they need first: GoogleTest and clang from Debian's packages
# when missing, the package and its test extras with pip.
# Arguments go to pytest. FUZZ_SECONDS (default 15) sets the smoke length.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v clang++-14 > /dev/null || missing+=(clang-14)
command -v valgrind > /dev/null || missing+=(valgrind)
[ -d /usr/lib/llvm-14/lib/clang ] && compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a" > /dev/null \
  || missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  else
    echo "missing Debian packages: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

for variant in debug asan; do
  echo "== C++ tests ($variant)"
  sanitize=OFF
  [ "$variant" = asan ] && sanitize=ON
  cmake -S . -B "build/tests-$variant" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLARKSPIN_SANITIZE="$sanitize" \
    -DLARKSPIN_BUILD_TESTS=ON -DLARKSPIN_BUILD_PYTHON=OFF > /dev/null
  cmake --build "build/tests-$variant"
  ctest --test-dir "build/tests-$variant" --output-on-failure --parallel 2
  if [ "$variant" = debug ]; then
    echo "== C++ tests (valgrind memcheck)"
    for program in build/tests-debug/*_tests; do
      valgrind -q --error-exitcode=99 --leak-check=full "$program" --gtest_brief=1
    done
  fi
done

echo "== Fuzz smoke"
bash fuzz/run.sh "${FUZZ_SECONDS:-15}"

echo "== Python tests"
# build-dir keeps the extension's build between runs, so a re-run recompiles
# only what changed.
PIP_ROOT_USER_ACTION=ignore python -m pip install --quiet --disable-pip-version-check \
  -Cbuild-dir=build/wheel ".[test]"
python -m pytest "$@"

echo "== Python tests (ASan + UBSan extension)"
bash tests/run_python_asan.sh -q

echo "== Benchmark suite (tiny, fresh venv)"
# bench/run.py --tiny installs what it needs into the new venv (pip) and onto
# the system (apt-get), builds into build/bench-tiny/build and writes its
# results to build/bench-tiny, never to the committed bench/results.
tiny=build/bench-tiny
if [ "$(id -u)" != 0 ]; then
  echo "skipped: the suite installs Debian packages (pugixml, the real-world catalogue), which needs root"
elif ! timeout 120 python -m pip download --quiet --disable-pip-version-check --no-deps --dest "$tiny/probe" \
    pybind11 > /dev/null 2>&1; then
  echo "skipped: no package index reachable (the suite installs its peers with pip)"
else
  rm -rf "$tiny/venv" "$tiny/results.md"
  python -m venv "$tiny/venv"
  "$tiny/venv/bin/python" bench/run.py --tiny > "$tiny/run.log"
  test -s "$tiny/results.md"
  echo "benchmark suite ran: $tiny/results.md"
fi
