"""The main flow through the real application, as a user and a screen reader drive it:
launch shows the toolbar and hides the main window; Record counts down 3-2-1 and Cancel
stops it without recording; Record again records (the toolbar stays on screen over another
window, yet the movie shows that window where the toolbar is); Stop (through the
accessibility Press action) processes the recording and opens the editor in the main window.
A stand-in panel tray is on the bus: the tray item is there from the start and offers Stop
and Discard only while recording; closing the main window leaves the application in the
tray, from which it comes back and quits."""

import glob
import os
import re
import subprocess
import sys
import time

from ui_session import Desktop
import pyatspi  # noqa: E402  (after ui_session has set up the accessibility bus)

BUTTON = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL
UNDER_COLOUR = (0x2E, 0x8B, 0x57)  # a plain xlogo window's, lying under the toolbar


def colour_share(picture, box, at=None):
    """The share of the pixels inside `box` (x, y, w, h) of a picture (a movie at `at`
    seconds, or an xwd screen grab) that show UNDER_COLOUR, give or take the encoder's rounding."""
    x, y, w, h = box
    seek = ["-ss", str(at)] if at is not None else []
    pixels = subprocess.run(["ffmpeg", "-v", "error", *seek, "-i", picture, "-frames:v", "1",
                             "-vf", f"crop={w}:{h}:{x}:{y}", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                            check=True, capture_output=True).stdout
    assert len(pixels) == w * h * 3, f"decoded {len(pixels)} bytes for a {w}×{h} box"
    near = sum(all(abs(pixels[i + c] - UNDER_COLOUR[c]) <= 24 for c in range(3)) for i in range(0, len(pixels), 3))
    return near / (w * h)


def main_window_id(d):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Reelwright$"], env=d.env,
                          check=True, capture_output=True, text=True).stdout.split()[0]


def tray_recording_entries(d, item):
    """Whether the tray menu's Stop Recording and Discard Recording are there to use."""
    menu = d.tray_menu(item)
    return tuple(menu[name][1] and menu[name][2] for name in ("Stop Recording", "Discard Recording"))


