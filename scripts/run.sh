#!/usr/bin/env bash
# Quick start: builds Reelwright, then opens the bundled demo recording in its editor.
# Without a display it says so and renders the demo to an MP4 instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELWRIGHT_BUILD_DIR:-$root/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); rendering the demo to an MP4 instead" >&2
  exec "$root/scripts/demo.sh"
fi
"$root/scripts/build.sh" reelwright make_demo  # not the tests and benchmarks
# events.json names its movie by absolute location; the copy points at this checkout's demo.
demo="$build/demo-recording"
mkdir -p "$demo"
"$build/make_demo" --relocate "$root/demo/events.json" "$root/demo/raw.mov" "$demo/events.json"
exec "$build/reelwright" "$demo"
