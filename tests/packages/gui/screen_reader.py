"""The marks a running screen reader leaves on the test's own desktop, made without running one:

  enable_screen_reader(on)   org.a11y.Status ScreenReaderEnabled on the session bus, as a
                             desktop's screen-reader switch sets it
  KeystrokeListener()        a keystroke listener on the accessibility registry, as Orca
                             registers its own; close() takes it away, as Orca's end does

The accessibility bus launcher keeps ScreenReaderEnabled in the user's settings unless the
session keeps them in memory: the test sets GSETTINGS_BACKEND=memory, and without it this
refuses to touch the switch."""

import os

import pyatspi
from gi.repository import Gio, GLib


def enable_screen_reader(on):
    if os.environ.get("GSETTINGS_BACKEND") != "memory":
        raise RuntimeError("GSETTINGS_BACKEND=memory is not set: the switch would be saved for the user")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    status = GLib.Variant("(ssv)", ("org.a11y.Status", "ScreenReaderEnabled", GLib.Variant("b", on)))
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set", status, None,
                  Gio.DBusCallFlags.NONE, 10000, None)


class KeystrokeListener:
    def __init__(self):
        # Told of keys without holding them up: nothing here answers while the check waits.
        self._callback = lambda event: False
        pyatspi.Registry.registerKeystrokeListener(self._callback, kind=(pyatspi.KEY_PRESSED_EVENT,),
                                                   synchronous=False, preemptive=False)

    def close(self):
        pyatspi.Registry.deregisterKeystrokeListener(self._callback, kind=(pyatspi.KEY_PRESSED_EVENT,))
