"""The main flow through the real application, as a user and a screen reader drive it:
launch shows the toolbar and hides the main window; Record counts down 3-2-1 and Cancel
stops it without recording; Record again records; Stop (through the accessibility Press
action) processes the recording and opens the editor in the main window."""

import re
import sys
import time

import pyatspi

from ui_session import Desktop

BUTTON = pyatspi.ROLE_PUSH_BUTTON
LABEL = pyatspi.ROLE_LABEL


def main(executable):
    d = Desktop(executable)
    try:
        toolbar = d.wait_for(lambda: d.showing(d.window("Reelwright Toolbar")) and d.window("Reelwright Toolbar"),
                             message="the toolbar at launch")
        # The main window reported itself and handed over to the toolbar.
        d.wait_for(lambda: not d.showing(d.window("Reelwright")), message="the main window to hide")

        # Record, then Cancel during the countdown: nothing is recorded.
        d.click(d.wait_for(lambda: d.find(toolbar, BUTTON, "Record"), message="Record"))
        seen = set()
        d.wait_for(lambda: d.find(toolbar, LABEL, "Get ready…"), message="the countdown")
        number = d.find(toolbar, LABEL, pattern="[123]")
        assert number is not None, "no countdown number"
        seen.add(number.name)
        d.click(d.find(toolbar, BUTTON, "Cancel"))
        d.wait_for(lambda: d.find(toolbar, BUTTON, "Record"), message="Record after Cancel")
        time.sleep(3.5)  # longer than the rest of the countdown would have taken
        assert d.find(toolbar, BUTTON, "Stop") is None, "Cancel did not stop the countdown"
        assert d.find(toolbar, BUTTON, "Record") is not None

        # Record for real: 3, 2, 1, then the recording controls.
        d.click(d.find(toolbar, BUTTON, "Record"))
        end = time.monotonic() + 10
        while time.monotonic() < end and d.find(toolbar, BUTTON, "Stop") is None:
            n = d.find(toolbar, LABEL, pattern="[123]")
            if n is not None:
                seen.add(n.name)
            time.sleep(0.05)
        assert seen == {"1", "2", "3"}, f"countdown showed {sorted(seen)}"
        stop = d.wait_for(lambda: d.find(toolbar, BUTTON, "Stop"), timeout=20, message="the recording controls")
        d.wait_for(lambda: d.find(toolbar, LABEL, "0:02"), timeout=10, message="the toolbar clock at 0:02")
        assert d.find(toolbar, BUTTON, "Discard recording") is not None

        # Stop through the accessibility action: the editor opens in the main window.
        d.press(stop)
        d.wait_for(lambda: not d.showing(d.window("Reelwright Toolbar")), message="the toolbar to hide")
        main_window = d.wait_for(lambda: d.showing(d.window("Reelwright")) and d.window("Reelwright"),
                                 message="the main window")
        d.wait_for(lambda: d.find(main_window, pyatspi.ROLE_PANEL, "Editor") or
                   d.find(main_window, None, "Editor"), timeout=60, message="the editor")
        print("main flow: ok")
        return 0
    finally:
        d.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
