"""The editing and export flow through the real application, as a user and a screen reader
drive it, with the real Qt file dialogs:
- the main window can't be made smaller than its minimum size;
- the start screen lists the recordings a crash left (with when they were made); Move to
  Trash takes one off the list and into the desktop's trash;
- opening a folder that is not a recording shows the failure, and Back returns to the start;
- Open on a recovered recording opens it in the editor; File → Open Recording… opens another
  one over it (the count line follows); a failed open over it goes Back to it in the editor;
- dragging the Zoom level slider relabels the zoom bars on the timeline;
- with the keyboard, S splits at the playhead and Delete cuts the piece under it (the
  playback position's range shrinks to what is kept); the Edit menu tells what Undo undoes
  ("Undo Split", with its keys) and undoes only that; Piece Speed → 2× halves the rest;
- Export through its choices (2160p, 16:9) and the save dialog shows its progress, turns off the File menu's New, Open and
  Export while it runs, writes an MP4 that ffprobe reads, as long as what the edits keep, and
  ends with "Exported — Show in Folder"; opening the recording again finds the edits kept;
- with no tray to come back by, closing the main window ends the application.
Usage (inside dbus-run-session): export_flow.py <reelwright executable> <demo folder>"""

import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import time

from ui_session import Desktop, choose_in_dialog, open_from_menu
import pyatspi  # noqa: E402  (after ui_session has set up the accessibility bus)

BUTTON = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL

# When the two crashed recordings were last written to; hours below 13 read the same in
# 12- and 24-hour locales.
CRASHED = {"10:15": datetime.datetime(2025, 3, 7, 10, 15), "11:40": datetime.datetime(2025, 3, 7, 11, 40)}


def prepare(demo):
    def put(home):
        recordings = os.path.join(home, "Videos", "Reelwright")
        for hhmm, when in CRASHED.items():
            # A crash before the description was written leaves the movie alone.
            folder = os.path.join(recordings, "Recording 2025-03-07 at " + hhmm.replace(":", ".") + ".00")
            os.makedirs(folder)
            movie = os.path.join(folder, "raw.mov")
            shutil.copy(os.path.join(demo, "raw.mov"), movie)
            os.utime(movie, (when.timestamp(), when.timestamp()))
        shutil.copytree(demo, os.path.join(home, "Demo"))
        os.makedirs(os.path.join(home, "Notes"))
        with open(os.path.join(home, "Notes", "todo.txt"), "w") as f:
            f.write("not a recording\n")
        os.makedirs(os.path.join(home, "Exports"))
    return put


def count_line(d, main_window):
    """The editor's count line once the editor shows; the line itself may lie below the fold
    of the settings column (a recording without pointer positions has a note above it)."""
    if not d.find(main_window, BUTTON, "Export…"):
        return None
    node = d.find(main_window, LABEL, pattern=r"\d+ clicks · \d+ key presses in this recording", only_showing=False)
    return node.name if node else None


def bar_texts(d, main_window):
    """The texts on the zoom bars: the labels lying inside the timeline's track."""
    track = d.find(main_window, None, "Zoom timeline")
    if track is None:
        return []
    tx, ty, tw, th = d.extents(track)
    texts = []
    for label in d.find_all(main_window, LABEL):
        x, y, w, h = d.extents(label)
        if tx <= x + w // 2 <= tx + tw and ty <= y + h // 2 <= ty + th:
            texts.append(label.name)
    return texts


def window_size(d, title):
    """The X window's own width and height, as the window manager left them."""
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=d.env, check=True,
                         capture_output=True, text=True).stdout.split()[0]
    geometry = subprocess.run(["xdotool", "getwindowgeometry", wid], env=d.env, check=True,
                              capture_output=True, text=True).stdout
    return wid, tuple(map(int, re.search(r"Geometry: (\d+)x(\d+)", geometry).groups()))


FILE_COMMANDS = ("New Recording", "Open Recording…", "Export…")


