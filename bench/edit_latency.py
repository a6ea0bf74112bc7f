"""How fast edits reach the screen in the real editor, with a 2880 × 1800 recording open.

The application logs its main window's frames (REELWRIGHT_FRAME_LOG: each swap's steady-clock
time and the count of preview pictures uploaded by then), so a swap whose count grew put a new
preview picture on the screen. Two cases, in one run:
- edit latency: paused in the middle of three pieces, Delete (cutting the piece under the
  playhead) and Ctrl+Z (undoing it) in turn, each changing the picture shown; from the moment
  the key is sent (before xdotool starts) to the first swap showing a new preview picture.
  Target: p95 ≤ 100 ms. Baseline beside it: the same measure for a key that changes no
  edit and no picture but the playhead's frame (→, a frame step), which the preview also
  answers with a new picture.
- zoom level: the longest zoom selected, the playhead inside it, and its level set by clicks
  on the selection panel's slider, high and low in turn; from the click to the new picture.
- edge drag: the clip's start (trim) handle dragged back and forth with the playhead at 0, a
  pointer step every 8 ms: the window's frame intervals (target: ≤ 1 % later than two display
  periods) and the new preview pictures a second (target: ≥ 20).

Usage (inside dbus-run-session):
  /usr/bin/python3 bench/edit_latency.py <reelwright> [--recording <folder>] [--presses N] [--seconds N]
Without --recording one is made first as bench/gui_responsiveness.py makes it; a --recording
is copied first (leaving out its edits), so every run starts from the same unedited state."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ui"))
sys.path.insert(0, HERE)
from ui_session import Desktop  # noqa: E402
from gui_responsiveness import make_recording, percentile  # noqa: E402

BUTTON = pyatspi.ROLE_PUSH_BUTTON
PIECE = r"Piece \d+:\d\d–\d+:\d\d( at [\d.]+×)?"
ZOOM = r"Zoom ([\d.]+)× from ([\d.]+) s to ([\d.]+) s"


def read_log(path):
    """The refresh rate and each swap as (time ns, preview pictures uploaded by then)."""
    refresh, swaps = 0.0, []
    with open(path) as f:
        for line in f:
            if line.startswith("# refresh"):
                refresh = float(line.split()[2])
            elif line.strip():
                t, uploads = line.split()
                swaps.append((int(t), int(uploads)))
    return refresh, swaps


def first_new_picture(swaps, since):
    """Nanoseconds from `since` to the first swap after it that showed a new preview picture."""
    before = 0
    for t, uploads in swaps:
        if t <= since:
            before = uploads
        elif uploads > before:
            return t - since
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("--recording")
    parser.add_argument("--presses", type=int, default=30, help="edits timed (and as many frame steps)")
    parser.add_argument("--seconds", type=float, default=6.0, help="how long the edge is dragged")
    args = parser.parse_args()
    executable = os.path.abspath(args.executable)
    work = tempfile.mkdtemp(prefix="reelwright-bench-edit-")
    recording = os.path.join(work, "recording")
    if args.recording:
        # A copy without the edits (and filmstrip) an earlier run left: each run starts unedited.
        shutil.copytree(args.recording, recording,
                        ignore=shutil.ignore_patterns("project*.json", "filmstrip.*"))
    else:
        make_recording(executable, recording, seconds=14)
    log = os.path.join(work, "frames.log")
    os.environ["REELWRIGHT_FRAME_LOG"] = log
    load_before = open("/proc/loadavg").read().split()[:3]
    d = Desktop(executable, args=[recording])
    cuts, undos, steps, levels, drag = [], [], [], [], None
    try:
        window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                            message="the main window")
        d.wait_for(lambda: d.find(window, None, "Editor"), timeout=90, message="the editor")
        d.press(d.wait_for(lambda: d.find(window, BUTTON, "Pause"), message="Pause"))
        d.wait_for(lambda: d.find(window, BUTTON, "Play"), message="Play")
        wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Reelwright$"], env=d.env, check=True,
                             capture_output=True, text=True).stdout.split()[0]
        d.xdotool("windowactivate", "--sync", wid)
        ruler = d.find(window, None, "Time ruler")
        rx, ry, rw, rh = d.extents(ruler)

        def seek_to(fraction):
            d.xdotool("mousemove", rx + int(rw * fraction), ry + rh // 2, "click", "1")
            time.sleep(0.4)

        for fraction in (0.4, 0.6):
            seek_to(fraction)
            d.xdotool("key", "s")
            time.sleep(0.4)
        d.wait_for(lambda: len(d.find_all(window, BUTTON, PIECE)) == 3, timeout=10, message="three pieces")
        seek_to(0.5)
        time.sleep(1)

        def timed(key, into):
            since = time.monotonic_ns()
            d.xdotool("key", key)
            into.append(since)
            time.sleep(0.6)

        for i in range(args.presses):
            timed("Delete", cuts) if i % 2 == 0 else timed("ctrl+z", undos)
            timed("Right", steps)

        # The longest zoom (the camera's own, or one added at the playhead where there is room),
        # the playhead inside it, then its level clicked low and high in turn.
        if not d.find_all(window, BUTTON, ZOOM):
            d.xdotool("key", "z")
        bars = d.wait_for(lambda: d.find_all(window, BUTTON, ZOOM), timeout=10, message="a zoom")
        bar = max(bars, key=lambda n: (lambda _, a, b: b - a)(*map(float, re.fullmatch(ZOOM, n.name).groups())))
        _, start, end = map(float, re.fullmatch(ZOOM, bar.name).groups())
        length = d.find(window, pyatspi.ROLE_SLIDER, "Playback position").queryValue().maximumValue
        seek_to((start + min(0.6, (end - start) / 2)) / length)
        d.press(d.find(window, BUTTON, bar.name))
        slider = d.wait_for(lambda: d.find(window, pyatspi.ROLE_SLIDER, "Selected zoom level"),
                            message="the selected zoom's level slider")
        sx, sy, sw, sh = d.extents(slider)
        time.sleep(0.6)
        for i in range(args.presses):
            since = time.monotonic_ns()
            d.xdotool("mousemove", sx + int(sw * (0.8 if i % 2 == 0 else 0.3)), sy + sh // 2, "click", "1")
            levels.append(since)
            time.sleep(0.6)

        # The clip's start handle: the left end of the clip lane, at the first piece.
        d.xdotool("key", "Home")
        time.sleep(0.6)
        first = min(d.find_all(window, BUTTON, PIECE), key=lambda n: d.extents(n)[0])
        px, py, pw, ph = d.extents(first)
        hx, hy = px + 2, py + ph // 2
        span = max(40, int(rw * 0.25))
        moves = ["mousemove", hx, hy, "mousedown", "1"]
        for i in range(int(args.seconds / 0.008)):
            phase = (i % 120) / 60
            f = phase if phase <= 1 else 2 - phase
            moves += ["mousemove", hx + int(span * f), hy, "sleep", "0.008"]
        moves += ["mouseup", "1"]
        start = time.monotonic_ns()
        d.xdotool(*map(str, moves))
        drag = (start, time.monotonic_ns(), os.getloadavg()[0])
        time.sleep(1.5)  # the log is written every half second
    finally:
        d.close()

    refresh, swaps = read_log(log)
    assumed = ""
    if refresh <= 0:
        refresh, assumed = 60.0, " (Qt reported none; 60 Hz assumed)"
    period = 1e9 / refresh
    print(f"recording {recording}; refresh {refresh:.2f} Hz{assumed}; {os.cpu_count()} cores visible")
    print(f"load average before: {' '.join(load_before)}; after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    rows = []
    edits = cuts + undos
    for name, starts in (("edit (Delete / Ctrl+Z)", edits), ("  Delete (a cut)", cuts), ("  Ctrl+Z (its undo)", undos),
                         ("zoom level (a click)", levels), ("frame step (→), baseline", steps)):
        latencies = [first_new_picture(swaps, s) for s in starts]
        shown = [x / 1e6 for x in latencies if x is not None]
        rows.append((name, len(starts), len(shown), percentile(shown, 50), percentile(shown, 95), max(shown, default=0)))
    print(f"\n{'key to new preview picture':<28}{'keys':>6}{'shown':>7}{'p50 ms':>9}{'p95 ms':>9}{'max ms':>9}")
    for name, keys, shown, p50, p95, worst in rows:
        print(f"{name:<28}{keys:>6}{shown:>7}{p50:>9.1f}{p95:>9.1f}{worst:>9.1f}")
    print(f"edit p95 / frame-step p95: {rows[0][4] / rows[-1][4]:.2f}; target edit p95 ≤ 100 ms: "
          f"{'met' if rows[0][4] <= 100 and rows[0][2] == rows[0][1] else 'NOT met'}")

    start, end, load = drag
    inside = [(t, u) for t, u in swaps if start <= t <= end]
    gaps = [b[0] - a[0] for a, b in zip(inside, inside[1:])]
    late2 = sum(g > 2 * period for g in gaps) / max(1, len(gaps)) * 100
    pictures = (inside[-1][1] - inside[0][1]) if inside else 0
    span = (end - start) / 1e9
    print(f"\nedge drag {span:.1f} s: {len(inside)} window frames ({len(inside) / span:.1f}/s), "
          f"p50 {percentile(gaps, 50) / 1e6:.1f} ms, p99 {percentile(gaps, 99) / 1e6:.1f} ms, "
          f"{late2:.1f} % later than two periods (target ≤ 1 %: {'met' if late2 <= 1 else 'NOT met'}); "
          f"{pictures / span:.1f} new preview pictures a second (target ≥ 20: {'met' if pictures / span >= 20 else 'NOT met'}); "
          f"load {load:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
