#!/usr/bin/env bash
# Builds the native variant and runs the demo host on simulated boxes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/tools/install-deps.sh" native
cmake --preset native >/dev/null
cmake --build --preset native --target vantrel_demo
"$root/build/native/tools/vantrel_demo" "$@"
