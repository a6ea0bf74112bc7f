"""A private desktop for driving the real application: Xvfb on a free display, openbox,
and the application with its accessibility bridge on. Run inside dbus-run-session so the
accessibility bus and the application's D-Bus names are the test's own."""

import os
import re
import subprocess
import sys
import tempfile
import time

import dbus

# The accessibility bus's socket goes to $XDG_RUNTIME_DIR/at-spi, or ~/.cache/at-spi without
# one: two sessions at once (two test runs side by side) would take each other's. Each
# session's bus gets a folder of its own before anything starts it.
_runtime = tempfile.mkdtemp(prefix="reelwright-ui-run-")
dbus.SessionBus().call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "UpdateActivationEnvironment", "a{ss}", [{"XDG_RUNTIME_DIR": _runtime}])

import pyatspi  # noqa: E402  (after the bus's environment is set)


class Desktop:
    def __init__(self, executable, width=1280, height=800, prepare=None, args=(), tray=False):
        """`prepare`, when given, is called with the private home folder before the
        application starts (to put recordings where it looks for them); `args` go to it.
        With `tray`, a stand-in panel tray (tray_host.py) is on the bus before it starts."""
        self.home = tempfile.mkdtemp(prefix="reelwright-ui-")
        if prepare is not None:
            prepare(self.home)
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        # The look the editor keeps for the next recording goes to the private home too.
        self.env = dict(os.environ, DISPLAY=":" + display, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"), XDG_RUNTIME_DIR=self.home, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        QT_QPA_PLATFORM="xcb")
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tray = None
        if tray:
            self.tray = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                       "tray_host.py")], stdout=subprocess.PIPE, text=True)
            if self.tray.stdout.readline().strip() != "ready":
                raise RuntimeError("the tray stand-in did not start")
        time.sleep(0.5)
        self.log = open(os.path.join(self.home, "app.log"), "w")
        self.app = subprocess.Popen([executable, *args], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)

    def close(self):
        for p in (self.app, self.tray, self.wm, self.xvfb):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        self.log.close()

    def app_log(self):
        with open(os.path.join(self.home, "app.log")) as f:
            return f.read()

    def assert_quiet_log(self):
        """Standard error is for what a user should read: no toolkit internals, no encoder
        statistics."""
        noise = [line for line in self.app_log().splitlines()
                 if re.search(r"^qt\.|QXcb|internal error|^\[(libx264|h264|mp4|mov|aac)\b", line)]
        assert not noise, "the application wrote noise to standard error:\n" + "\n".join(noise)

    # ---- the tray, as a panel reads it ----

    def tray_items(self):
        """The "service/path" of every item registered with the tray stand-in."""
        watcher = dbus.SessionBus().get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                            dbus_interface=dbus.PROPERTIES_IFACE)
        return [str(i) if "/" in i else str(i) + "/StatusNotifierItem" for i in items]

    def tray_item(self, item, name):
        """A property of the tray item `item` (as tray_items names it)."""
        service, path = item.split("/", 1)
        return dbus.SessionBus().get_object(service, "/" + path).Get(
            "org.kde.StatusNotifierItem", name, dbus_interface=dbus.PROPERTIES_IFACE)

    def tray_menu(self, item):
        """The item's menu entries as {label: (id, visible, enabled)}, from its dbusmenu."""
        service = item.split("/", 1)[0]
        menu = dbus.SessionBus().get_object(service, self.tray_item(item, "Menu"))
        _, (_, _, children) = menu.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
        entries = {}
        for child_id, props, _ in children:
            if "label" in props:
                entries[str(props["label"]).replace("&", "")] = (int(child_id), bool(props.get("visible", True)),
                                                                 bool(props.get("enabled", True)))
        return entries

    def tray_click(self, item, label):
        """Clicks the entry `label` of the item's menu, as a panel does."""
        service = item.split("/", 1)[0]
        menu = dbus.SessionBus().get_object(service, self.tray_item(item, "Menu"))
        menu.Event(self.tray_menu(item)[label][0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                   dbus_interface="com.canonical.dbusmenu")

    # ---- the accessibility tree ----

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            if a is not None and a.name.lower() == "reelwright":
                return a
        return None

    def window(self, title):
        # Every application of that name: after a restart the registry may still list the
        # one that ended, for a moment, before the one running.
        # The one showing comes first: the ended one's windows stay hidden.
        desktop = pyatspi.Registry.getDesktop(0)
        found = []
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is None or app.name.lower() != "reelwright":
                    continue
                for j in range(app.childCount):
                    w = app.getChildAtIndex(j)
                    if w is not None and w.name == title:
                        if self.showing(w):
                            return w
                        found.append(w)
            except Exception:
                continue  # an application that went away while we looked
        return found[0] if found else None

    def showing(self, node):
        return node is not None and node.getState().contains(pyatspi.STATE_SHOWING)

    def find(self, root, role=None, name=None, pattern=None, only_showing=True):
        """The first node below `root` (depth first) with this role and name (or a name
        matching `pattern`), or None."""
        if root is None:
            return None
        stack = [root]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            try:
                if only_showing and node is not root and not self.showing(node):
                    continue
                if (role is None or node.getRole() == role) and \
                        (name is None or node.name == name) and \
                        (pattern is None or re.fullmatch(pattern, node.name or "")):
                    if node is not root:
                        return node
                stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
            except Exception:
                continue  # a node that went away while we looked
        return None

    def wait_for(self, what, timeout=20, message=""):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            result = what()
            if result:
                return result
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {message}\n--- application log ---\n{self.app_log()}")

    # ---- acting as the user ----

    def click(self, node):
        """Clicks the middle of `node` with the real pointer, where AT-SPI says it is."""
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
                       env=self.env, check=True)

    def press(self, node):
        """Runs the node's accessibility "Press" action, as a screen reader would."""
        actions = node.queryAction()
        for i in range(actions.nActions):
            if actions.getName(i) in ("press", "Press", "click"):
                actions.doAction(i)
                return
        raise AssertionError(f"{node.name} has no Press action")

    def extents(self, node):
        return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True)

    def type_text(self, text):
        """Types `text` into whatever has the keyboard focus, key by key."""
        self.xdotool("type", "--delay", "20", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def drag(self, start, end, steps=12):
        """Presses at `start`, moves to `end` in `steps` steps and releases, as a hand does."""
        (x0, y0), (x1, y1) = start, end
        self.xdotool("mousemove", x0, y0, "mousedown", 1)
        for i in range(1, steps + 1):
            time.sleep(0.03)
            self.xdotool("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        self.xdotool("mouseup", 1)

    def find_all(self, root, role=None, pattern=None):
        """Every showing node below `root` with this role and a name matching `pattern`."""
        found, stack = [], [root]
        while stack:
            node = stack.pop()
            try:
                if node is None or (node is not root and not self.showing(node)):
                    continue
                if node is not root and (role is None or node.getRole() == role) and \
                        (pattern is None or re.fullmatch(pattern, node.name or "")):
                    found.append(node)
                stack.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:
                continue
        return found


def choose_in_dialog(d, title, path):
    """Types `path` into the file name field of the Qt file dialog titled `title` and confirms."""
    dialog = d.wait_for(lambda: d.showing(d.window(title)) and d.window(title), message=f"the dialog {title!r}")
    field = d.wait_for(lambda: next((n for n in d.find_all(dialog, pyatspi.ROLE_TEXT)
                                     if n.getState().contains(pyatspi.STATE_EDITABLE)), None),
                       message="the file name field")
    d.click(field)
    d.key("ctrl+a")
    d.type_text(path)
    d.key("Return")
    d.wait_for(lambda: not d.showing(d.window(title)), message=f"the dialog {title!r} to close")


def open_from_menu(d, main_window, path):
    d.click(d.wait_for(lambda: d.find(main_window, None, "File"), message="the File menu"))
    d.click(d.wait_for(lambda: d.find(main_window, None, "Open Recording…"), message="Open Recording…"))
    choose_in_dialog(d, "Choose a recording folder or its events.json", path)
