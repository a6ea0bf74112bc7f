"""The export dialog through the real application, as a user and a screen reader drive it:
- Export… opens the choices (not yet the save dialog) with the classic MP4 chosen and an
  estimate shown; Tab, Shift+Tab and Space pick among them; Escape closes them without
  exporting;
- choosing GIF offers the GIF's frame rates and changes the estimate; 9:16 makes the output
  portrait;
- Enter goes on to the save dialog, whose name without an extension gets .gif; the export
  writes a GIF that ffprobe reads as portrait;
- Copy puts the file on the clipboard as a file reference (text/uri-list and GNOME's
  x-special/gnome-copied-files), and the choices are kept in export.json.
Usage (inside dbus-run-session): export_choices_flow.py <reelwright executable> <demo folder>"""

import json
import os
import shutil
import subprocess
import sys
import urllib.parse

from ui_session import Desktop, choose_in_dialog, open_from_menu
import pyatspi  # noqa: E402  (after ui_session has set up the accessibility bus)

BUTTON = pyatspi.ROLE_PUSH_BUTTON
RADIO = pyatspi.ROLE_RADIO_BUTTON
LABEL = pyatspi.ROLE_LABEL


def dialog_of(d, window):
    """The export choices, while they show: the node holding the Format choice's buttons."""
    gif = d.find(window, RADIO, "GIF")
    if gif is None:
        return None
    node = gif
    while node is not None and d.find(node, BUTTON, "Cancel") is None:
        node = node.parent
    return node


def checked(d, dialog, name):
    node = d.find(dialog, RADIO, name)
    return node is not None and node.getState().contains(pyatspi.STATE_CHECKED)


def focused(d, dialog):
    """The name of the control in the dialog that has the keyboard."""
    node = next((n for n in d.find_all(dialog) if n.getState().contains(pyatspi.STATE_FOCUSED)), None)
    return node.name if node else None


def estimate(d, dialog):
    node = d.find(dialog, LABEL, pattern=r"Estimated file size (up to )?about .+ · export time about .+")
    return node.name if node else None


def output_size(d, dialog):
    node = d.find(dialog, LABEL, pattern=r"Output \d+ × \d+")
    return tuple(map(int, node.name.split()[1::2])) if node else None


def clipboard(d, target):
    return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=d.env, check=True,
                          capture_output=True, text=True, timeout=10).stdout


def main(executable, demo):
    d = Desktop(executable, prepare=lambda home: (shutil.copytree(demo, os.path.join(home, "Demo")),
                                                  os.makedirs(os.path.join(home, "Exports"))))
    try:
        toolbar = d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                             message="the toolbar")
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Open editor & recordings"), message="the editor button"))
        window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                            message="the main window")
        open_from_menu(d, window, os.path.join(d.home, "Demo"))
        export = d.wait_for(lambda: d.find(window, BUTTON, "Export…"), timeout=60, message="the Export… button")

        # The choices come first, the classic export chosen; Escape leaves them.
        d.click(export)
        dialog = d.wait_for(lambda: dialog_of(d, window), message="the export choices")
        for name in ("MP4 (H.264)", "1080p", "Auto", "60 fps", "Standard"):
            assert checked(d, dialog, name), f"{name} is not chosen at first"
        first = d.wait_for(lambda: estimate(d, dialog), message="the estimate")
        landscape = output_size(d, dialog)
        assert landscape and landscape[0] > landscape[1], landscape
        assert d.find(dialog, RADIO, "15 fps") is None, "a GIF's rate offered for an MP4"
        # The keyboard moves through the choices and picks one; the pointer isn't needed.
        d.key("Tab", "Tab")
        d.wait_for(lambda: focused(d, dialog) == "MP4 (HEVC)", timeout=5,
                   message=f"the focus on MP4 (HEVC) after two Tabs (it is on {focused(d, dialog)!r})")
        d.key("space")
        d.wait_for(lambda: checked(d, dialog, "MP4 (HEVC)") and not checked(d, dialog, "MP4 (H.264)"), timeout=5,
                   message="MP4 (HEVC) chosen by Space")
        d.key("shift+Tab", "space")
        d.wait_for(lambda: checked(d, dialog, "MP4 (H.264)") and not checked(d, dialog, "MP4 (HEVC)"), timeout=5,
                   message="MP4 (H.264) chosen again by Shift+Tab and Space")
        d.key("Escape")
        d.wait_for(lambda: dialog_of(d, window) is None, message="the choices to close")
        assert not d.showing(d.window("Export")), "Escape went on to the save dialog"

        # GIF, 9:16: the GIF's rates, a portrait frame, another estimate.
        d.click(export)
        dialog = d.wait_for(lambda: dialog_of(d, window), message="the export choices again")
        d.click(d.find(dialog, RADIO, "GIF"))
        d.wait_for(lambda: checked(d, dialog, "GIF") and checked(d, dialog, "15 fps"), message="GIF at 15 fps")
        assert not checked(d, dialog, "MP4 (H.264)"), "two formats chosen"
        assert d.find(dialog, RADIO, "60 fps") is None, "a movie's rate offered for a GIF"
        d.click(d.find(dialog, RADIO, "9:16"))
        portrait = d.wait_for(lambda: (lambda s: s if s and s[0] < s[1] else None)(output_size(d, dialog)),
                              message="a portrait output")
        gif_estimate = d.wait_for(lambda: (lambda e: e if e and e != first else None)(estimate(d, dialog)),
                                  message="the GIF's estimate")

        # Enter goes on to the save dialog; the name typed without an extension gets .gif.
        d.key("Return")
        choose_in_dialog(d, "Export", os.path.join(d.home, "Exports", "clip"))
        target = os.path.join(d.home, "Exports", "clip.gif")
        d.wait_for(lambda: d.find(window, BUTTON, "Exported — Show in Folder"), timeout=240,
                   message="the end of the export")
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height", "-of", "json",
             target], check=True, capture_output=True, text=True).stdout)
        streams = probe["streams"]
        assert [s["codec_type"] for s in streams] == ["video"], probe  # a GIF has no sound
        video = streams[0]
        assert video["codec_name"] == "gif", probe
        assert (video["width"], video["height"]) == portrait, (probe, portrait)

        # Copy: a file reference, for a chat and for a file manager.
        d.click(d.find(window, BUTTON, "Copy"))
        url = "file://" + urllib.parse.quote(target)
        uris = d.wait_for(lambda: clipboard(d, "TARGETS") and clipboard(d, "text/uri-list"),
                          message="the copied file on the clipboard")
        assert uris.strip() == url, uris
        assert clipboard(d, "x-special/gnome-copied-files") == "copy\n" + url, clipboard(d, "x-special/gnome-copied-files")

        # The choices are kept for the next export.
        with open(os.path.join(d.home, ".config", "reelwright", "export.json")) as f:
            kept = json.load(f)
        assert (kept["container"], kept["shape"], kept["fps"]) == ("gif", "9:16", 15), kept
        d.assert_quiet_log()
        print(f"export choices flow: ok ({video['width']}×{video['height']} GIF, {os.path.getsize(target)} bytes; "
              f"{gif_estimate})")
        return 0
    finally:
        d.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
