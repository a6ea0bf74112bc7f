"""Recording through the real application as a user does it, on X11 with openbox and a
stand-in tray, with the mistakes a newcomer makes:
- Without a compositing manager the toolbar's corners show the desktop, not black.
- File → Start Recording (Ctrl+Shift+R in the main window) counts down on the toolbar as New
  Recording does, and the toolbar keeps Stop in sight; a second launch while recording ends
  at once and leaves Stop in front.
- A tap (press and release at once) on the toolbar's clock leaves the toolbar where it is;
  a drag moves it and ends with the release.
- Ctrl+Shift+R pressed while another program has the focus stops the recording, as the
  Stop button's description says.
- Quit (Ctrl+Q in the main window, or a termination signal) while recording saves the take:
  the next start lists nothing as recovered after a crash.
- Killed outright over a still screen, the take lasts until shortly before the kill, and the
  next start lists it by the time it started."""

import glob
import os
import signal
import subprocess
import sys
import time

from ui_session import Desktop
import pyatspi  # noqa: E402  (after ui_session has set up the accessibility bus)

BUTTON = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL


def window_id(d, name):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=d.env,
                         capture_output=True, text=True).stdout.split()
    return ids[0] if ids else None


def position(d, name):
    """Where the X server has the window `name` (AT-SPI keeps the place Qt last set)."""
    out = subprocess.run(["xdotool", "search", "--name", name, "getwindowgeometry"], env=d.env,
                         capture_output=True, text=True, check=True).stdout
    x, y = out.split("Position: ")[1].split()[0].split(",")
    return int(x), int(y)


def screen_pixel(d, x, y):
    """The colour the X server shows at (x, y), read as a screen grabber reads it."""
    rgb = subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", "1x1", "-i",
                          f"{d.env['DISPLAY']}+{x},{y}", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         env=d.env, capture_output=True, check=True).stdout
    return tuple(rgb)


def wait_recording(d, toolbar):
    return d.wait_for(lambda: d.find(toolbar, BUTTON, "Stop"), timeout=20, message="the recording controls")


def recordings(d):
    return sorted(glob.glob(os.path.join(d.home, "Videos", "Reelwright", "*")))


def saved_whole(folder):
    return os.path.exists(os.path.join(folder, "events.json")) and \
        not os.path.exists(os.path.join(folder, "journal.rwj"))


def wait_toolbar(d, when):
    return d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                      message=f"the toolbar {when}".rstrip())


def start_again(d, executable, when):
    """Launches the application anew and waits for its toolbar."""
    d.app = subprocess.Popen([executable], env=d.env, stdout=d.log, stderr=subprocess.STDOUT)
    return wait_toolbar(d, when)


def ended_cleanly(d, takes):
    """The application ended with status 0, leaving `takes` recordings, each saved whole."""
    assert d.app.returncode == 0, f"the application ended with {d.app.returncode}\n{d.app_log()}"
    assert len(recordings(d)) == takes and all(saved_whole(f) for f in recordings(d)), recordings(d)


