"""How smoothly the editor window draws while it works, measured on the real application.

The application logs its main window's frame times (REELWRIGHT_FRAME_LOG: one steady-clock
nanosecond time per swapped frame). With a 2880 × 1800 recording open in the editor, four
stretches of the same run are measured:
- baseline: the editor idle (paused) while the pointer goes on and off the Play button every
  8 ms, so that it redraws a trivial change at every frame (a Qt Quick window draws
  nothing when nothing changes);
- playing: the recording plays (the preview draws its own frames);
- slider drag: the Padding slider is dragged back and forth without a pause;
- export: an export runs while the pointer goes on and off the Play button as in the
  baseline (the progress alone changes a few times a second).
For each: the frames, the share of frame intervals longer than 1.5 and 2 display periods,
the interval percentiles against the baseline's, and how many pointer steps a second the
driver managed (below the display rate, the driver rather than the window sets the pace). Target: at most 1 % later than two
periods in every case.

Usage (inside dbus-run-session):
  /usr/bin/python3 bench/gui_responsiveness.py <reelwright> [--recording <folder>] [--seconds N]
Without --recording a 2880 × 1800 recording is made first with `reelwright --record` on a
private Xvfb of that size, with a moving X client in it."""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "ui"))
from ui_session import Desktop, choose_in_dialog  # noqa: E402

WIDTH, HEIGHT = 2880, 1800
BUTTON = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL


