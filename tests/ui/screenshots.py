"""Takes the pictures of the shell for the documentation: the toolbar as it appears at
launch, the main window's start screen, the toolbar counting down and recording, the editor
on the demo (the whole window, menu bar and all), the export's choices, the editor during an
export and the failure face. Usage (inside dbus-run-session):
    screenshots.py <reelwright executable> <output folder> [<demo folder>]
The demo folder (the repository's demo/ by default) is the recording shown exporting."""

import os
import shutil
import subprocess
import sys
import time

from ui_session import Desktop, choose_in_dialog, open_from_menu
import pyatspi  # noqa: E402  (after ui_session has set up the accessibility bus)


def grab(d, node, path, margin=0, scale=1.0):
    """The screen under `node` (with `margin` pixels around it) as a PNG, scaled by `scale`."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    raw = os.path.join(d.home, "screen.xwd")
    with open(raw, "wb") as f:
        subprocess.run(["xwd", "-root", "-silent"], env=d.env, stdout=f, check=True)
    crop = f"crop={w + 2 * margin}:{h + 2 * margin}:{x - margin}:{y - margin}"
    if scale != 1.0:
        crop += f",scale=iw*{scale}:-1:flags=lanczos"
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", raw, "-vf", crop, path], check=True)


def main(executable, out, demo):
    def prepare(home):
        shutil.copytree(demo, os.path.join(home, "Demo"))
        # Two earlier recordings for the start screen's list.
        for name in ("Recording 2025-03-07 at 14.05.09", "Recording 2025-03-09 at 10.41.27"):
            shutil.copytree(demo, os.path.join(home, "Videos", "Reelwright", name))
        os.makedirs(os.path.join(home, "Notes"))
    d = Desktop(executable, 1280, 800, prepare=prepare)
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
        d.wait_for(lambda: len(d.find_all(main_window, pyatspi.ROLE_PUSH_BUTTON, "Open recording made .*")) == 2,
                   timeout=30, message="the recent recordings")
        time.sleep(1)
        grab(d, main_window, os.path.join(out, "home.png"))

        # The toolbar counting down, then recording.
        d.click(d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "New Recording"))
        toolbar = d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                             message="the toolbar again")
        d.click(d.wait_for(lambda: d.find(toolbar, pyatspi.ROLE_PUSH_BUTTON, "Record"), message="Record"))
        d.wait_for(lambda: d.find(toolbar, pyatspi.ROLE_LABEL, "2"), message="the countdown at 2")
        grab(d, toolbar, os.path.join(out, "toolbar-countdown.png"))
        stop = d.wait_for(lambda: d.find(toolbar, pyatspi.ROLE_PUSH_BUTTON, "Stop"), timeout=20,
                          message="the recording controls")
        d.wait_for(lambda: d.find(toolbar, pyatspi.ROLE_LABEL, "0:02"), timeout=10, message="the clock at 0:02")
        d.xdotool("mousemove", 640, 500)  # no tooltip in the picture
        time.sleep(0.5)
        grab(d, toolbar, os.path.join(out, "toolbar-recording.png"))
        d.press(stop)

        # The editor on the demo recording, exporting.
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window after Stop")
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Export…"), timeout=60,
                   message="the editor")
        open_from_menu(d, main_window, os.path.join(d.home, "Demo"))
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_LABEL, pattern="3 clicks · .*"), timeout=60,
                   message="the demo in the editor")
        # Played into its first zoom, then paused there, the pointer off the picture.
        time.sleep(2.5)
        d.press(d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Pause"), message="Pause"))
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Play"), message="the player paused")
        d.xdotool("mousemove", 1270, 790)
        time.sleep(1)
        grab(d, main_window, os.path.join(out, "editor.png"), scale=0.75)
        d.click(d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Export…"))
        # The choices as they are (the classic MP4), on to the save dialog.
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_RADIO_BUTTON, "GIF"), message="the export choices")
        time.sleep(0.5)
        grab(d, main_window, os.path.join(out, "export-choices.png"), scale=0.75)
        d.key("Return")
        choose_in_dialog(d, "Export", os.path.join(d.home, "demo.mp4"))
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_LABEL, pattern=r"Exporting… ([3-9]\d)%"), timeout=60,
                   message="the export a third done")
        grab(d, main_window, os.path.join(out, "editor-export.png"), scale=0.75)
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Exported — Show in Folder"), timeout=180,
                   message="the end of the export")

        # A folder that holds no recording: the failure face.
        open_from_menu(d, main_window, os.path.join(d.home, "Notes"))
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Back"), message="the failure face")
        time.sleep(0.5)
        grab(d, main_window, os.path.join(out, "failure.png"), scale=0.75)
        return 0 if bar is not None else 1
    finally:
        d.close()


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    sys.exit(main(sys.argv[1], sys.argv[2],
                  sys.argv[3] if len(sys.argv) > 3 else os.path.join(here, "..", "..", "demo")))
