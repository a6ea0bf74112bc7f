#!/usr/bin/env bash
# Fails when a core folder includes a Qt header: only src/app (the Qt layer) may, so that
# every subsystem below it builds, runs and is tested without a toolkit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
found=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Za-z]*|Qt[A-Za-z]*/[^>"]*|qqml[^>"]*)[>"]' "$root/src" \
          --include='*.cpp' --include='*.h' | grep -v "^$root/src/app/" || true)
if [ -n "$found" ]; then
  echo "Qt headers included outside src/app:" >&2
  echo "$found" >&2
  exit 1
fi
echo "check-layers: no Qt header outside src/app"
