#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would get it: its metadata validates,
# its dependencies resolve on this system's archive, and the program it unpacks renders the
# bundled demo recording.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${REELWRIGHT_BUILD_DIR:-$root/build}
deb=$("$root/scripts/package.sh")
echo "package: $deb"

if ! command -v appstreamcli >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends appstream >/dev/null
fi

# Every dependency must be installable: a wrong package name or version fails here.
apt-get install --simulate "$deb" >"$build/package-simulate.txt" 2>&1 || {
  cat "$build/package-simulate.txt"
  echo "check-package: the package's dependencies do not resolve" >&2
  exit 1
}
grep -E '^(Inst|Conf) reelwright ' "$build/package-simulate.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/reelwright usr/share/applications/reelwright.desktop \
         usr/share/metainfo/io.github.reelwright.Reelwright.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/reelwright.svg \
         usr/share/icons/hicolor/{48x48,128x128,256x256}/apps/reelwright.png; do
  [ -e "$work/root/$f" ] || { echo "check-package: $f missing from the package" >&2; exit 1; }
done
appstreamcli validate --no-net "$work/root/usr/share/metainfo/io.github.reelwright.Reelwright.metainfo.xml"
desktop-file-validate "$work/root/usr/share/applications/reelwright.desktop"

# The unpacked program on the demo; events.json names its movie by absolute path, so it
# gets a copy pointing at this checkout's demo/raw.mov.
cmake --build "$build" --target make_demo >/dev/null
"$build/make_demo" --relocate "$root/demo/events.json" "$root/demo/raw.mov" "$work/events.json"
"$work/root/usr/bin/reelwright" --render "$work/events.json" "$work/demo.mp4"
[ -s "$work/demo.mp4" ] || { echo "check-package: the unpacked program wrote no movie" >&2; exit 1; }
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$work/demo.mp4")" = h264 ] ||
  { echo "check-package: the unpacked program's movie has no H.264 video" >&2; exit 1; }
echo "check-package: OK"
