#!/usr/bin/env bash
# Builds the benchmark programs (native, Release, in build/bench) and runs each of them; the build
# is quiet unless it fails (its output goes to build/bench/bench-build.log).
# Usage: run-bench.sh [FILTER [ARG...]]
#   FILTER  a program's name (rings, parser, stream, meas, drain) runs that program whole; anything
#           else is a regular expression of benchmark names (as --benchmark_filter takes it): each
#           program that has such benchmarks runs them, beside its memcpy reference, which the
#           ratios need. Empty or absent: every program, whole.
#   ARG     handed to every program, e.g. --benchmark_min_time=0.05 or --benchmark_repetitions=5.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/install-deps.sh" native
build="$root/build/bench"
log="$build/bench-build.log"
rm -f "$log"
"$root/tools/build-quietly.sh" "$log" cmake --preset native -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_BENCH=ON
"$root/tools/build-quietly.sh" "$log" cmake --build "$build" --target bench/all

filter=${1:-}
[ $# -gt 0 ] && shift
ran=0
for program in "$build"/bench/bench_*; do
    [ -x "$program" ] || continue
    name=${program##*/bench_}
    selection=()
    if [ -n "$filter" ] && [ "$filter" != "$name" ]; then
        listed=$("$program" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null || true)
        awk '/^BM_/ && !/^BM_Memcpy/ { found = 1 } END { exit !found }' <<<"$listed" || continue
        selection=(--benchmark_filter="BM_Memcpy|$filter")
    fi
    echo "=== bench_$name ==="
    "$program" "${selection[@]}" "$@"
    ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
    echo "no benchmark program has a benchmark matching \"$filter\"" >&2
    exit 1
fi
