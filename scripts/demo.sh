#!/usr/bin/env bash
# Builds Reelwright, then runs the main job on the bundled demo recording: renders
# demo/raw.mov with demo/events.json to an MP4 and prints the "Rendered" line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELWRIGHT_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" reelwright make_demo  # not the tests and benchmarks
# events.json names its movie by absolute location, which is wherever the demo was made;
# a copy in the build folder points at this checkout's demo/raw.mov instead.
"$build/make_demo" --relocate "$root/demo/events.json" "$root/demo/raw.mov" "$build/demo-events.json"
"$build/reelwright" --render "$build/demo-events.json" "$build/demo.mp4"