def make_recording(executable, folder, seconds):
    """Records `seconds` of a 2880 × 1800 X screen on which an xlogo window travels and the
    pointer circles and clicks, so the picture, the cursor and the zoom camera all move."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                             "-nolisten", "tcp"], pass_fds=[write_fd], stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        env = dict(os.environ, DISPLAY=":" + f.readline().strip())
    clients = []
    try:
        clients.append(subprocess.Popen(["xlogo", "-geometry", "700x700+200+200"], env=env,
                                        stderr=subprocess.DEVNULL))
        clients.append(subprocess.Popen(["xclock", "-update", "1", "-geometry", "400x400+2300+100"], env=env))
        wid = subprocess.run(["xdotool", "search", "--sync", "--class", "xlogo"], env=env, check=True,
                             capture_output=True, text=True).stdout.split()[0]
        # One xdotool process plays the whole motion: 30 steps a second for longer than the recording.
        steps = []
        for i in range(int((seconds + 6) * 30)):
            x, y = 200 + (i * 13) % 1900, 200 + (i * 7) % 1000
            steps += ["windowmove", wid, x, y, "mousemove", x + 350 + (i * 29) % 400, y + 350, "sleep", "0.033"]
            if i % 45 == 0:
                steps += ["click", "1"]
        clients.append(subprocess.Popen(["xdotool", *map(str, steps)], env=env))
        subprocess.run([executable, "--record", folder, str(seconds)], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    finally:
        for p in (*reversed(clients), xvfb):
            p.terminate()
            p.wait()


def read_frames(path):
    refresh, times = 0.0, []
    with open(path) as f:
        for line in f:
            if line.startswith("# refresh"):
                refresh = float(line.split()[2])
            elif line.strip():
                times.append(int(line.split()[0]))  # then the preview pictures shown so far
    return refresh, times


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100 * len(ordered)))] if ordered else float("nan")


class Bench:
    def __init__(self, d, main_window, seconds):
        self.d, self.main_window, self.seconds = d, main_window, seconds
        self.spans = {}

    def measure(self, name, during):
        """Runs `during(seconds)` and keeps the steady-clock span it took, the pointer steps
        it made (if it says), and the load after."""
        start = time.monotonic_ns()
        steps = during(self.seconds)
        self.spans[name] = (start, time.monotonic_ns(), steps, os.getloadavg()[0])

    def button(self, name, timeout=20):
        return self.d.wait_for(lambda: self.d.find(self.main_window, BUTTON, name), timeout=timeout,
                               message=f"the {name!r} button")


def hover_in_and_out(d, node, seconds):
    """Moves the pointer onto `node` and off it again every 8 ms: each crossing changes its
    hover look, so the window has something new, and trivial, to draw at every frame."""
    x, y, w, h = d.extents(node)
    inside, outside = (x + w // 2, y + h // 2), (x + w // 2, y - 6)
    steps = []
    for i in range(int(seconds / 0.008)):
        steps += ["mousemove", *(inside if i % 2 == 0 else outside), "sleep", "0.008"]
    d.xdotool(*steps)
    return len(steps) // 5


def drag_slider(d, slider, seconds):
    """Holds the slider's handle and sweeps it end to end, one pointer step every 8 ms (more
    often than the display draws, so every frame has a new value to show)."""
    x, y, w, h = d.extents(slider)
    cy = y + h // 2
    steps = ["mousemove", x + w // 2, cy, "mousedown", "1"]
    for i in range(int(seconds / 0.008)):
        phase = (i % 120) / 60  # 0 → 2: right, then back left, about once a second
        f = phase if phase <= 1 else 2 - phase
        steps += ["mousemove", x + 4 + int((w - 8) * f), cy, "sleep", "0.008"]
    steps += ["mouseup", "1"]
    d.xdotool(*steps)
    return (len(steps) - 7) // 5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("--recording", help="a 2880 × 1800 recording folder to use instead of making one")
    parser.add_argument("--seconds", type=float, default=6.0, help="how long each case is measured")
    args = parser.parse_args()
    executable = os.path.abspath(args.executable)

    work = tempfile.mkdtemp(prefix="reelwright-bench-")
    recording = args.recording or os.path.join(work, "recording")
    if not args.recording:
        made = time.monotonic()
        make_recording(executable, recording, seconds=args.seconds * 2 + 6)
        print(f"made a {WIDTH}×{HEIGHT} recording in {time.monotonic() - made:.0f} s: {recording}")
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height:format=duration", "-of", "csv=p=0:s=x",
                            os.path.join(recording, "raw.mov")], check=True, capture_output=True, text=True)
    print(f"recording: {' '.join(probe.stdout.split())} (size, then duration in s)")

    log = os.path.join(work, "frames.log")
    os.environ["REELWRIGHT_FRAME_LOG"] = log
    load_before = open("/proc/loadavg").read().split()[:3]
    d = Desktop(executable, args=[recording])
    try:
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window")
        d.wait_for(lambda: d.find(main_window, None, "Editor"), timeout=90, message="the editor")
        bench = Bench(d, main_window, args.seconds)
        # Opening plays the recording: pause it for the idle baseline.
        d.press(bench.button("Pause"))
        play = bench.button("Play")
        time.sleep(1)

        bench.measure("baseline (idle)", lambda s: hover_in_and_out(d, play, s))
        d.press(play)
        bench.button("Pause")
        bench.measure("playing", time.sleep)
        d.press(bench.button("Pause"))
        bench.button("Play")
        time.sleep(1)
        slider = d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_SLIDER, "Padding"), message="Padding")
        bench.measure("slider drag", lambda s: drag_slider(d, slider, s))
        time.sleep(1)

        d.click(bench.button("Export…"))
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_RADIO_BUTTON, "GIF"), message="the export choices")
        d.key("Return")
        choose_in_dialog(d, "Export", os.path.join(d.home, "bench.mp4"))
        d.wait_for(lambda: d.find(main_window, LABEL, pattern=r"Exporting… \d+%"), message="the export progress")

        bench.measure("export", lambda s: hover_in_and_out(d, play, s))
        progress = d.find(main_window, LABEL, pattern=r"Exporting… \d+%")
        export_state = progress.name if progress else "finished"
        time.sleep(1.5)  # the log is written every half second
    finally:
        d.close()

    refresh, times = read_frames(log)
    assumed = ""
    if refresh <= 0:
        refresh, assumed = 60.0, " (Qt reported none; 60 Hz assumed)"
    period = 1e9 / refresh
    print(f"\nframe times: main window's frameSwapped; refresh {refresh:.2f} Hz{assumed}, "
          f"period {period / 1e6:.2f} ms; {os.cpu_count()} cores; export at the end of its span: {export_state}")
    print(f"load average before: {' '.join(load_before)}; after: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    header = (f"{'case':<16}{'frames':>7}{'fps':>7}{'p50 ms':>8}{'p99 ms':>8}{'max ms':>8}"
              f"{'>1.5P':>8}{'>2P':>8}{'p99/base':>9}{'input/s':>8}{'load1':>7}  target ≤1 % >2P")
    print(header)
    print("-" * len(header))
    base_p99, met_all = None, True
    for name, (start, end, steps, load) in bench.spans.items():
        span = (end - start) / 1e9
        frames = [t for t in times if start <= t <= end]
        gaps = [(b - a) for a, b in zip(frames, frames[1:])]
        n = max(1, len(gaps))
        late15 = sum(g > 1.5 * period for g in gaps) / n * 100
        late2 = sum(g > 2 * period for g in gaps) / n * 100
        p99 = percentile(gaps, 99) / 1e6
        if base_p99 is None:
            base_p99 = p99
        met = late2 <= 1.0 and len(gaps) > 0
        if not name.startswith("baseline"):
            met_all &= met
        print(f"{name:<16}{len(frames):>7}{len(frames) / span:>7.1f}{percentile(gaps, 50) / 1e6:>8.1f}"
              f"{p99:>8.1f}{max(gaps, default=0) / 1e6:>8.1f}{late15:>7.1f}%{late2:>7.1f}%"
              f"{p99 / base_p99:>9.2f}{(f'{steps / span:.0f}' if steps else '-'):>8}{load:>7.2f}  {'met' if met else 'NOT met'}")
    print(f"\ntarget (≤1 % of frames later than two periods in every case): {'met' if met_all else 'not met'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
