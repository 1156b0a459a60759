#!/usr/bin/env bash
# install-prerequisites.sh [--check] GROUP...: installs the packages of
# cmake/prerequisites.txt in the named groups that this machine lacks, with
# apt-get (as root, or through sudo). --check only names them and fails when
# any is missing. Prints nothing when everything is there.
set -euo pipefail
list="$(dirname "$0")/prerequisites.txt"

check_only=0
if [ "${1:-}" = "--check" ]; then check_only=1; shift; fi
[ $# -gt 0 ] || { echo "usage: $0 [--check] GROUP..." >&2; exit 2; }

# present PROBE: the probe's file or command is there.
present() {
  local probe="$1" f
  if [[ "$probe" == cmd:* ]]; then
    command -v "${probe#cmd:}" >/dev/null 2>&1
    return
  fi
  for f in $probe; do [ -e "$f" ] && return 0; done
  return 1
}

missing=()
minimal=()
while read -r group package probe flag _; do
  case "$group" in ''|'#'*) continue ;; esac
  for wanted in "$@"; do
    [ "$group" = "$wanted" ] || continue
    present "$probe" && continue
    [[ " ${missing[*]-} " == *" $package "* ]] && continue
    missing+=("$package")
    [ "${flag:-}" = minimal ] && minimal+=("$package")
  done
done <"$list"

[ ${#missing[@]} -gt 0 ] || exit 0
if [ "$check_only" = 1 ]; then
  echo "missing packages: ${missing[*]}" >&2
  exit 1
fi

if [ "$(id -u)" = 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
  exit 1
fi
command -v apt-get >/dev/null 2>&1 || {
  echo "missing packages: ${missing[*]}; this machine has no apt-get, install them by its own means" >&2
  exit 1
}
full=()
for package in "${missing[@]}"; do
  [[ " ${minimal[*]-} " == *" $package "* ]] || full+=("$package")
done
echo "installing the missing packages: ${missing[*]}"
apt=("${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq)
"${apt[@]}" update </dev/null
[ ${#full[@]} -eq 0 ] || "${apt[@]}" install "${full[@]}" </dev/null
[ ${#minimal[@]} -eq 0 ] || "${apt[@]}" install --no-install-recommends "${minimal[@]}" </dev/null
