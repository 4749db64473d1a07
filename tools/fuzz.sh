#!/usr/bin/env bash
# Explores one fuzz target by coverage for a given time, with a fresh seed each run: on demand,
# never in CI (the test command replays the corpus with a fixed seed instead).
#   tools/fuzz.sh TARGET SECONDS     TARGET: frame_parser, card_decoder or meas_fct
# New inputs go to build/fuzz/corpus-TARGET; an input that finds a fault is written to
# build/fuzz/findings-TARGET/ and the run stops. Mend the fault, then keep the input as a
# regression input in tests/fuzz/corpus/TARGET/ beside the seeds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-}
seconds=${2:-}
case "$target" in
frame_parser | card_decoder | meas_fct) ;;
*)
    echo "usage: tools/fuzz.sh frame_parser|card_decoder|meas_fct SECONDS" >&2
    exit 2
    ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || {
    echo "usage: tools/fuzz.sh $target SECONDS" >&2
    exit 2
}

cd "$root"
"$root/tools/install-deps.sh" native
# Configured once; several targets may then be explored side by side.
[ -f "$root/build/fuzz/build.ninja" ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${target}_fuzz" >/dev/null
scratch="$root/build/fuzz/corpus-$target"
findings="$root/build/fuzz/findings-$target"
mkdir -p "$scratch" "$findings"
exec "$root/build/fuzz/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$scratch" "$root/tests/fuzz/corpus/$target"
