"""Every window of the program as a screen reader reads it, on the real program under Xvfb and
AT-SPI with a PulseAudio null sink and an icecast2 tone: the main window, each dialog opened by its
chord, the questions, prompts and windows opened inside dialogs, the capture window and the file
chooser. For each window no label of it names a control it is not the name of (wx on GTK makes
every static text the label of the next control, and the reader then reads the control by that
text and never the text itself); each question and About's lines are read with the window, in
its name or description; and windows that share a title (the two shortcut editors, the schedule
list and its editor) are told apart by what is read with them."""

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
import reading  # noqa: E402
import tone_peers  # noqa: E402
from main_window_check import focused_row, program_env  # noqa: E402

PROGRAM = sys.argv[1]
HZ = 600

DIRECTORIES = ["rb", "tunein", "iheart", "icecast", "shoutcast", "internet-radio", "iprd", "radionet",
               "live365", "orb", "smdir", "recommended"]

# Chords for the commands that have none by default.
KEYS = {"open_url": "Ctrl+Alt+O", "detect_streams": "Ctrl+Alt+D", "station_info": "Ctrl+Alt+I",
        "edit_station": "Ctrl+Alt+E", "scheduled_recordings": "Ctrl+Alt+S", "global_hotkeys": "Ctrl+Alt+G",
        "keyboard_shortcuts": "Ctrl+Alt+K", "about": "Ctrl+Alt+A", "exit": "Ctrl+Alt+X"}

CHANGE_QUESTION = ("A recording is in progress. Changing stations stops the recording; what has been recorded so "
                   "far is saved. Change stations anyway?")
CLOSE_QUESTION = ("A recording is in progress. Closing Sundermere stops the recording; what has been recorded so "
                  "far is saved. Close anyway?")


def write_data(data, peers, record_dir):
    one = {"id": "ice:one", "name": "Tone One", "url": peers.url("/tone.mp3")}
    two = {"id": "ice:two", "name": "Tone Two", "url": peers.url("/tone.mp3")}
    granite = {"id": "ice:granite", "name": "Granite FM", "url": peers.url("/tone.mp3")}
    library = {
        "favorites": [one],
        "fav_folders": [{"name": "Evening", "stations": [two], "folders": []}],
        "recent": [],
        "collections": [{"id": "fen", "name": "Fenwarble", "stations": [one, two],
                         "folders": [{"name": "Rock", "stations": [granite], "folders": []}]}],
    }
    os.makedirs(data)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump(library, f)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"play_on_move": False, "play_last_at_startup": False, "keys": KEYS,
                   "disabled_sources": DIRECTORIES, "recording": {"dir": record_dir}}, f)


