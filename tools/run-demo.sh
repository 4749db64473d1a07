#!/usr/bin/env bash
# Builds the native variant and runs the demo host on simulated boxes. The build is quiet unless it
# fails (its output goes to build/native/demo-build.log).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/install-deps.sh" native
log="$root/build/native/demo-build.log"
rm -f "$log"
"$root/tools/build-quietly.sh" "$log" cmake --preset native
"$root/tools/build-quietly.sh" "$log" cmake --build --preset native --target vantrel_demo
"$root/build/native/tools/vantrel_demo" "$@"
