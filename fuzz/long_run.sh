#!/usr/bin/env bash
# A long fuzzing session: each named target in turn for SECONDS, from a build
# of its own (build/fuzz-long), so it can run while the tree is rebuilt.
# Logs and final statistics go to build/fuzz-long/<target>.log.
#
#   bash fuzz/long_run.sh SECONDS TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="$1"
shift
cmake -S . -B build/fuzz-long -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DLARKSPIN_BUILD_FUZZ=ON -DLARKSPIN_BUILD_PYTHON=OFF > /dev/null
cmake --build build/fuzz-long --target "$@" > /dev/null
for target in "$@"; do
  name="${target#fuzz_}"
  mkdir -p "build/fuzz-long/corpus/$name" "fuzz/findings/$name"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  "build/fuzz-long/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="fuzz/findings/$name/" "${dict[@]}" "build/fuzz-long/corpus/$name" "fuzz/seeds/$name" \
    > "build/fuzz-long/$target.log" 2>&1 || true
  tail -n 8 "build/fuzz-long/$target.log"
done
