#!/usr/bin/env bash
# Builds the application and its Debian package (CPack) into ./build, or $REELWRIGHT_BUILD_DIR;
# prints the package's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELWRIGHT_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The package holds the application alone, so only it needs building.
cmake --build "$build" --target reelwright >&2
cd "$build"
cpack -G DEB >&2
ls -t "$build"/reelwright_*.deb | head -n 1
