#!/usr/bin/env bash
# Builds Reelwright, then runs the main job on the bundled demo recording.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"
