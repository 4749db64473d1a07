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

# Fuzzing, the same inputs on every run: each target replays its checked-in corpus (the seeds and
# every input that ever found a fault), then a fixed number of inputs mutated from it with a fixed
# seed; a fault aborts the run. Exploring by coverage with fresh seeds is tools/fuzz.sh, on demand.
echo "=== fuzz ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
fuzz_seed=20270101
for spec in frame_parser:100000 card_decoder:200000 meas_fct:2000; do
    target=${spec%%:*}
    log="$root/build/fuzz/$target.log"
    if ! "$root/build/fuzz/tests/fuzz/${target}_replay" --seed "$fuzz_seed" --mutations "${spec#*:}" \
        "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "fuzz target $target failed" >&2
        exit 1
    fi
    echo "$target: $(tr '\n' ' ' <"$log")"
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
# The desktop's process, held for the whole run: left to itself it ends with the last process on
# the desktop and is started again by the next one, and a test process whose first window waits
# for a desktop starting under load gets none (its window cannot be made).
setsid "$wine_dir/wine64" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
# Each test case is a wine process of its own; a case whose process wine fails to start is run
# once more (a failing test fails again and still fails the run).
ctest --preset windows --repeat until-pass:2

# The hardware settings dialog as the real Win32 dialog, driven on a virtual X server (it ends the
# wineserver above and starts its own with that display).
echo "=== windows dialog ==="
"$root/tools/run-dialog-test.sh"
