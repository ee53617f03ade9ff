"""What a screen reader is told as dialogs close, on the real program under Xvfb, openbox and
AT-SPI with a PulseAudio null sink: the events a reader speaks from (window activations, rows the
focus or a tree's cursor comes to, notifications), in the order they come.

- Closing Favorites: the dialog is gone before the main window is active again, which is
  active once.
- OK in Add Custom Station and in Edit Station: no row of the station tree is told before the
  main window is active again; its row once after.
- OK in Collections' New Collection prompt: the new row is told once, after the Collections
  window is active again, and "Created collection Mine" is said once."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402
import tone_peers  # noqa: E402
from closing_check import showing, wait_showing  # noqa: E402
from main_window_check import focused_row, program_env  # noqa: E402
from speech_once_check import DIRECTORIES  # noqa: E402

PROGRAM = sys.argv[1]


class Told:
    """The events a reader speaks from, as ("activate", name), ("destroy", name), ("row", text)
    for a tree's cursor coming to a row, and ("said", text)."""

    TYPES = ("window:activate", "window:destroy", "object:active-descendant-changed",
             "object:state-changed:showing")

    def __init__(self):
        self.events = []
        pyatspi.Registry.registerEventListener(self._on_event, *self.TYPES)

    def _on_event(self, event):
        if event.type.startswith("window:"):
            try:
                name = event.source_name
            except Exception:  # a window destroyed by the time its event is read
                name = None
            self.events.append((event.type.split(":")[1], name))
            return
        try:
            if event.type.startswith("object:active-descendant-changed"):
                self.events.append(("row", bench.row_text(event.any_data)))
            elif event.detail1 == 1 and event.source_role == pyatspi.ROLE_NOTIFICATION:
                self.events.append(("said", event.source_name))
        except Exception as e:  # the object can be gone already
            self.events.append(("gone", str(e)))

    def mark(self):
        return len(self.events)

    def since(self, mark):
        return self.events[mark:]

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, *self.TYPES)


def write_data(data):
    one = {"id": "custom:one", "name": "Tone One", "url": "http://127.0.0.1:9/one"}
    two = {"id": "custom:two", "name": "Tone Two", "url": "http://127.0.0.1:9/two"}
    library = {"favorites": [one], "fav_folders": [], "recent": [],
               "collections": [{"id": "fen", "name": "Fenwarble", "stations": [one, two], "folders": []}]}
    os.makedirs(data)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump(library, f)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"play_on_move": False, "play_last_at_startup": False, "disabled_sources": DIRECTORIES,
                   "keys": {"edit_station": "Ctrl+Alt+E"}}, f)


def wm_running():
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
    return "window id" in out.stdout


def settled(told, mark, what, *last):
    """Waits for each of the events `last`, then a moment for any that follow them."""
    for event in last:
        bench.wait_for(lambda: event in told.since(mark), "%s: %r" % (what, event), 30)
    bench.pump(1.5)
    return told.since(mark)


def has_keyboard(window):
    """Whether a control of the window holds the keyboard focus."""
    for node in bench.walk(window):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return True
        except Exception:  # objects can vanish while being walked
            continue
    return False


def wait_keyboard(app, title):
    """The dialog once it shows and one of its controls holds the keyboard: keys sent before then
    land elsewhere, and a loaded machine gets there late."""
    dialog = wait_showing(app, pyatspi.ROLE_DIALOG, title)
    bench.wait_for(lambda: has_keyboard(dialog), "a control of %r focused" % title)
    return dialog


def before(events, first, then):
    return events.index(first) < events.index(then)


def check_close(app, told):
    bench.key("ctrl+b")
    wait_keyboard(app, "Favorites")
    mark = told.mark()
    bench.key("Escape")
    seen = settled(told, mark, "Favorites closed", ("activate", "Sundermere"))
    # The dialog's window is gone by the time its event is read: it has no name then.
    destroyed = [e for e in seen if e[0] == "destroy" and e[1] in ("Favorites", None)]
    assert destroyed and before(seen, destroyed[0], ("activate", "Sundermere")), \
        "the dialog went after its parent was active again: %r" % seen
    assert seen.count(("activate", "Sundermere")) == 1, "the main window active %r" % seen


def row_told_once(seen, row, window):
    at = seen.index(("activate", window))
    early = [e for e in seen[:at] if e[0] == "row"]
    assert not early, "rows told before %s was active again: %r" % (window, seen)
    assert seen.count(("row", row)) == 1, "%r told %d times: %r" % (row, seen.count(("row", row)), seen)


def fill_and_close(app, told, chord, title, key, typed, row):
    """Opens a station dialog by its chord, types into its field and presses Return: the row it
    leaves under the cursor is told once, after the frame is active again."""
    bench.key(chord)
    wait_keyboard(app, title)
    bench.key(key)
    bench.type_text(typed)
    mark = told.mark()
    bench.key("Return")
    seen = settled(told, mark, title + " closed", ("activate", "Sundermere"), ("row", row))
    row_told_once(seen, row, "Sundermere")


def check_add_and_edit(app, told):
    fill_and_close(app, told, "ctrl+n", "Add Custom Station", "Tab", "http://127.0.0.1:9/three", "Tone One")
    fill_and_close(app, told, "ctrl+alt+e", "Edit Station", "ctrl+a", "Renamed", "Renamed")


def check_new_collection(app, told):
    bench.key("ctrl+l")
    wait_keyboard(app, "Collections")
    bench.key("alt+n")
    wait_keyboard(app, "New Collection")
    bench.type_text("Mine")
    mark = told.mark()
    bench.key("Return")
    seen = settled(told, mark, "the prompt closed", ("activate", "Collections"), ("row", "Mine"),
                   ("said", "Created collection Mine"))
    row_told_once(seen, "Mine", "Collections")
    assert seen.count(("said", "Created collection Mine")) == 1, seen
    bench.key("Escape")
    bench.wait_for(lambda: showing(app, pyatspi.ROLE_DIALOG, "Collections") is None, "Collections closed")


def main():
    root = tempfile.mkdtemp(prefix="sm-reading-once-")
    peers = None
    app = None
    wm = None
    told = None
    try:
        wm = tone_peers.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bench.wait_for(wm_running, "openbox")
        peers = tone_peers.Peers(root, {})
        data = os.path.join(root, "data")
        write_data(data)
        app = bench.App([PROGRAM], ready=None, env=program_env(root, peers, data))
        frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere", timeout=60)
        tree = bench.wait_find(lambda: frame, pyatspi.ROLE_TREE_TABLE, "Stations")
        bench.wait_for(lambda: focused_row(tree) == "Tone One", "Tone One focused at start")
        told = Told()
        check_close(app, told)
        check_add_and_edit(app, told)
        check_new_collection(app, told)
    finally:
        if told is not None:
            told.close()
        if app is not None:
            tone_peers.end_process(app.proc, 10)
        if peers is not None:
            peers.stop()
        tone_peers.end_process(wm)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