def file_menu_offered(d, main_window):
    """Opens the File menu, reads whether each of FILE_COMMANDS is offered (in the tree and
    enabled; a command that is off leaves the tree), and closes it."""
    menu = d.wait_for(lambda: d.find(main_window, None, "File"), message="the File menu")
    d.click(menu)
    d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Quit"), message="the File menu to open")
    items = {name: d.find(main_window, pyatspi.ROLE_MENU_ITEM, name) for name in FILE_COMMANDS}
    offered = {name: item is not None and item.getState().contains(pyatspi.STATE_ENABLED)
               for name, item in items.items()}
    # Each entry tells its keys, on screen and to a screen reader.
    quit_item = d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Quit")
    assert quit_item.description == "Ctrl+Q", f"Quit describes itself as {quit_item.description!r}"
    for name, keys in (("New Recording", "Ctrl+N"), ("Open Recording…", "Ctrl+O"), ("Export…", "Ctrl+E")):
        assert items[name] is None or items[name].description == keys, f"{name}: {items[name].description!r}"
    # Closed by a click on the empty menu bar: after Escape the bar stays in its keyboard
    # mode, where the next click on File does not open the menu.
    x, y, w, h = d.extents(menu)
    d.xdotool("mousemove", x + 10 * w, y + h // 2, "click", 1)
    d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Quit") is None,
               message="the File menu to close")
    return offered


def playback(d, main_window):
    """The playback position slider's value and its end (the output's length), in seconds."""
    node = d.find(main_window, pyatspi.ROLE_SLIDER, "Playback position")
    value = node.queryValue()
    return value.currentValue, value.maximumValue


