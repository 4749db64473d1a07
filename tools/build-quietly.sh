#!/usr/bin/env bash
# Runs a build step with its output in a log: silent when it succeeds; when it fails, the log's
# last lines and the step's exit status. Usage: build-quietly.sh LOG COMMAND [ARG...]
set -uo pipefail

log=$1
shift
mkdir -p "$(dirname "$log")"
"$@" >>"$log" 2>&1 && exit 0
status=$?
tail -n 60 "$log" >&2
echo "failed (exit status $status): $* (whole output in $log)" >&2
exit "$status"