def main(executable):
    d = Desktop(executable, tray=True)
    under = None
    try:
        colour = "#%02x%02x%02x" % UNDER_COLOUR
        under = subprocess.Popen(["xlogo", "-fg", colour, "-bg", colour, "-geometry", "900x300+200+480"],
                                 env=d.env, stderr=subprocess.DEVNULL)
        toolbar = d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                             message="the toolbar at launch")
        # The main window reported itself and handed over to the toolbar.
        d.wait_for(lambda: not d.showing(d.window("Reelwright")), message="the main window to hide")
        # One tray item from the start, offering Stop and Discard only while recording.
        item = d.wait_for(lambda: d.tray_items(), message="the tray item")[0]
        assert len(d.tray_items()) == 1, d.tray_items()
        assert tray_recording_entries(d, item) == (False, False), d.tray_menu(item)
        assert d.tray_item(item, "ToolTip")[2] == "Reelwright"

        # Record, then Cancel during the countdown: nothing is recorded.
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Record"), message="Record"))
        seen = set()
        d.wait_for(lambda: d.find(toolbar, LABEL, "Get ready…"), message="the countdown")
        number = d.wait_for(lambda: (n := d.find(toolbar, LABEL, pattern="[123]")) is not None
                            and n.name in ("1", "2", "3") and n, timeout=5, message="a countdown number")
        seen.add(number.name)
        d.click(d.find(toolbar, BUTTON, "Cancel"))
        d.wait_for(lambda: d.find(toolbar, BUTTON, "Record"), message="Record after Cancel")
        time.sleep(3.5)  # longer than the rest of the countdown would have taken
        assert d.find(toolbar, BUTTON, "Stop") is None, "Cancel did not stop the countdown"
        assert d.find(toolbar, BUTTON, "Record") is not None

        # Record for real: 3, 2, 1, then the recording controls.
        d.click(d.find(toolbar, BUTTON, "Record"))
        d.xdotool("mousemove", 20, 20)  # the pointer away from the toolbar, in case a capture draws it
        end = time.monotonic() + 10
        while time.monotonic() < end and d.find(toolbar, BUTTON, "Stop") is None:
            n = d.find(toolbar, LABEL, pattern="[123]")
            # A label read while its text changes can come back with no name yet.
            if n is not None and n.name in ("1", "2", "3"):
                seen.add(n.name)
            time.sleep(0.05)
        assert seen == {"1", "2", "3"}, f"countdown showed {sorted(seen)}"
        stop = d.wait_for(lambda: d.find(toolbar, BUTTON, "Stop"), timeout=20, message="the recording controls")
        d.wait_for(lambda: d.find(toolbar, LABEL, "0:02"), timeout=10, message="the toolbar clock at 0:02")
        assert d.find(toolbar, BUTTON, "Discard recording") is not None
        toolbar_box = d.extents(toolbar)
        assert tray_recording_entries(d, item) == (True, True), f"tray menu while recording: {d.tray_menu(item)}"
        assert d.tray_item(item, "ToolTip")[2] == "Reelwright — recording"
        screen = os.path.join(d.home, "screen.xwd")
        subprocess.run(["xwd", "-root", "-silent", "-out", screen], env=d.env, check=True)

        # Stop through the accessibility action: the editor opens in the main window.
        d.press(stop)
        d.wait_for(lambda: not d.showing(d.window("Reelwright Toolbar")), message="the toolbar to hide")
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window")
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PANEL, "Editor") or
                   d.find(main_window, None, "Editor"), timeout=60, message="the editor")

        # The toolbar was on screen over the xlogo window, but the movie shows the xlogo there.
        movies = glob.glob(os.path.join(d.home, "Videos", "Reelwright", "*", "raw.mov"))
        assert len(movies) == 1, f"recordings: {movies}"
        shown = colour_share(screen, toolbar_box)
        assert shown < 0.5, f"the toolbar was not over the xlogo window ({shown:.0%} of its area is the xlogo's)"
        assert colour_share(movies[0], (250, 560, 150, 80), at=1.0) > 0.98, "the xlogo's colour reads otherwise"
        hidden = colour_share(movies[0], toolbar_box, at=1.0)
        assert hidden > 0.98, f"only {hidden:.0%} of the toolbar's area {toolbar_box} shows what lies beneath"

        # Recording over, the tray's menu is back to its idle entries.
        d.wait_for(lambda: tray_recording_entries(d, item) == (False, False), timeout=5,
                   message="Stop and Discard to leave the tray's menu")

        # Closing the main window (Alt+F4, through the window manager) leaves the application
        # running in the tray, whose Show Reelwright brings the editor back, and Quit ends it.
        d.xdotool("windowactivate", "--sync", main_window_id(d), "key", "alt+F4")
        d.wait_for(lambda: not d.showing(d.window("Reelwright")), timeout=5, message="the main window to close")
        time.sleep(1.5)
        assert d.app.poll() is None, f"closing the main window ended the application ({d.app.returncode})"
        assert not d.showing(d.window("Reelwright Toolbar")), "the toolbar came up instead"
        d.tray_click(item, "Show Reelwright")
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window from the tray")
        assert d.find(main_window, None, "Editor") is not None, "the editor did not come back"
        d.tray_click(item, "Quit")
        d.wait_for(lambda: d.app.poll() is not None, timeout=10, message="Quit from the tray to end the application")
        assert d.app.returncode == 0, f"the application ended with {d.app.returncode}\n{d.app_log()}"
        d.assert_quiet_log()
        print(f"main flow: ok (the movie shows {hidden:.1%} of the toolbar's {toolbar_box[2]}×{toolbar_box[3]} "
              f"as what lies beneath)")
        return 0
    finally:
        if under is not None:
            under.terminate()
        d.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
