#!/usr/bin/env bash
# tests/under-load.sh [RUNS] [BUILD_DIR]
#
# The whole suite, RUNS times in a row (default 10), while CPU hogs keep
# both cores of a two-core machine busy (one busy loop per core, at the
# suite's own priority): a test that waits for a wall-clock moment rather
# than for the event itself fails here sooner or later. Prints each run's
# outcome and, at the end, how many runs passed; exits 0 only when all did.
# The hogs are this script's own processes and end with it.
set -uo pipefail
runs="${1:-10}"
build="${2:-build}"
cores="$(nproc)"
hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap stop_hogs EXIT
for _ in $(seq "$cores"); do
  bash -c 'while :; do :; done' &
  hogs+=($!)
done
echo "$cores CPU hogs running; $runs runs of the suite in $build"
passed=0
for run in $(seq "$runs"); do
  started=$SECONDS
  log="$build/under-load-run-$run.log"
  if timeout 3600 ctest --test-dir "$build" -j"$cores" --output-on-failure </dev/null >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "run $run: passed in $((SECONDS - started)) s"
  else
    echo "run $run: FAILED in $((SECONDS - started)) s ($log):"
    grep -E '^\s+[0-9]+ - ' "$log" | head -20
  fi
done
echo "$passed of $runs runs passed under load"
[ "$passed" = "$runs" ]
