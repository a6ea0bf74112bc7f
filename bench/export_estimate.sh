#!/bin/sh
# The figures behind the export dialog's estimate (src/render/ExportEstimate.h): for each
# format, the real export of a recording (the demo by default) with the command line, its
# video's bytes per pixel per second of output (the file less its sound track's nominal
# rate: AAC 128 kbit/s, Opus 96) and its speed as seconds of output per second of
# wall-clock time, scaled to 1920 x 1080 at 60 fps (a GIF: of the frame composed before it is
# scaled down, at its 15 fps).
# Run pinned to two cores, e.g.: taskset -c 11,12 bench/export_estimate.sh build/reelwright demo
set -eu
reelwright=${1:?usage: export_estimate.sh <reelwright> [recording]}
recording=${2:-$(dirname "$0")/../demo}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf 'machine: %s, %s cores here, load %s\n' "$(uname -m)" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-16s %9s %9s %12s %10s\n' format size seconds bytes/px/s speed1080
run() {  # name, file extension, options...
  name=$1; ext=$2; shift 2
  file="$out/$name.$ext"
  start=$(date +%s.%N)
  "$reelwright" --render "$@" "$recording" "$file" >/dev/null
  end=$(date +%s.%N)
  probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -show_entries format=duration \
          -of default=nw=1:nk=1 "$file" | tr '\n' ' ')
  set -- $probe
  w=$1; h=$2; duration=$3
  bytes=$(stat -c %s "$file")
  sound=$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "$file")
  case "$sound" in aac) rate=16000;; opus) rate=12000;; *) rate=0;; esac
  case "$name" in
    gif*) fps=15; set -- $(ffprobe -v error -select_streams v:0 -show_entries stream=width,height \
                           -of default=nw=1:nk=1 "$out/h264-standard.mp4");;
    *) fps=60; set -- "$w" "$h";;
  esac
  cw=$1; ch=$2
  awk -v n="$name" -v w="$w" -v h="$h" -v cw="$cw" -v ch="$ch" -v d="$duration" -v b="$bytes" -v a="$rate" \
      -v s="$start" -v e="$end" -v f="$fps" 'BEGIN {
    t = e - s;
    printf "%-16s %4dx%-4d %9.2f %12.5f %10.2f\n", n, w, h, t, (b - a * d) / (w * h * d),
           d / t * (cw * ch * f) / (1920 * 1080 * 60) }'
}
run h264-standard mp4
run h264-small mp4 --quality small
run hevc-standard mp4 --codec hevc
run hevc-small mp4 --codec hevc --quality small
run vp9-small webm --quality small
run av1-small webm --codec av1 --quality small
run vp9-standard webm
run gif-standard gif
run gif-small gif --quality small
