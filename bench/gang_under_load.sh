#!/usr/bin/env bash
# Gangs of sixteen simulated units on the real clock, one after the other,
# beside CPU hogs that keep the machine's load high, as a busy station sees
# it: how many gangs had a unit that did not flash, and how many units ended
# in the bootloader entry.
#
#   bench/gang_under_load.sh PROGRAMME [GANGS] [HOGS]
#
# PROGRAMME is a tarvo-flash-sim (the simulated adapters on the real clock);
# GANGS defaults to 30, HOGS (busy loops beside the gangs) to 8. The records
# of every unit go to a log in a scratch folder, which the summary reads.
set -euo pipefail
programme="$1"
gangs="${2:-30}"
hogs="${3:-8}"
scratch="$(mktemp -d)"
hog_pids=()
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap stop_hogs EXIT
for _ in $(seq "$hogs"); do
  # Each hog ends by itself after an hour at the latest.
  timeout 3600 bash -c 'while :; do :; done' &
  hog_pids+=("$!")
done
sleep 5
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
failed_gangs=0
for gang in $(seq "$gangs"); do
  log="$scratch/gang-$gang.log"
  TARVO_SIM_SCENARIO="adapters=16,units=each" timeout 600 "$programme" --all --batch --log "$log" 5 \
    >"$scratch/gang-$gang.out" 2>&1 </dev/null || true
  units=$(grep -c '"result"' "$log" || true)
  bad=$(grep -vc '"result": *"flashed"' "$log" || true)
  entry=$(grep -c '"stage_reached": *"bootloader"' "$log" || true)
  [ "$bad" = 0 ] && [ "$units" = 16 ] || failed_gangs=$((failed_gangs + 1))
  echo "gang $gang: $units records, $bad not flashed, $entry ended in the bootloader entry; load $(cut -d' ' -f1 /proc/loadavg)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$failed_gangs of $gangs gangs had a unit that was not flashed"
