#!/usr/bin/env bash
# Configures and builds Reelwright (Release) into ./build, or into $REELWRIGHT_BUILD_DIR:
# everything, or only the targets named (scripts/build.sh reelwright make_demo).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELWRIGHT_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" ${1:+--target "$@"}
