#!/usr/bin/env bash
# packaging/release-build.sh BUILD_DIR [CMAKE_OPTION...]
#
# The release build the Linux packages are made of, in BUILD_DIR: release
# settings, warnings as errors, no tests or benches, and only the programmes
# the packages carry built (target packaged_programmes: tarvo-flash, and
# tarvo-flash-static for the tarball). CPack packs it afterwards:
#
#   cpack --config BUILD_DIR/CPackConfig.cmake [-G TGZ]
#
# The packaging stage and the QEMU stage both build with this, so that
# whichever runs second finds the build up to date. CMAKE_OPTIONs are added
# to the configuration (e.g. -DTARVO_FIRMWARE_IMAGE=...).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [CMAKE_OPTION...]" >&2; exit 2; }
build="$1"
shift
source_dir="$(cd "$(dirname "$0")/.." && pwd)"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARVO_WERROR=ON \
  -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target packaged_programmes
