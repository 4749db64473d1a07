#!/usr/bin/env bash
# Builds and tests everything: native (plain, AddressSanitizer+UBSan, ThreadSanitizer) and the
# Windows cross build with its tests under wine. Warnings are errors.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/install-deps.sh" all

run_native() {
    local preset=$1
    echo "=== $preset ==="
    cmake --preset "$preset" -DVANTREL_WERROR=ON >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
}

run_native native
run_native native-asan
run_native native-tsan

# Fuzzing: each libFuzzer target runs for a short fixed time from the seed corpus in the tree
# (new inputs go to a scratch corpus in the build tree); a crash fails the run.
echo "=== fuzz ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in frame_parser card_decoder meas_fct; do
    scratch="$root/build/fuzz/corpus-$target"
    log="$root/build/fuzz/$target.log"
    mkdir -p "$scratch"
    if ! "$root/build/fuzz/tests/fuzz/${target}_fuzz" -max_total_time="${VANTREL_FUZZ_SECONDS:-30}" \
        -print_final_stats=1 "$scratch" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "fuzz target $target failed" >&2
        exit 1
    fi
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$log")"
done

echo "=== windows ==="
cmake --preset windows -DVANTREL_WERROR=ON >/dev/null
cmake --build --preset windows

wine_dir=/usr/lib/wine
export WINEPREFIX="$root/build/windows/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { "$wine_dir/wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
# A persistent wineserver, detached from every pipe, keeps each test start cheap. A server left
# by an earlier run of this prefix is ended first: waiting for it would never end.
"$wine_dir/wineserver" -k >/dev/null 2>&1 || true
timeout 60 "$wine_dir/wineserver" -w || true
"$wine_dir/wine64" wineboot -i </dev/null >/dev/null 2>&1 || true
timeout 120 "$wine_dir/wineserver" -w || true
"$wine_dir/wineserver" -p </dev/null >/dev/null 2>&1
"$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1 || true
# Each test case is a wine process of its own; a case whose process wine fails to start is run
# once more (a failing test fails again and still fails the run).
ctest --preset windows --repeat until-pass:2

# The hardware settings dialog as the real Win32 dialog, driven on a virtual X server (it ends the
# wineserver above and starts its own with that display).
echo "=== windows dialog ==="
"$root/tools/run-dialog-test.sh"
