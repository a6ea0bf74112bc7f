"""The timeline through the real application, as a screen reader user drives it:
- every kept piece and every zoom is an accessible button named by what it is ("Piece
  0:00–0:09", "Zoom 2.0× from 1.6 s to 3.5 s");
- the sidebar's "Follow typing" switch is on for the new recording: once the typing is found
  in its movie, the demo's typed code holds the camera in a zoom longer than the pointer's;
  its Press action turns it off and the zoom bars become the pointer's alone;
- Z adds a zoom at the playhead in a gap between the zooms; its Press action selects it and
  the inspector's level slider, dragged, renames it with the new level;
- Alt+] moves its end a frame earlier per press; undoing as often as there were presses
  brings the end back, and one more undo takes back the whole slider drag;
- the filmstrip shows under the pieces once it is made;
- "Pick the fixed point on the preview" then the arrow keys and Enter give the zoom a fixed
  point, shown in the inspector; picked again, a click on the preview sets another one;
- S splits the piece under the playhead, Press on a piece selects it, and the inspector's
  2× plays it twice as fast ("… at 2×");
- Alt+Shift+] on the first piece moves the split later a frame per press: the sped-up
  piece gets shorter, so the output gets longer by half those frames.
Usage (inside dbus-run-session): timeline_flow.py <reelwright executable> <demo folder>"""

import os
import re
import shutil
import subprocess
import sys

from ui_session import Desktop, open_from_menu
import pyatspi  # noqa: E402  (after ui_session has set up the accessibility bus)

BUTTON = pyatspi.ROLE_PUSH_BUTTON
ZOOM = r"Zoom ([\d.]+)× from ([\d.]+) s to ([\d.]+) s"
PIECE = r"Piece \d+:\d\d–\d+:\d\d( at [\d.]+×)?"


def zooms(d, window):
    """Each zoom button's name and its (level, start, end)."""
    return {n.name: tuple(map(float, re.fullmatch(ZOOM, n.name).groups()))
            for n in d.find_all(window, BUTTON, ZOOM)}


def pieces(d, window):
    return sorted(n.name for n in d.find_all(window, BUTTON, PIECE))


def playback(d, window):
    value = d.find(window, pyatspi.ROLE_SLIDER, "Playback position").queryValue()
    return value.currentValue, value.maximumValue


def keys(d, *presses):
    """Presses each key combination on the main window, brought to the front first."""
    wid = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Reelwright$"], env=d.env, check=True,
                         capture_output=True, text=True).stdout.split()[0]
    for combination in presses:
        d.xdotool("windowactivate", "--sync", wid, "key", combination)


