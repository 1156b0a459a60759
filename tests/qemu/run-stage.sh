#!/usr/bin/env bash
# The QEMU stage, runnable alone:
#
#   tests/qemu/run-stage.sh [BUILD_DIR] [stage.py options, e.g. --only healthy-root]
#
# Builds tarvo-flash statically (BUILD_DIR/static, default build-qemu), builds
# the simulated unit's host end tarvo-unit, makes the Linux tarball as the
# packages are made (packaging/release-build.sh and CPack, in
# TARVO_RELEASE_BUILD, default BUILD_DIR/release), fetches the guest's kernel
# and busybox once into BUILD_DIR/guest-cache, and runs every scenario of
# tests/qemu/scenarios.py in a fresh guest. Logs of each scenario (console,
# chip trace, unit transcript) are left in BUILD_DIR/stage-work/NAME/.
#
# Needs qemu-system-x86 (with its qemu-system-data: qboot.rom), python3,
# cmake and a C++ compiler with static libraries; apt-get's package lists
# must be current (apt-get update) the first time.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"

build="build-qemu"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build="$1"
  shift
fi
mkdir -p "$build"
build="$(cd "$build" && pwd)"

for tool in qemu-system-x86_64 python3 cmake; do
  command -v "$tool" >/dev/null || { echo "run-stage: $tool is missing" >&2; exit 1; }
done
[ -f /usr/share/qemu/qboot.rom ] || { echo "run-stage: /usr/share/qemu/qboot.rom is missing (qemu-system-data)" >&2; exit 1; }

started=$SECONDS
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The programme as it ships to a machine without our libraries: one static
# file. TARVO_STANDIN_FLASHING lets this real-adapter build send the stand-in
# image, which is all the simulated unit ever gets.
# The tests are configured for the driver contract suite against the real
# ftdi_sio (tarvo-driver-contract-linux); only the targets below are built.
cmake -S "$source_dir" -B "$build/static" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXE_LINKER_FLAGS=-static -DTARVO_STANDIN_FLASHING=ON \
  -DTARVO_TESTS=ON -DTARVO_BENCH=OFF "${launcher[@]}" >/dev/null
# TARVO_UNIT names another host end (same command line as tarvo-unit).
targets=(tarvo-flash tarvo-driver-contract-linux)
[ -n "${TARVO_UNIT:-}" ] || targets+=(tarvo-unit)
if ! cmake --build "$build/static" -j2 --target "${targets[@]}" >"$build/static-build.log" 2>&1; then
  tail -n 40 "$build/static-build.log"
  echo "run-stage: building ${targets[*]} failed" >&2
  exit 1
fi
# The guest's probes: small static programmes of their own.
mkdir -p "$build/static/bin"
"${CC:-cc}" -static -O2 -Wall -Wextra -Werror -o "$build/static/bin/baud_probe" "$here/probe/baud_probe.c"
# The tarball a technician gets, with the programme it carries (statically
# linked, the stand-in refused): the release build the packaging stage makes
# too, so that a tree it has built is found up to date.
release="${TARVO_RELEASE_BUILD:-$build/release}"
if ! { bash "$source_dir/packaging/release-build.sh" "$release" &&
       cpack --config "$release/CPackConfig.cmake" -G TGZ; } >"$build/release-build.log" 2>&1; then
  tail -n 40 "$build/release-build.log"
  echo "run-stage: the tarball could not be made" >&2
  exit 1
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release/CMakeCache.txt")"
tarball="$release/packages/tarvo-flash-$version-linux-$(uname -m).tar.gz"
[ -f "$tarball" ] || { echo "run-stage: no $tarball" >&2; exit 1; }
echo "run-stage: built in $((SECONDS - started)) s"

"$here/fetch-guest.sh" "$build/guest-cache"
echo "run-stage: guest ready after $((SECONDS - started)) s"

exec python3 "$here/stage.py" --cache "$build/guest-cache" --work "$build/stage-work" \
  --build-dir "$build/static" --flash "$build/static/bin/tarvo-flash" --tarball "$tarball" \
  --unit "${TARVO_UNIT:-$build/static/bin/tarvo-unit}" "$@"
