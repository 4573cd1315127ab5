#!/usr/bin/env bash
# Did a change slow the parser or the XPath engine down? Compares the
# instructions executed at REF (default: main) and in the working tree,
# under callgrind: the C++ parser's, document by document, then those of each
# query of bench_xpath.py's sets (bench/xpath_queries.py: the set against
# lxml, its Element.xpath row, and the item set in both readings), answered
# once by bench/xpath_bench.cpp after a warm-up, on the documents
# bench/generate.py makes at the same size.
#
# Usage: bench/compare.sh [REF]
#   LARKSPIN_COMPARE_SIZE_MB   size of the generated documents (default 1)
#   LARKSPIN_COMPARE_TOLERANCE percent more instructions accepted for a
#                              document's parse (default 1)
#   LARKSPIN_COMPARE_XPATH_TOLERANCE  percent more accepted for a query (default 2)
#
# Instruction counts do not move with the load of the machine, unlike times,
# so a difference of one percent is a real one. They leave out what the
# kernel does for the parse (page faults, clearing fresh pages): for a change
# to how memory is allocated, also run bench/run.py --only core.
# REF is checked out into a worktree under build/compare/; both sides are
# built Release into build/compare/. A REF older than xpath_bench.cpp has no
# query table. Exits 1 when any document or query needs more instructions
# than REF beyond its tolerance, or a query's result differs from REF's.
set -euo pipefail

ref=${1:-main}
size_mb=${LARKSPIN_COMPARE_SIZE_MB:-1}
tolerance=${LARKSPIN_COMPARE_TOLERANCE:-1}
xpath_tolerance=${LARKSPIN_COMPARE_XPATH_TOLERANCE:-2}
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
ref_has_xpath_bench=false
if [ -f "$out/ref/bench/xpath_bench.cpp" ]; then ref_has_xpath_bench=true; fi

build() {  # build SOURCE_DIR BUILD_DIR TARGET...
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIN_BUILD_BENCH=ON \
        -DLARKSPIN_BUILD_PYTHON=OFF >/dev/null
    cmake --build "$2" --target "${@:3}" -j2 >/dev/null
}
targets=(core_bench)
if $ref_has_xpath_bench; then targets+=(xpath_bench); fi
build "$out/ref" "$out/ref-build" "${targets[@]}"
build "$root" "$out/work-build" "${targets[@]}"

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

# worse BEFORE AFTER TOLERANCE: whether AFTER is more than TOLERANCE percent above BEFORE.
worse() { python3 -c "import sys; sys.exit(0 if $2 > $1 * (1 + $3 / 100) else 1)"; }
change() { python3 -c "print(f'{($2 - $1) / $1 * 100:+.2f}%')"; }

printf '%-28s %16s %16s %9s\n' "document (2 parses)" "$ref" "working tree" "change"
slower_documents=0
for path in "${documents[@]}"; do
    before=$(instructions "$out/ref" "$out/ref-build/core_bench" "$path")
    after=$(instructions "$root" "$out/work-build/core_bench" "$path")
    printf '%-28s %16s %16s %9s\n' "$(basename "$path")" "$before" "$after" "$(change "$before" "$after")"
    if worse "$before" "$after" "$tolerance"; then slower_documents=1; fi
done

# The queries, one a line: the call (Document.xpath, Element.xpath from the
# first COUNT nodes of PATH, or Document.evaluate), the document, the query,
# PATH and COUNT ("-" for the other calls). The items are about 300 bytes
# each, so the item set's document is as large as the others.
queries() {
    cd "$root/bench" && python3 -c "
import sys
from generate import ensure_file, ensure_items
from xpath_queries import ELEMENT_QUERY, QUERIES, item_queries
size_mb = float(sys.argv[1])
for shape, query in QUERIES:
    print('xpath', ensure_file(shape, size_mb), query, '-', '-', sep='\t')
shape, query, count = ELEMENT_QUERY
print('Element.xpath', ensure_file(shape, size_mb), query, '//item', count, sep='\t')
count = max(1, round(size_mb * 1_000_000 / 300))
items = ensure_items(count)
for call in ('xpath', 'evaluate'):
    for query in item_queries(count):
        print(call, items, query, '-', '-', sep='\t')
" "$size_mb"
}

# Each query runs in an empty environment, as ./xpath_bench from its build
# directory, so that the stack starts at one address for both sides and in
# every shell: the searches of contains() take up to 0.6% more or fewer
# instructions with the alignment of their scratch strings (the standard
# "//item[contains(name, '99')]" over 13 sizes of environment), and the
# binaries' paths differ in length.
valgrind=$(command -v valgrind)

answer() {  # answer BUILD_DIR CALL FILE QUERY PATH COUNT: "INSTRUCTIONS RESULT", RESULT as xpath_bench prints it
    local options=() result
    case $2 in
        evaluate) options=(--standard) ;;
        Element.xpath) options=(--from-elements "$5" "$6") ;;
    esac
    if ! result=$(cd "$1" && env -i "$valgrind" --tool=callgrind --callgrind-out-file=/dev/null \
        --toggle-collect='*measured_answer*' ./xpath_bench "${options[@]}" "$3" "$4" 2>"$out/xpath_bench.log" </dev/null); then
        echo "$1/xpath_bench failed on $2 '$4' over $3:" >&2
        cat "$out/xpath_bench.log" >&2
        exit 2
    fi
    echo "$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out/xpath_bench.log") $result"
}

slower_queries=0
different_results=0
echo
if $ref_has_xpath_bench; then
    printf '%-13s %-15s %-48s %13s %13s %8s  %s\n' "call" "document" "query (1 answer)" "$ref" "working tree" \
        "change" "result"
    rows=$(queries)
    while IFS=$'\t' read -r call path query from count; do
        measured=$(answer "$out/ref-build" "$call" "$path" "$query" "$from" "$count")
        read -r before before_result <<<"$measured"
        measured=$(answer "$out/work-build" "$call" "$path" "$query" "$from" "$count")
        read -r after after_result <<<"$measured"
        result=$after_result
        if [ "$before_result" != "$after_result" ]; then
            result="$after_result, but $before_result at $ref"
            different_results=1
        fi
        printf '%-13s %-15s %-48s %13s %13s %8s  %s\n' "$call" "$(basename "$path" .xml)" "$query" "$before" "$after" \
            "$(change "$before" "$after")" "$result"
        if worse "$before" "$after" "$xpath_tolerance"; then slower_queries=1; fi
    done <<<"$rows"
else
    echo "no query table: $ref predates bench/xpath_bench.cpp"
fi
echo
echo "compare.sh took $((SECONDS / 60)) min $((SECONDS % 60)) s"

status=0
if [ "$slower_documents" = 1 ]; then
    echo "more instructions than $ref beyond ${tolerance}% on at least one document" >&2
    status=1
fi
if [ "$slower_queries" = 1 ]; then
    echo "more instructions than $ref beyond ${xpath_tolerance}% on at least one query" >&2
    status=1
fi
if [ "$different_results" = 1 ]; then
    echo "at least one query gives a different result from $ref's" >&2
    status=1
fi
exit $status
