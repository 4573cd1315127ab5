#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one for the
# given number of seconds, then replays its regression corpus.
#
#   bash fuzz/run.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
#
# Findings land in fuzz/findings/<target>/; once fixed, copy each input into
# fuzz/regressions/<target>/ so every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

clangxx="$(command -v clang++-14 || command -v clang++ || true)"
if [ -z "$clangxx" ] || [ ! -d /usr/lib/llvm-14/lib/clang ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q clang-14 libclang-rt-14-dev
    clangxx=clang++-14
  else
    echo "clang is missing: sudo apt-get install clang-14 libclang-rt-14-dev" >&2
    exit 1
  fi
fi

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clangxx" \
  -DLARKSPIN_BUILD_FUZZ=ON -DLARKSPIN_BUILD_PYTHON=OFF > /dev/null
cmake --build build/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

for target in "${targets[@]}"; do
  name="${target#fuzz_}"
  work="build/fuzz/corpus/$name"
  findings="fuzz/findings/$name"
  mkdir -p "$work" "$findings" "fuzz/seeds/$name" "fuzz/regressions/$name"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  echo "== $target: ${seconds}s"
  "build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$work" "fuzz/seeds/$name" 2>&1 | tail -n 12
  if compgen -G "fuzz/regressions/$name/*" > /dev/null; then
    echo "== $target: replaying regressions"
    "build/fuzz/$target" fuzz/regressions/"$name"/* 2>&1 | tail -n 2
  fi
  rmdir "$findings" 2>/dev/null || { echo "findings in $findings" >&2; exit 1; }
done