def main(executable, demo):
    d = Desktop(executable, prepare=lambda home: shutil.copytree(demo, os.path.join(home, "Demo")))
    try:
        toolbar = d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                             message="the toolbar")
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Open editor & recordings"), message="the editor button"))
        window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                            message="the main window")
        open_from_menu(d, window, os.path.join(d.home, "Demo"))
        d.wait_for(lambda: pieces(d, window), timeout=60, message="the piece of the opened recording")
        d.wait_for(lambda: d.find(window, BUTTON, "Play"), timeout=30, message="the playback to end")
        _, length = playback(d, window)
        assert pieces(d, window) == [f"Piece 0:00–0:{int(length):02d}"], pieces(d, window)

        # The typing is looked for in the background; the bars are the typing camera's after.
        d.wait_for(lambda: not d.find(window, None, "Looking for the typing in the recording…"), timeout=120,
                   message="the search for typing to end")
        follow = d.wait_for(lambda: d.find(window, None, "Follow typing"), message="the Follow typing switch")
        assert follow.getState().contains(pyatspi.STATE_CHECKED), "following typing is on for a new recording"
        typed = d.wait_for(lambda: zooms(d, window), message="the zoom bars")
        d.press(follow)
        pointer = d.wait_for(lambda: (z := zooms(d, window)) and z != typed and z, timeout=20,
                             message="the zoom bars without typing")
        assert not follow.getState().contains(pyatspi.STATE_CHECKED)

        def zoomed(bars):
            return sum(end - start for _, start, end in bars.values())
        # The pointer rests while the demo's code is typed: only typing keeps the camera in.
        assert zoomed(typed) > zoomed(pointer) + 0.5, (sorted(typed), sorted(pointer))

        # A gap of a second between the automatic zooms (or after the last) takes the new one.
        before = zooms(d, window)
        edges = sorted((start, end) for _, start, end in before.values())
        gaps = [(a[1], b[0]) for a, b in zip([(0, 0)] + edges, edges + [(length, length)]) if b[0] - a[1] >= 1.2]
        assert gaps, f"no room for a zoom in {length:.1f} s among {sorted(before)}"
        at = gaps[0][0] + 0.2
        ruler = d.find(window, None, "Time ruler")
        x, y, w, h = d.extents(ruler)
        d.xdotool("mousemove", x + int(w * at / length), y + h // 2, "click", 1)
        d.wait_for(lambda: abs(playback(d, window)[0] - at) < 0.1, timeout=5, message=f"the playhead at {at:.2f} s")
        keys(d, "z")
        added = d.wait_for(lambda: [n for n in zooms(d, window) if n not in before], timeout=10,
                           message="a new zoom button after Z")
        assert len(added) == 1, added
        level, start, end = zooms(d, window)[added[0]]
        assert abs(start - at) <= 0.15, (added, at)

        # Selected by its Press action: the inspector shows its level; a drag changes it.
        d.press(d.find(window, BUTTON, added[0]))
        slider = d.wait_for(lambda: d.find(window, pyatspi.ROLE_SLIDER, "Selected zoom level"),
                            message="the selected zoom's level slider")
        sx, sy, sw, sh = d.extents(slider)
        d.drag((sx + sw // 2, sy + sh // 2), (sx + int(sw * 0.9), sy + sh // 2))

        def the_new_zoom():
            now = zooms(d, window)
            near = [n for n, (_, s, _) in now.items() if abs(s - start) < 0.05]
            return near[0] if len(near) == 1 else None
        renamed = d.wait_for(lambda: (lambda n: n if n and n != added[0] else None)(the_new_zoom()), timeout=5,
                             message=f"{added[0]} to take the new level")
        new_level, _, new_end = zooms(d, window)[renamed]
        assert new_level > level and new_end == end, (added[0], renamed)

        # Alt+] moves the selected end a frame earlier each time: nine frames, more than 0.1 s.
        d.press(d.find(window, BUTTON, renamed))
        presses = 9
        keys(d, *["alt+bracketright"] * presses)
        d.wait_for(lambda: zooms(d, window)[the_new_zoom()][2] <= end - 0.1, timeout=5,
                   message=f"the end of {renamed} to move earlier")
        keys(d, *["ctrl+z"] * presses)
        d.wait_for(lambda: the_new_zoom() == renamed, timeout=5, message=f"the undone end: {renamed} again")
        keys(d, "ctrl+z")  # the whole slider drag, one step
        d.wait_for(lambda: the_new_zoom() == added[0], timeout=5, message=f"one undo back to {added[0]}")

        # The filmstrip under the pieces, made in the background.
        d.wait_for(lambda: (lambda f: f and not f.description.startswith("0 "))(
            d.find(window, pyatspi.ROLE_IMAGE, "Filmstrip")), timeout=30, message="the filmstrip")

        # A fixed point by keys: picking starts on the preview, arrows move it, Enter ends.
        def fixed_point():
            label = d.find(window, None, pattern=r"Fixed point at -?\d+, -?\d+")
            return tuple(map(int, re.findall(r"-?\d+", label.name))) if label else None
        d.press(d.find(window, BUTTON, added[0]))
        d.press(d.wait_for(lambda: d.find(window, BUTTON, "Pick the fixed point on the preview"),
                           message="the fixed point's button"))
        picker = d.wait_for(lambda: d.find(window, pyatspi.ROLE_CANVAS, "Fixed point picker"), timeout=5,
                            message="the preview taking the point")
        keys(d, "Right")
        first = d.wait_for(fixed_point, timeout=5, message="a fixed point after an arrow key")
        keys(d, "Left", "Left", "Down", "Return")
        d.wait_for(lambda: fixed_point() == (first[0] - 20, first[1] + 10), timeout=5,
                   message=f"the point moved from {first} by the keys")
        d.wait_for(lambda: not d.find(window, pyatspi.ROLE_CANVAS, "Fixed point picker"), timeout=5,
                   message="picking to end with Enter")
        # By a click: near the picture's top-left corner, far from where the keys left it.
        d.press(d.find(window, BUTTON, "Pick the fixed point on the preview"))
        picker = d.wait_for(lambda: d.find(window, pyatspi.ROLE_CANVAS, "Fixed point picker"), timeout=5,
                            message="the preview taking the point again")
        px, py, pw, ph = d.extents(picker)
        keyed = fixed_point()
        d.xdotool("mousemove", px + pw // 5, py + ph // 5, "click", 1)
        clicked = d.wait_for(lambda: (lambda p: p if p and p != keyed else None)(fixed_point()), timeout=5,
                             message="the point a click picks")
        assert clicked[0] < keyed[0] or clicked[1] < keyed[1], (keyed, clicked)

        # S splits the piece under the playhead; the second piece at 2× from the inspector.
        keys(d, "s")
        split = d.wait_for(lambda: (lambda p: p if len(p) == 2 else None)(pieces(d, window)), timeout=5,
                           message="two pieces after S")
        second = max(split, key=lambda name: name.split("–")[0])
        d.press(d.find(window, BUTTON, second))
        d.press(d.wait_for(lambda: d.find(window, BUTTON, "Piece speed 2×"), message="the piece's speeds"))
        d.wait_for(lambda: any(name.endswith(" at 2×") for name in pieces(d, window)), timeout=5,
                   message=f"a piece at 2× (pieces: {pieces(d, window)})")
        shorter = length - (length - at) / 2
        d.wait_for(lambda: abs(playback(d, window)[1] - shorter) < 0.1, timeout=10,
                   message=f"the output to last {shorter:.2f} s")

        # The split, the first piece's end, moved 12 frames later by keys: 6 frames longer.
        _, before_move = playback(d, window)
        first_piece = min(pieces(d, window), key=lambda name: name.split("–")[0])
        d.press(d.find(window, BUTTON, first_piece))
        keys(d, *["alt+shift+bracketright"] * 12)
        d.wait_for(lambda: abs(playback(d, window)[1] - (before_move + 6 / 60)) < 0.02, timeout=10,
                   message=f"the output to last {before_move + 6 / 60:.3f} s after moving the split")
        d.assert_quiet_log()
        print(f"timeline flow: ok ({added[0]} → {renamed}, pieces {pieces(d, window)})")
        return 0
    finally:
        d.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