def main(executable):
    d = Desktop(executable, tray=True)
    other = None
    try:
        other = subprocess.Popen(["xlogo", "-geometry", "300x200+40+40"], env=d.env, stderr=subprocess.DEVNULL)
        toolbar = wait_toolbar(d, "at launch")
        item = d.wait_for(lambda: d.tray_items(), message="the tray item")[0]
        # No compositing manager runs: the toolbar window takes its capsule's shape, so its
        # corners show the desktop beneath, not black.
        subprocess.run(["xsetroot", "-solid", "#2e8b57"], env=d.env, check=True)
        time.sleep(0.5)
        tx, ty = position(d, "^Reelwright Toolbar$")
        corners = [screen_pixel(d, tx + 3, ty + 3), screen_pixel(d, tx + 416, ty + 92)]
        assert all(abs(c[0] - 0x2e) < 8 and abs(c[1] - 0x8b) < 8 and abs(c[2] - 0x57) < 8 for c in corners), \
            f"the toolbar's corners show {corners}"
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Open editor & recordings"), message="the editor button"))
        d.wait_for(lambda: d.showing(d.window("Reelwright")), message="the main window")

        # Start Recording from the main window: the main window goes, the toolbar counts down.
        d.xdotool("windowactivate", "--sync", window_id(d, "^Reelwright$"), "key", "ctrl+shift+r")
        d.wait_for(lambda: d.find(toolbar, LABEL, "Get ready…"), message="the countdown on the toolbar")
        assert not d.showing(d.window("Reelwright")), "the main window stayed up for the countdown"
        stop = wait_recording(d, toolbar)
        assert "Ctrl+Shift+R" in stop.description, f"Stop describes itself as {stop.description!r}"

        discard = d.find(toolbar, BUTTON, "Discard recording")
        assert "trash" in discard.description, f"Discard describes itself as {discard.description!r}"

        # A second launch, bare or naming a folder, ends at once and leaves Stop in front.
        for args in ([], [d.home]):
            second = subprocess.run([executable, *args], env=d.env, capture_output=True, text=True, timeout=20)
            assert second.returncode == 0, second
            time.sleep(0.5)
            assert d.showing(d.window("Reelwright Toolbar")) and d.find(toolbar, BUTTON, "Stop") is not None, args
            assert not d.showing(d.window("Reelwright")), f"a launch with {args} brought up the main window"

        # A tap on the clock leaves the toolbar in place; the pointer moves on alone.
        clock = d.wait_for(lambda: d.find(toolbar, LABEL, pattern=r"\d+:\d\d"), message="the toolbar clock")
        bar = "^Reelwright Toolbar$"
        before = position(d, bar)
        cx, cy, cw, ch = d.extents(clock)
        d.xdotool("mousemove", cx + cw // 2, cy + ch // 2, "click", 1)
        for x, y in ((400, 200), (700, 300)):
            time.sleep(0.3)
            d.xdotool("mousemove", x, y)
        time.sleep(0.5)
        assert position(d, bar) == before, f"the toolbar moved from {before} to {position(d, bar)} after a tap"
        # A drag moves it by as much as the pointer, and ends with the release.
        d.drag((cx + cw // 2, cy + ch // 2), (cx + cw // 2 - 120, cy + ch // 2 - 90))
        d.wait_for(lambda: abs(position(d, bar)[0] - (before[0] - 120)) <= 2 and
                   abs(position(d, bar)[1] - (before[1] - 90)) <= 2, timeout=5,
                   message=f"the dragged toolbar 120 px left and 90 px up of {before} (it is {position(d, bar)})")
        moved = position(d, bar)
        d.xdotool("mousemove", 900, 150)
        time.sleep(0.5)
        assert position(d, bar) == moved, f"the toolbar followed the pointer after the drag ({position(d, bar)})"

        # The stop keys pressed while another program has the focus stop the recording.
        d.xdotool("windowactivate", "--sync", window_id(d, "xlogo"), "key", "ctrl+shift+r")
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 timeout=30, message="the editor after the stop keys")
        d.wait_for(lambda: d.find(main_window, None, "Editor"), timeout=60, message="the editor")
        assert len(recordings(d)) == 1 and saved_whole(recordings(d)[0]), recordings(d)

        # Quit while recording: Ctrl+Q in the main window the tray brings up.
        d.xdotool("windowactivate", "--sync", window_id(d, "^Reelwright$"), "key", "ctrl+shift+r")
        wait_recording(d, toolbar)
        time.sleep(1)
        d.tray_click(item, "Show Reelwright")
        d.wait_for(lambda: d.showing(d.window("Reelwright")), message="the main window from the tray")
        d.xdotool("windowactivate", "--sync", window_id(d, "^Reelwright$"), "key", "ctrl+q")
        d.wait_for(lambda: d.app.poll() is not None, timeout=20, message="Ctrl+Q to end the application")
        ended_cleanly(d, 2)

        # A termination signal (a logout) while recording saves the take too.
        toolbar = start_again(d, executable, "after the restart")
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Record"), message="Record"))
        wait_recording(d, toolbar)
        time.sleep(1)
        d.app.send_signal(signal.SIGTERM)
        d.wait_for(lambda: d.app.poll() is not None, timeout=20, message="the application to end on SIGTERM")
        ended_cleanly(d, 3)

        # Nothing looks like a crash at the next start.
        toolbar = start_again(d, executable, "after the second restart")
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Open editor & recordings"), message="the editor button"))
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window")
        d.wait_for(lambda: d.find(main_window, BUTTON, "New Recording"), message="the start screen")
        time.sleep(1)
        assert d.find(main_window, LABEL, "Recovered after a crash") is None, "a quit take is listed as recovered"

        # Killed outright over a still screen (only the pointer moves): the take is recovered
        # at the next start, lasting until shortly before the kill.
        d.click(d.wait_for(lambda: d.find(main_window, BUTTON, "New Recording"), message="New Recording"))
        toolbar = wait_toolbar(d, "")
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Record"), message="Record"))
        wait_recording(d, toolbar)
        started = time.monotonic()
        for i in range(8):
            time.sleep(1)
            d.xdotool("mousemove", 100 + 60 * i, 200)
        lasted = time.monotonic() - started
        d.app.kill()
        d.app.wait(10)
        killed = [f for f in recordings(d) if not os.path.exists(os.path.join(f, "events.json"))]
        assert len(killed) == 1, recordings(d)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                os.path.join(killed[0], "raw.mov")], capture_output=True, text=True, check=True)
        duration = float(probe.stdout)
        assert duration >= lasted - 2, f"the killed take lasts {duration:.2f} s of {lasted:.2f} s"
        toolbar = start_again(d, executable, "after the kill")
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Open editor & recordings"), message="the editor button"))
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window")
        d.wait_for(lambda: d.find(main_window, LABEL, "Recovered after a crash"), message="the recovered take")
        # Listed by the time it started, the one its folder is named after.
        hh, mm, ss = os.path.basename(killed[0]).split(" at ")[1].split(".")[:3]
        d.wait_for(lambda: d.find(main_window, LABEL, pattern=f"Recording made .*{int(hh)}:{mm}:{ss[:2]}.*"),
                   message=f"the recovered entry made at {hh}:{mm}:{ss[:2]}")
        d.assert_quiet_log()
        print(f"recording flow: ok (a take killed after {lasted:.1f} s over a still screen lasts {duration:.1f} s)")
        return 0
    finally:
        if other is not None:
            other.terminate()
        d.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
