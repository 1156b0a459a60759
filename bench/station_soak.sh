#!/usr/bin/env bash
# A station session under faults: CYCLES cycles of four slots on the virtual
# clock (tarvo-flash-simtest --station, Enter as the trigger), with a fault
# drawn at random (seeded) for one slot of every cycle (the simulator's
# draw=). Checks that the session's counts equal its records, that every
# record is a whole line of JSON, and prints the station process's memory,
# descriptors and threads after the first cycle and before the last.
#
#   bench/station_soak.sh PROGRAMME [CYCLES] [SEED]
#
# PROGRAMME is a tarvo-flash-simtest; CYCLES defaults to 1000, SEED to 1.
set -euo pipefail
programme="$1"
cycles="${2:-1000}"
seed="${3:-1}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
log="$scratch/session.log"
mkfifo "$scratch/keys"

# holdings PID: resident memory, descriptors and threads of the process.
holdings() {
  local rss threads fds
  rss=$(awk '/^VmRSS/ {print $2 " kB"}' "/proc/$1/status")
  threads=$(awk '/^Threads/ {print $2}' "/proc/$1/status")
  fds=$(find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l)
  echo "resident $rss, descriptors $fds, threads $threads"
}

records() { [ -f "$log" ] && wc -l <"$log" || echo 0; }

TARVO_SIM_SCENARIO="adapters=4,units=each,draw=$seed" timeout 3600 "$programme" --station --all --log "$log" 5 \
  <"$scratch/keys" >"$scratch/console.txt" 2>&1 &
station=$!
exec 3>"$scratch/keys"
started=$(date +%s)
echo >&3
while [ "$(records)" -lt 4 ]; do sleep 0.2; done
session=$(pgrep -o -P "$station")  # the station itself, under timeout
echo "after cycle 1: $(holdings "$session")"
for _ in $(seq 2 "$cycles"); do echo >&3; done
while [ "$(records)" -lt $((cycles * 4)) ]; do
  kill -0 "$station" 2>/dev/null || break
  sleep 1
done
echo "after cycle $cycles: $(holdings "$session")"
echo q >&3
exec 3>&-
wait "$station" || true
seconds=$(($(date +%s) - started))

summary=$(grep '^Session:' "$scratch/console.txt" | tail -1)
echo "$summary"
units=$(sed -n 's/^Session: \([0-9]*\) units.*/\1/p' <<<"$summary")
flashed=$(sed -n 's/.* \([0-9]*\) flashed.*/\1/p' <<<"$summary")
lines=$(records)
whole=$(python3 -c '
import json, sys
n = 0
for line in open(sys.argv[1], encoding="utf-8"):
    json.loads(line)
    assert line.endswith("\n")
    n += 1
print(n)' "$log")
flashed_records=$(grep -c '"result": *"flashed"' "$log" || true)
sessions=$(python3 -c '
import json, sys
print(len({json.loads(l)["session_id"] for l in open(sys.argv[1], encoding="utf-8")}))' "$log")
echo "records: $lines lines, $whole whole JSON records, $flashed_records flashed, $sessions session id(s); $seconds s"
[ "$units" = "$lines" ] && [ "$lines" = "$whole" ] && [ "$flashed" = "$flashed_records" ] && [ "$sessions" = 1 ] &&
  [ "$lines" = $((cycles * 4)) ] || { echo "the session's counts and its records differ"; exit 1; }
echo "the session's counts equal its records"
