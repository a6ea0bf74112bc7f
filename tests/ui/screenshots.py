"""Takes the pictures of the shell for the documentation: the toolbar as it appears at
launch and the main window's start screen. Usage (inside dbus-run-session):
    screenshots.py <reelwright executable> <output folder>"""

import os
import subprocess
import sys
import time

import pyatspi

from ui_session import Desktop


def grab(d, node, path, margin=0):
    """The screen under `node` (with `margin` pixels around it) as a PNG."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    raw = os.path.join(d.home, "screen.xwd")
    with open(raw, "wb") as f:
        subprocess.run(["xwd", "-root", "-silent"], env=d.env, stdout=f, check=True)
    crop = f"crop={w + 2 * margin}:{h + 2 * margin}:{x - margin}:{y - margin}"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", raw, "-vf", crop, path], check=True)


def main(executable, out):
    d = Desktop(executable, 1280, 800)
    try:
        toolbar = d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                             message="the toolbar")
        time.sleep(1)
        bar = d.find(toolbar, pyatspi.ROLE_PUSH_BUTTON, "Close toolbar")
        grab(d, toolbar, os.path.join(out, "toolbar.png"))
        d.click(d.find(toolbar, pyatspi.ROLE_PUSH_BUTTON, "Open editor & recordings"))
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window")
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "New Recording"), message="the start screen")
        time.sleep(1)
        grab(d, main_window, os.path.join(out, "home.png"))
        return 0 if bar is not None else 1
    finally:
        d.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