def seek_on_timeline(d, main_window, fraction):
    """Clicks the timeline's ruler `fraction` of the way along (a click on a zoom bar would
    select the zoom as well); the playhead's new time."""
    track = d.find(main_window, None, "Time ruler")
    x, y, w, h = d.extents(track)
    before = playback(d, main_window)[0]
    d.xdotool("mousemove", x + int(w * fraction), y + h // 2, "click", 1)
    return d.wait_for(lambda: (lambda t: t if abs(t - before) > 0.05 else None)(playback(d, main_window)[0]),
                      timeout=5, message=f"the playhead to move {fraction:.0%} along")


def edit_menu_item(d, main_window, pattern):
    """Opens the Edit menu and returns the entry whose name matches `pattern` (None when it is off)."""
    menu = d.wait_for(lambda: d.find(main_window, None, "Edit"), message="the Edit menu")
    d.click(menu)
    d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Reset Zooms"), message="the Edit menu to open")
    return d.find(main_window, pyatspi.ROLE_MENU_ITEM, pattern=pattern)


def close_menu(d, main_window, title):
    menu = d.find(main_window, None, title)
    x, y, w, h = d.extents(menu)
    d.xdotool("mousemove", x + 10 * w, y + h // 2, "click", 1)
    d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Reset Zooms") is None,
               message=f"the {title} menu to close")


def main(executable, demo):
    with open(os.path.join(demo, "events.json")) as f:
        clicks = len(json.load(f)["clicks"])
    d = Desktop(executable, prepare=prepare(demo))
    try:
        recordings = os.path.join(d.home, "Videos", "Reelwright")
        toolbar = d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                             message="the toolbar")
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Open editor & recordings"), message="the editor button"))
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window")

        # Asked to shrink below its minimum, the window stops at the minimum (820 × 540).
        wid, size = window_size(d, "Reelwright")
        d.xdotool("windowsize", wid, 400, 300)
        d.wait_for(lambda: window_size(d, "Reelwright")[1] == (820, 540), timeout=5,
                   message=f"the window at its minimum 820×540 (it is {window_size(d, 'Reelwright')[1]})")
        d.xdotool("windowsize", wid, *size)

        # The start screen lists both crashed recordings by the time they were made.
        def recovered(verb):
            return {hhmm: n for hhmm in CRASHED
                    for n in d.find_all(main_window, BUTTON, f"{verb} recording made .*{hhmm}.*")}
        d.wait_for(lambda: len(recovered("Open")) == 2 and len(recovered("Move to trash")) == 2,
                   message="Open and Move to Trash for both recovered recordings")

        # Move to Trash takes one off the list and into the desktop's trash; the other stays.
        d.click(recovered("Move to trash")["11:40"])
        d.wait_for(lambda: set(recovered("Open")) == {"10:15"}, message="the deleted recording to leave the list")
        left = sorted(os.listdir(recordings))
        assert left == ["Recording 2025-03-07 at 10.15.00"], f"recordings folder holds {left}"
        trashed = os.listdir(os.path.join(d.home, ".local", "share", "Trash", "files"))
        assert trashed == ["Recording 2025-03-07 at 11.40.00"], f"the trash holds {trashed}"

        # A folder that is not a recording fails; Back returns to the start screen.
        open_from_menu(d, main_window, os.path.join(d.home, "Notes"))
        d.wait_for(lambda: d.find(main_window, LABEL, pattern="Could not open recording.*"),
                   message="the failure text")
        d.click(d.find(main_window, BUTTON, "Back"))
        d.wait_for(lambda: d.find(main_window, BUTTON, "New Recording"), message="the start screen after Back")
        assert d.find(main_window, LABEL, pattern="Could not open recording.*") is None
        assert set(recovered("Open")) == {"10:15"}, "the recovered list changed after the failure"

        # Open on the recovered recording: a movie without events has nothing to count.
        d.click(recovered("Open")["10:15"])
        d.wait_for(lambda: count_line(d, main_window) == "0 clicks · 0 key presses in this recording",
                   timeout=60, message="the recovered recording in the editor")

        # Another recording through the open dialog replaces it.
        open_from_menu(d, main_window, os.path.join(d.home, "Demo"))
        d.wait_for(lambda: (count_line(d, main_window) or "").startswith(f"{clicks} clicks · "),
                   timeout=60, message=f"the count line of the demo ({clicks} clicks)")
        # A failed open over it: Back returns to the recording in the editor, not to the start.
        open_from_menu(d, main_window, os.path.join(d.home, "Notes"))
        d.wait_for(lambda: d.find(main_window, LABEL, pattern="Could not open recording.*"),
                   message="the failure text over the editor")
        d.click(d.find(main_window, BUTTON, "Back"))
        d.wait_for(lambda: (count_line(d, main_window) or "").startswith(f"{clicks} clicks · "),
                   message="the demo in the editor after Back")
        assert d.find(main_window, LABEL, pattern="Could not open recording.*") is None
        assert file_menu_offered(d, main_window) == dict.fromkeys(FILE_COMMANDS, True), "File commands off while idle"
        before = d.wait_for(lambda: bar_texts(d, main_window), message="the zoom bars")
        assert len(set(before)) == 1, f"zoom bars disagree: {before}"

        # Drag along the Zoom level slider to most of the way right (a Qt slider follows the
        # pointer from wherever it is pressed): the bars take the new level.
        slider = d.find(main_window, pyatspi.ROLE_SLIDER, "Zoom level")
        x, y, w, h = d.extents(slider)
        d.drag((x + w // 2, y + h // 2), (x + int(w * 0.85), y + h // 2))
        after = d.wait_for(lambda: (lambda t: t if t and set(t) != set(before) else None)(bar_texts(d, main_window)),
                           timeout=5, message=f"the zoom bars to change from {before[0]}")
        assert len(set(after)) == 1 and len(after) == len(before), f"zoom bars after the drag: {after}"
        number = lambda text: float(re.match(r"[\d.]+", text).group())
        assert number(after[0]) > number(before[0]), f"the level went from {before[0]} to {after[0]}"
        # The slider's own value reads the same as the bars.
        assert len(d.find_all(main_window, LABEL, re.escape(after[0]))) > len(after), "the slider reads otherwise"

        # Ctrl+E, the File menu's shortcut, shows the export's choices, then asks where to
        # export; both cancelled, nothing starts.
        wid, _ = window_size(d, "Reelwright")
        d.xdotool("windowactivate", "--sync", wid, "key", "ctrl+e")
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_RADIO_BUTTON, "GIF"), message="the export choices after Ctrl+E")
        d.key("Return")
        d.wait_for(lambda: d.showing(d.window("Export")), message="the save dialog after the choices")
        d.key("Escape")
        d.wait_for(lambda: not d.showing(d.window("Export")), message="the export dialog to close")
        assert d.find(main_window, pyatspi.ROLE_RADIO_BUTTON, "GIF") is None, "the choices stayed open"
        assert d.find(main_window, LABEL, pattern=r"Exporting… \d+%") is None, "a cancelled export started"

        # Edits by the keyboard, on the recording paused where it ended: split halfway, cut
        # from there to the end, split again early on; the Edit menu undoes the last split.
        d.wait_for(lambda: d.find(main_window, BUTTON, "Play"), timeout=30, message="the playback to end")
        whole = playback(d, main_window)[1]
        half = seek_on_timeline(d, main_window, 0.5)
        d.xdotool("windowactivate", "--sync", wid, "key", "s")
        seek_on_timeline(d, main_window, 0.8)
        d.xdotool("windowactivate", "--sync", wid, "key", "Delete")
        d.wait_for(lambda: abs(playback(d, main_window)[1] - half) < 0.05, timeout=10,
                   message=f"the output to last the {half:.2f} s kept (it lasts {playback(d, main_window)[1]:.2f} s)")
        seek_on_timeline(d, main_window, 0.25)
        d.xdotool("windowactivate", "--sync", wid, "key", "s")
        undo = d.wait_for(lambda: edit_menu_item(d, main_window, "Undo Split") or close_menu(d, main_window, "Edit"),
                          timeout=10, message="Undo Split in the Edit menu")
        assert undo.description == "Ctrl+Z", f"Undo describes itself as {undo.description!r}"
        assert d.find(main_window, pyatspi.ROLE_MENU_ITEM, pattern="Redo.*") is None, "Redo offered with nothing to redo"
        d.click(undo)
        assert edit_menu_item(d, main_window, "Undo Delete Piece") is not None, "the undo went further than the split"
        assert d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Redo Split") is not None, "Redo Split not offered"
        close_menu(d, main_window, "Edit")
        assert abs(playback(d, main_window)[1] - half) < 0.05, "the undo changed what is kept"
        # Edit → Piece Speed → 2×: the piece under the playhead, all that is kept, plays twice as fast.
        edit_menu_item(d, main_window, "Reset Zooms")
        d.click(d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Piece Speed"))
        d.click(d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_MENU_ITEM, "Speed 2×"), message="the speeds"))
        kept = half / 2
        d.wait_for(lambda: abs(playback(d, main_window)[1] - kept) < 0.05, timeout=10,
                   message=f"the output to last {kept:.2f} s at 2× (it lasts {playback(d, main_window)[1]:.2f} s)")

        # Export through the choices (an MP4, in a 2160p 16:9 frame: four times the pixels of
        # the recording's own, so that the export still runs while the File menu is read) and
        # the save dialog: progress, then the file and the way to it.
        d.click(d.find(main_window, BUTTON, "Export…"))
        for choice in ("2160p", "16:9"):
            d.click(d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_RADIO_BUTTON, choice),
                               message=f"the export choice {choice}"))
        d.wait_for(lambda: d.find(main_window, LABEL, "Output 3840 × 2160"), message="the 2160p frame chosen")
        d.key("Return")
        target = os.path.join(d.home, "Exports", "clip.mp4")
        choose_in_dialog(d, "Export", target)
        d.wait_for(lambda: d.find(main_window, LABEL, pattern=r"Exporting… \d+%"), message="the export progress")
        assert d.find(main_window, pyatspi.ROLE_PROGRESS_BAR, "Export progress") is not None
        # While it runs, nothing may start over it from the menu.
        during = file_menu_offered(d, main_window)
        assert d.find(main_window, LABEL, pattern=r"Exporting… \d+%"), "the export ended before the menu was read"
        # Checked at the end, so that a fault here still lets the export be checked.
        menu_fault = None if during == dict.fromkeys(FILE_COMMANDS, False) else \
            f"the File menu offers commands during the export (for AT-SPI): {during}"
        d.wait_for(lambda: d.find(main_window, BUTTON, "Exported — Show in Folder"), timeout=180,
                   message="the end of the export")
        probe = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height:format=duration",
             "-of", "json", target], check=True, capture_output=True, text=True).stdout)
        video = [s for s in probe["streams"] if s["codec_type"] == "video"]
        assert len(video) == 1 and video[0]["codec_name"] == "h264", probe
        assert (video[0]["width"], video[0]["height"]) == (3840, 2160), probe
        source = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                       os.path.join(demo, "raw.mov")], check=True, capture_output=True,
                                      text=True).stdout)
        assert abs(whole - source) < 0.1, (whole, source)
        # As long as what is kept (the sound track may run a few milliseconds longer).
        assert abs(float(probe["format"]["duration"]) - kept) < 0.1, (probe, kept)

        # Opened again, the recording comes with its edits.
        open_from_menu(d, main_window, os.path.join(d.home, "Demo"))
        d.wait_for(lambda: abs(playback(d, main_window)[1] - kept) < 0.05, timeout=60,
                   message=f"the reopened recording to last {kept:.2f} s")
        assert os.path.exists(os.path.join(d.home, "Demo", "project.json")), "no project.json beside the recording"

        # Without a tray (openbox has none) and with the toolbar hidden, closing the main
        # window would leave nothing on screen to come back by: the application ends, cleanly.
        wid, _ = window_size(d, "Reelwright")
        d.xdotool("windowactivate", "--sync", wid, "key", "alt+F4")
        d.wait_for(lambda: d.app.poll() is not None, timeout=10, message="the application to end")
        assert d.app.returncode == 0, f"the application ended with {d.app.returncode}\n{d.app_log()}"
        assert menu_fault is None, menu_fault
        d.assert_quiet_log()
        print(f"export flow: ok (bars {before[0]} → {after[0]}, {video[0]['width']}×{video[0]['height']}, "
              f"{float(probe['format']['duration']):.2f} s)")
        return 0
    finally:
        d.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
