"""Brindle's shortcut capture dialog as a screen reader meets it, with real keys: opened for the
row Next Station with Ctrl+Shift+S, it is read with its prompt and tip, its check boxes by their
own names (no text before them names one); a chord pressed in the key field is announced from
outside the dialog (from inside, a reader reads every announcement with the dialog's title and
texts); an arrow chord, which the field keeps for moving, is not captured and says so; Escape
cancels."""

import sys

import pyatspi

import atspi_bench as bench
import reading

TITLE = "Set Shortcut for Next Station"


class Notifications:
    """Each notification a program shows: its text and the top-level window it lives in."""

    def __init__(self):
        self.seen = []
        pyatspi.Registry.registerEventListener(self._on_event, "object:state-changed:showing")

    def _on_event(self, event):
        try:
            if event.detail1 != 1 or event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
                return
            node, window = event.source, None
            while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
                window, node = node, node.parent
            self.seen.append((event.source.name, window.name if window is not None else None))
        except Exception:  # the source can be gone already
            return

    def window_of(self, text):
        for name, window in self.seen:
            if name == text:
                return window
        return None

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, "object:state-changed:showing")


def main():
    app = bench.App([sys.argv[1]])
    notes = Notifications()
    try:
        app.send("frame Main")
        app.expect("ready Main")
        app.send("capture Next Station|Ctrl+Shift+S|0")
        dialog = reading.showing_window(app, TITLE)
        bench.focus_window(TITLE)
        reading.settle(dialog)
        reading.check_window(dialog, says=["Configure shortcut for Next Station:",
                                           "Tip: click in the key field and press the key combination you want."])
        for box in ("Ctrl", "Alt", "Shift"):
            bench.wait_find(lambda: dialog, pyatspi.ROLE_CHECK_BOX, box)
        assert not bench.find_all(dialog, pyatspi.ROLE_CHECK_BOX, "Win") or not any(
            b.getState().contains(pyatspi.STATE_SHOWING) for b in bench.find_all(dialog, pyatspi.ROLE_CHECK_BOX, "Win")
        ), "the Win box shows for a keyboard shortcut"

        # The key field has the focus: a chord is captured and announced, from outside the dialog.
        bench.key("ctrl+shift+F5")
        bench.wait_for(lambda: notes.window_of("Detected: Ctrl+Shift+F5"), "Detected: Ctrl+Shift+F5 announced")
        where = notes.window_of("Detected: Ctrl+Shift+F5")
        assert where != TITLE, "the chord is announced from inside the capture dialog"

        # An arrow chord stays with the field, and says so.
        bench.key("ctrl+Left")
        refused = "Ctrl+Left is not captured; it moves in the key field."
        bench.wait_for(lambda: notes.window_of(refused), "the refusal of Ctrl+Left announced")
        assert notes.window_of(refused) != TITLE, "the refusal is announced from inside the capture dialog"
        bench.key("Escape")
        app.expect("capture cancelled")
    finally:
        notes.close()
        status = app.close()
    assert status == 0, "the program ended with status %s" % status


if __name__ == "__main__":
    bench.run(main)
