#!/usr/bin/env bash
# Did a change slow the parser down? Compares the instructions the C++ parser
# executes at REF (default: main) and in the working tree, document by
# document, under callgrind.
#
# Usage: bench/compare.sh [REF]
#   LARKSPIN_COMPARE_SIZE_MB   size of the generated documents (default 1)
#   LARKSPIN_COMPARE_TOLERANCE percent more instructions accepted (default 1)
#
# Instruction counts do not move with the load of the machine, unlike times,
# so a difference of one percent is a real one. They leave out what the
# kernel does for the parse (page faults, clearing fresh pages): for a change
# to how memory is allocated, also run bench/run.py --only core.
# REF is checked out into a worktree under build/compare/; both sides are
# built Release into build/compare/. Exits 1 when any document needs more
# instructions than REF beyond the tolerance.
set -euo pipefail

ref=${1:-main}
size_mb=${LARKSPIN_COMPARE_SIZE_MB:-1}
tolerance=${LARKSPIN_COMPARE_TOLERANCE:-1}
root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
out=$root/build/compare
mkdir -p "$out"

command -v valgrind >/dev/null || { echo "compare.sh needs valgrind (apt-get install valgrind)" >&2; exit 2; }

# The reference sources, at REF, in a worktree of their own.
commit=$(git -C "$root" rev-parse --verify "$ref^{commit}")
if [ -d "$out/ref" ]; then
    git -C "$out/ref" checkout --quiet --detach "$commit"
else
    git -C "$root" worktree add --quiet --detach "$out/ref" "$commit"
fi

build() {  # build SOURCE_DIR BUILD_DIR
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIN_BUILD_BENCH=ON \
        -DLARKSPIN_BUILD_PYTHON=OFF >/dev/null
    cmake --build "$2" --target core_bench -j2 >/dev/null
}
build "$out/ref" "$out/ref-build"
build "$root" "$out/work-build"

documents=()
while IFS= read -r path; do documents+=("$path"); done < <(
    cd "$root/bench" && python3 -c "
import sys
from common import CORPUS
from generate import SHAPES, ensure_file
for shape in SHAPES:
    print(ensure_file(shape, float(sys.argv[1])))
if CORPUS.exists():
    print(CORPUS)
" "$size_mb")

instructions() {  # instructions SOURCE_DIR BINARY FILE: instructions inside parse_document
    local only=()
    # Older core benchmarks time every parser; the count is the same either way.
    if grep -q -- '--only' "$1/bench/core_bench.cpp"; then only=(--only larkspin); fi
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='larkspin::parse_document*' \
        "$2" --repeat 1 "${only[@]}" "$3" 2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-28s %16s %16s %9s\n' "document (2 parses)" "$ref" "working tree" "change"
worse=0
for path in "${documents[@]}"; do
    before=$(instructions "$out/ref" "$out/ref-build/core_bench" "$path")
    after=$(instructions "$root" "$out/work-build/core_bench" "$path")
    change=$(python3 -c "print(f'{($after - $before) / $before * 100:+.2f}%')")
    printf '%-28s %16s %16s %9s\n' "$(basename "$path")" "$before" "$after" "$change"
    if python3 -c "import sys; sys.exit(0 if $after > $before * (1 + $tolerance / 100) else 1)"; then worse=1; fi
done
if [ "$worse" = 1 ]; then
    echo "more instructions than $ref beyond ${tolerance}% on at least one document" >&2
    exit 1
fi
