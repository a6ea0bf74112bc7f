#!/usr/bin/env bash
# Hostile recording folders against a plain one, side by side: for each case the wall time and
# peak memory of the command, as a ratio to the same command on an untouched copy of the demo
# recording measured in the same run, and the one line it printed.
# Usage: bench/hostile_folders.sh [build/reelwright]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/reelwright}")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

copy() {  # a copy of the demo recording whose description names its own movie
  mkdir -p "$work/$1"; cp "$root/demo/raw.mov" "$work/$1/"
  python3 - "$root/demo/events.json" "$work/$1" <<'PY'
import json, sys
s = json.load(open(sys.argv[1])); s['videoURL'] = 'file://' + sys.argv[2] + '/raw.mov'
json.dump(s, open(sys.argv[2] + '/events.json', 'w'), indent=2)
PY
}
measure() {  # label, command…: sets seconds, kb, line
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o "$work/timing" timeout 600 "$@" > "$work/printed" 2>/dev/null
  read -r seconds kb < <(tail -1 "$work/timing")
  line=$(head -1 "$work/printed" | cut -c1-150)
  [ -n "${base_s:-}" ] && printf '%-44s %6.2f s %5.2fx  %5d MiB %5.2fx  %s\n' "$label" "$seconds" \
    "$(awk "BEGIN{print $seconds / $base_s}")" "$((kb / 1024))" "$(awk "BEGIN{print $kb / $base_kb}")" "$line"
}

copy plain
base_s=; measure baseline "$program" --render "$work/plain" "$work/plain.mp4"; base_s=$seconds; base_kb=$kb
printf 'baseline: --render of the demo (%s s, %d MiB); ratios below are against it\n' "$base_s" "$((kb / 1024))"

copy out; measure "--render REC REC/raw.mov" "$program" --render "$work/out" "$work/out/raw.mov"
copy zero; rm "$work/zero/events.json"; ln -s /dev/zero "$work/zero/events.json"
measure "events.json a link to /dev/zero" "$program" --render "$work/zero" "$work/z.mp4"
copy fifo; rm "$work/fifo/raw.mov"; mkfifo "$work/fifo/raw.mov"
measure "raw.mov a FIFO" "$program" --render "$work/fifo" "$work/f.mp4"
copy ppp; sed -i 's/"pixelsPerPoint": 1.0/"pixelsPerPoint": 1e300/' "$work/ppp/events.json"
measure "pixelsPerPoint 1e300" "$program" --render "$work/ppp" "$work/p.mp4"
copy tiny; rm "$work/tiny/events.json"
printf 'reelwright-journal 1\nscreen 0 0 0.01 0.01 1\nstart 100\nfirst 100\nm 100.5 0.005 0.005\nc 101 0.005 0.005\n' \
  > "$work/tiny/journal.rwj"
measure "a tiny monitor frame in the journal" "$program" --render "$work/tiny" "$work/t.mp4"
copy pics
python3 - "$work/pics" <<'PY'
import json, subprocess, sys
d = sys.argv[1]
subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red@0.5:s=1024x1024,format=rgba",
                "-frames:v", "1", d + "/pointer-1.png"], check=True)
for i in range(1, 64):
    subprocess.run(["cp", d + "/pointer-1.png", f"{d}/pointer-{i + 1}.png"], check=True)
json.dump({"pictures": [{"file": f"pointer-{i + 1}.png", "hotX": 0, "hotY": 0} for i in range(64)],
           "changes": [{"t": k * 0.1, "picture": k % 64} for k in range(100)]}, open(d + "/pointers.json", "w"))
PY
measure "64 pointer pictures of 1024 x 1024" "$program" --render "$work/pics" "$work/pi.mp4"
copy big; rm "$work/big/events.json"
python3 - "$work/big/journal.rwj" <<'PY'
import sys
with open(sys.argv[1], 'w') as f:
    f.write("reelwright-journal 1\nscreen 0 0 1440 900 1\nstart 100\nfirst 100\n")
    i = 0
    while f.tell() < 200 * 1024 * 1024:
        f.write(''.join("m %.6f %d %d\n" % (100 + (i + k) * 1e-6, (i + k) % 1440, (i + k) % 900) for k in range(10000)))
        i += 10000
PY
measure "a 200 MB journal (--render)" "$program" --render "$work/big" "$work/b.mp4"