def window_ids(title):
    """The visible X windows with that title (a search can miss one that is being destroyed)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                         capture_output=True, text=True, timeout=bench.DEFAULT_TIMEOUT)
    return set(out.stdout.split())


class Tour:
    """Opens windows by their keys and checks each as it opens; remembers what was read with
    each, to tell windows apart."""

    def __init__(self, app):
        self.app = app
        self.read_with = {}  # what opened the window -> (name, description)
        self.faults = []  # every window is checked; the faults of all are told at the end
        self.open_windows = []  # (accessible, X window id), the newest last

    def _showing_titled(self, title):
        root = self.app.accessible()
        out = []
        for i in range(root.childCount):
            w = root.getChildAtIndex(i)
            try:
                if w is not None and w.name == title and _showing(w):
                    out.append(w)
            except Exception:
                continue
        return out

    def open(self, keys, title, what, says=(), settle=True):
        """Presses the keys in the window that has the keyboard and checks the new window with that
        title once it shows and has the keyboard."""
        before = window_ids(title)
        shown = self._showing_titled(title)
        bench.key(*keys)
        window = bench.wait_for(lambda: ([w for w in self._showing_titled(title) if w not in shown] or [None])[0],
                                "%s (%r) showing" % (what, title))
        new = sorted(bench.wait_for(lambda: window_ids(title) - before, "the X window of %r" % title))[-1]
        # No window manager: the new window gets the keyboard from here.
        bench.xdotool("windowfocus", "--sync", new)
        self.open_windows.append((window, new))
        if settle:
            reading.settle(window)
        self.check(window, what, says)
        self.read_with[what] = (window.name, window.description or "")
        return window

    def close(self, window, key="Escape"):
        """Closes the newest window with the key; the window under it gets the keyboard again."""
        title = window.name
        assert self.open_windows and self.open_windows[-1][0] == window, "%r is not the newest window" % title
        bench.key(key)
        bench.wait_for(lambda: not _showing(window), "%r closed" % title)
        self.open_windows.pop()
        if self.open_windows:
            bench.xdotool("windowfocus", "--sync", self.open_windows[-1][1])
        else:
            focus_main()

    def closed_itself(self, window):
        """A window the program closed on its own (the capture window, once OK ended it)."""
        bench.wait_for(lambda: not _showing(window), "the window closed by the program")
        self.open_windows = [(w, i) for w, i in self.open_windows if w != window]

    def check(self, window, what, says=()):
        try:
            reading.check_window(window, says)
        except bench.BenchError as e:
            self.faults.append("%s: %s" % (what, e))


def _showing(window):
    try:
        return window.getState().contains(pyatspi.STATE_SHOWING) and not window.getState().contains(
            pyatspi.STATE_DEFUNCT)
    except Exception:  # gone from the bus
        return False


def focus_main():
    # xdotool's search can fail while a window it looks at is being destroyed: look again.
    def focused():
        try:
            return bench.focus_window("Sundermere( - .*)?")  # the title names the station playing
        except subprocess.CalledProcessError:
            return None
    bench.wait_for(focused, "the main window given the keyboard")


def main_window(tour):
    tour.app.accessible(timeout=60)  # a loaded machine starts the program slowly
    frame = reading.showing_window(tour.app, "Sundermere")
    focus_main()
    tree = bench.wait_find(lambda: frame, pyatspi.ROLE_TREE_TABLE, "Stations")
    bench.wait_for(lambda: focused_row(tree) == "Tone One", "Tone One focused at start")
    reading.settle(frame)
    tour.check(frame, "the main window")
    return tree


def plain_dialogs(tour):
    for keys, title in ((["ctrl+alt+o"], "Open URL"), (["ctrl+alt+d"], "Detect Audio Stream on Page"),
                        (["ctrl+t"], "Settings"), (["ctrl+f"], "Search"), (["ctrl+g"], "Browse"),
                        (["ctrl+h"], "Recently Played"), (["ctrl+n"], "Add Custom Station"),
                        (["ctrl+e"], "Equalizer"), (["ctrl+alt+i"], "Station Info"),
                        (["ctrl+alt+e"], "Edit Station")):
        focus_main()
        tour.close(tour.open(keys, title, title))
    focus_main()
    about = tour.open(["ctrl+alt+a"], "About Sundermere", "About",
                      says=["Sundermere 0.2.70", "Screen-reader-first internet radio."])
    tour.close(about)


def library_dialogs(tour):
    focus_main()
    favorites = tour.open(["ctrl+b"], "Favorites", "Favorites")
    tree = bench.wait_find(lambda: favorites, pyatspi.ROLE_TREE_TABLE, "Favorites")
    bench.wait_for(lambda: focused_row(tree) == "Tone One", "Tone One focused in Favorites")
    bench.key("Down")
    bench.wait_for(lambda: (focused_row(tree) or "").startswith("Evening"), "the folder Evening focused")
    tour.close(tour.open(["Delete"], "Delete", "Favorites' folder question", says=["Delete Evening?"]))
    tour.close(tour.open(["alt+f"], "New Folder", "Favorites' new folder prompt"))
    tour.close(favorites)

    focus_main()
    collections = tour.open(["ctrl+l"], "Collections", "Collections")
    tour.close(tour.open(["alt+n"], "New Collection", "Collections' new collection prompt"))
    tour.close(collections)

    focus_main()
    schedules = tour.open(["ctrl+alt+s"], "Scheduled Recordings", "Scheduled Recordings")
    editor = tour.open(["alt+a"], "Scheduled Recordings", "the schedule editor")
    tour.close(editor)
    tour.close(schedules)


def shortcut_editors(tour):
    focus_main()
    keys = tour.open(["ctrl+alt+k"], "Customize Keyboard Shortcuts", "Keyboard Shortcuts")
    if not bench.find_all(keys, pyatspi.ROLE_PUSH_BUTTON, "Set Shortcut…"):
        tour.faults.append("Keyboard Shortcuts: no button 'Set Shortcut…': %r"
                           % [b.name for b in bench.find_all(keys, pyatspi.ROLE_PUSH_BUTTON)][:4])
    capture = tour.open(["Return"], "Set Shortcut for Play/Pause", "the capture window",
                        says=["Configure shortcut for Play/Pause:"])
    bench.key("ctrl+s")  # Stop's chord
    reading.tab_stops(capture, pyatspi.ROLE_PUSH_BUTTON, "OK")
    conflict = tour.open(["space"], "Shortcut Conflict", "the conflict question",
                         says=["'Ctrl+S' is already assigned to 'Stop'. Reassign it to 'Play/Pause'?"])
    tour.closed_itself(capture)
    tour.close(conflict)
    tour.close(keys)

    focus_main()
    hotkeys = tour.open(["ctrl+alt+g"], "Customize Keyboard Shortcuts", "Global Hotkeys")
    tour.close(tour.open(["alt+a"], "Reset Shortcuts", "the reset question",
                         says=["Reset all shortcuts in this tab to their default values?"]))
    capture = tour.open(["Return"], "Set Shortcut for Play/Pause", "the global capture window")
    bench.key("p")
    reading.tab_stops(capture, pyatspi.ROLE_PUSH_BUTTON, "OK")
    # A message box of GTK's own, with one button: nothing to move between.
    refusal = tour.open(["space"], "Shortcut Not Allowed", "the refusal", settle=False)
    tour.closed_itself(capture)
    tour.close(refusal, key="Return")
    tour.close(hotkeys)


def questions_while_recording(tour, tree, peers, record_dir):
    focus_main()
    tour.close(tour.open(["Delete"], "Delete", "the station question", says=["Delete Tone One?"]))
    focus_main()
    bench.key("Return")
    bench.wait_for(lambda: peers.tone()[0] == HZ, "Tone One on the sink", 20)
    tour.close(tour.open(["ctrl+y"], "Song History", "Song History"))
    focus_main()
    bench.key("ctrl+r")
    bench.wait_for(lambda: any(os.path.getsize(os.path.join(record_dir, f)) > 0 for f in os.listdir(record_dir)),
                   "a recording started")
    bench.key("Down")
    bench.wait_for(lambda: focused_row(tree) == "Tone Two", "Tone Two focused")
    tour.close(tour.open(["Return"], "Recording in Progress", "the change question", says=[CHANGE_QUESTION]))
    focus_main()
    tour.close(tour.open(["ctrl+alt+x"], "Recording in Progress", "the exit question", says=[CLOSE_QUESTION]))
    focus_main()
    bench.key("ctrl+r")


def file_chooser(tour):
    focus_main()
    # GTK's own window: no static text of wx in it to wait for.
    tour.close(tour.open(["ctrl+i"], "Import Playlist", "the Import chooser", settle=False))


def main():
    root = tempfile.mkdtemp(prefix="sm-every-window-")
    peers = None
    app = None
    try:
        peers = tone_peers.Peers(root, {"/tone.mp3": HZ})
        data = os.path.join(root, "data")
        record_dir = os.path.join(root, "recordings")
        os.makedirs(record_dir)
        write_data(data, peers, record_dir)
        app = bench.App([PROGRAM], ready=None, env=program_env(root, peers, data))
        tour = Tour(app)
        tree = main_window(tour)
        plain_dialogs(tour)
        library_dialogs(tour)
        shortcut_editors(tour)
        file_chooser(tour)
        questions_while_recording(tour, tree, peers, record_dir)
        for a, b in (("Keyboard Shortcuts", "Global Hotkeys"), ("Scheduled Recordings", "the schedule editor")):
            if tour.read_with[a] == tour.read_with[b]:
                tour.faults.append("%s and %s are read alike: %r" % (a, b, tour.read_with[a]))
        assert not tour.faults, "\n".join(tour.faults)
    finally:
        if app is not None:
            app.terminate()
        if peers is not None:
            peers.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
