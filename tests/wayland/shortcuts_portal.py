#!/usr/bin/python3
"""A desktop portal that offers global shortcuts only, as a KDE desktop's portal does, for the
tests: it answers every request at once (or declines the binding with --decline), and a test
presses a bound shortcut with org.reelwright.Test.Press. With --without the interface is
missing, as on GNOME's portal of Debian 12. Runs until killed."""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
PATH = "/org/freedesktop/portal/desktop"


def own_path(kind, sender, token):
    return f"{PATH}/{kind}/{sender[1:].replace('.', '_')}/{token}"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.path = path
        self.portal = portal

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.portal.closed += 1
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, decline, offer):
        super().__init__(bus, PATH)
        self.bus, self.decline, self.offer = bus, decline, offer
        self.sessions, self.closed = [], 0

    def answer(self, sender, options, code, results):
        request = Request(self.bus, own_path("request", sender, options["handle_token"]))

        def respond():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False
        GLib.timeout_add(20, respond)
        return dbus.ObjectPath(request.__dbus_object_path__)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != SHORTCUTS or name != "version" or not self.offer:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(1)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        session = Session(self.bus, own_path("session", sender, options["session_handle_token"]), self)
        self.sessions.append(session)
        return self.answer(sender, options, 0, {"session_handle": dbus.String(session.path)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        self.bound = [(str(i), str(o.get("preferred_trigger", ""))) for i, o in shortcuts]
        return self.answer(sender, options, 1 if self.decline else 0, {})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method("org.reelwright.Test", in_signature="s")
    def Press(self, shortcut):
        self.Activated(dbus.ObjectPath(self.sessions[-1].path), shortcut, dbus.UInt64(0),
                       dbus.Dictionary({}, signature="sv"))

    @dbus.service.method("org.reelwright.Test", out_signature="us")
    def State(self):
        """Sessions closed, and the shortcuts bound as id=trigger."""
        return dbus.UInt32(self.closed), ",".join(f"{i}={t}" for i, t in getattr(self, "bound", []))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, "--decline" in sys.argv, "--without" not in sys.argv)
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
