# A GTK window with one text entry at a known place, for typing into under Xvfb. The entry's
# caret blinks as on a desktop. Prints "ready" once the window is on the screen.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

x, y = int(sys.argv[1]), int(sys.argv[2])
window = Gtk.Window(title="TypingTarget")
window.set_default_size(360, 40)
window.move(x, y)
entry = Gtk.Entry()
window.add(entry)
window.connect("destroy", Gtk.main_quit)


def ready(*_):
    print("ready", flush=True)
    return False


window.connect("map-event", lambda *_: GLib.timeout_add(300, ready))
window.show_all()
Gtk.main()
