#!/usr/bin/env bash
# Runs every test: installs what they need, builds and runs the C++ suite
# (GoogleTest through ctest), then installs the extension and runs the Python
# suite against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."

# GoogleTest comes from Debian's packages.
if [ ! -e /usr/include/gtest/gtest.h ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q libgtest-dev
  else
    echo "GoogleTest is missing: sudo apt-get install libgtest-dev" >&2
    exit 1
  fi
fi

echo "== C++ tests"
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DLARKSPIN_BUILD_TESTS=ON -DLARKSPIN_BUILD_PYTHON=OFF > /dev/null
cmake --build build/tests
ctest --test-dir build/tests --output-on-failure --parallel 2

echo "== Python tests"
# build-dir keeps the extension's build between runs, so a re-run recompiles
# only what changed.
PIP_ROOT_USER_ACTION=ignore python -m pip install --quiet --disable-pip-version-check -Cbuild-dir=build/wheel ".[test]"
python -m pytest "$@"
