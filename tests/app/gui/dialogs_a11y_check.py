"""The Favorites, Collections, Search, Equalizer and Settings windows as a screen reader meets
them, on the real program under Xvfb and AT-SPI: Ctrl+B opens "Favorites" with its tree and buttons
by name and role, the focus event naming the first station and Down moving the focus to the next
row; Ctrl+L opens "Collections", whose Tab order ends with Close; Ctrl+F opens "Search" with "Name"
focused and its combo boxes, results table and buttons by name and role, one Tab stop each and
none on the empty table's header; Ctrl+E opens "Equalizer" on its preset list with the eleven
sliders, each on screen, and the buttons by name; Ctrl+T opens "Settings" on its notebook with
every control of the five pages by name and role, no slider read as "slider" twice, the token
fields giving a reader no token and the window fitting a 768-pixel screen under a title bar; and
closing it leaves no GTK warning on the standard error stream.

The program's directory addresses are fixed, so every directory is turned off in the settings:
opening Search then asks no server for its genre, country and language lists."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402
import reading  # noqa: E402
from main_window_check import FocusLog, focused_row, program_env, wait_seen  # noqa: E402

PROGRAM = sys.argv[1]

DIRECTORIES = ["rb", "tunein", "iheart", "icecast", "shoutcast", "internet-radio", "iprd", "radionet",
               "live365", "orb", "smdir", "recommended"]

# Nothing is played: the port is loopback's discard port, never listened on here.
DEAD = "http://127.0.0.1:9/"

FAVORITES_BUTTONS = ["New Folder…", "Remove", "Move Up", "Move Down", "Export…", "Close"]
SEARCH_BUTTONS = ["Search", "Add to Favorites", "Close"]

EQ_SLIDERS = ["60 Hz (dB)", "170 Hz (dB)", "310 Hz (dB)", "600 Hz (dB)", "1 kHz (dB)", "3 kHz (dB)", "6 kHz (dB)",
              "12 kHz (dB)", "14 kHz (dB)", "16 kHz (dB)", "Preamp (dB)"]
EQ_BUTTONS = ["Save Preset", "Delete Preset", "Close"]

# The tallest Settings may be: a 768-pixel screen less a title bar and a panel.
SETTINGS_HEIGHT = 700

# The tokens the settings hold; no accessible object may give them away.
TOKENS = {"audd_token": "audd-sekret-4711", "listenbrainz_token": "lb-sekret-0815"}

SETTINGS_CONTROLS = {
    pyatspi.ROLE_PAGE_TAB: ["General", "Playback", "Recording", "Songs", "Sources"],
    pyatspi.ROLE_CHECK_BOX: [
        "Announce Song Titles", "Announce Connection Status", "Announce Actions", "Close Lists When Playing",
        "Play Last Station at Startup", "Expand all directories in the main window",
        "Check for Updates automatically", "Report plays to Radio Browser", "Play a station as I move to it",
        "Hide to the system tray when closed", "Maximize the window at startup", "FM sound between stations",
        "Time-Shift Playback", "MP3 VBR", "Recognize Songs Without Metadata", "Only when the stream gives no title",
        "Announce Recognized Songs", "Scrobble Listened Songs"],
    pyatspi.ROLE_COMBO_BOX: ["Startup List", "Recording Format", "Recognition Service"],
    pyatspi.ROLE_TEXT: [
        "Start buffer, in milliseconds:", "Refill limit after dropouts, in seconds:", "HLS segments behind live:",
        "Buffer Minutes", "Ring Size (MB, 0 is the 200 MB default)", "Seek Step (Seconds)", "MP3 Bitrate (kbps)",
        "Recordings Folder (blank is the default)", "last.fm Base URL (blank is last.fm)"],
    # Named without " slider": a reader says the role after the name.
    pyatspi.ROLE_SLIDER: ["Start buffer, in milliseconds", "Refill limit after dropouts, in seconds",
                          "HLS segments behind live"],
    pyatspi.ROLE_PASSWORD_TEXT: ["AudD Token", "ListenBrainz Token", "last.fm API Key", "last.fm Secret",
                                 "last.fm Session Key"],
    pyatspi.ROLE_TABLE: ["Directories, Space turns on or off", "Networks, Space turns on or off"],
    pyatspi.ROLE_PUSH_BUTTON: ["All Directories On", "All Directories Off", "All Networks On", "All Networks Off",
                               "OK", "Cancel"],
}


def station(sid, name):
    return {"id": sid, "name": name, "url": DEAD + sid}


def write_data(data):
    """Favorites: folder Evening (Amber FM, Cobalt Radio). No other collection, so the
    station names are unique in the program."""
    library = {
        "favorites": [],
        "fav_folders": [{"name": "Evening", "stations": [station("amber", "Amber FM"),
                                                         station("cobalt", "Cobalt Radio")], "folders": []}],
        "recent": [],
        "collections": [],
    }
    os.makedirs(data)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump(library, f, ensure_ascii=False)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"play_on_move": False, "play_last_at_startup": False, "disabled_sources": DIRECTORIES,
                   "recognition": {"audd_token": TOKENS["audd_token"]},
                   "scrobble": {"listenbrainz_token": TOKENS["listenbrainz_token"]}}, f)


class Pulse:
    """A PulseAudio server with one null sink on a socket of its own; the program needs one to
    start. pulse_env is what tone_peers' Peers gives, so program_env takes it as it stands."""

    def __init__(self, root):
        sock = os.path.join(root, "pulse", "native")
        os.makedirs(os.path.dirname(sock))
        env = dict(os.environ, PULSE_RUNTIME_PATH=os.path.join(root, "pulse", "run"),
                   PULSE_STATE_PATH=os.path.join(root, "pulse", "state"), HOME=root)
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "-n",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
             "--log-level=error", "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % sock,
             "--load=module-null-sink sink_name=a11y_sink rate=48000"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pulse_env = {"PULSE_SERVER": "unix:" + sock}
        bench.wait_for(lambda: self.proc.poll() is None and subprocess.run(
            ["pactl", "--server", "unix:" + sock, "info"], capture_output=True).returncode == 0, "PulseAudio", 20)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


def dialog_named(app, title):
    """The showing dialog with that title (a closed one may linger in the tree, not showing)."""
    def find():
        for d in bench.find_all(app.accessible(), pyatspi.ROLE_DIALOG, title):
            try:
                if d.getState().contains(pyatspi.STATE_SHOWING):
                    return d
            except Exception:
                continue
        return None
    dialog = bench.wait_for(find, "the dialog %r showing" % title)
    # Xvfb has no window manager to give a new window the keyboard focus; a desktop's would.
    bench.focus_window(title)
    return dialog


def gone(app, title):
    def check():
        for d in bench.find_all(app.accessible(), pyatspi.ROLE_DIALOG, title):
            try:
                if d.getState().contains(pyatspi.STATE_SHOWING):
                    return False
            except Exception:
                continue
        return True
    bench.wait_for(check, "the dialog %r closed" % title)


def names_of(root, role):
    return [n.name for n in bench.find_all(root, role=role)]


def expect_named(root, role, names, what):
    """Each name is carried by a control of that role in root."""
    for name in names:
        wait_seen(lambda: bench.find_all(root, role=role, name=name), "%s %r in %s" % (pyatspi.Role(role), name, what),
                  lambda: names_of(root, role))


def check_favorites(app):
    log = FocusLog()
    try:
        mark = log.mark()
        bench.key("ctrl+b")
        dialog = dialog_named(app, "Favorites")
        tree = bench.wait_find(lambda: dialog, pyatspi.ROLE_TREE_TABLE, "Favorites")
        expect_named(dialog, pyatspi.ROLE_PUSH_BUTTON, FAVORITES_BUTTONS, "Favorites")
        # The dialog opens on its first station, inside the folder, and says so.
        wait_seen(lambda: "Amber FM" in log.since(mark), "a focus event naming Amber FM on opening",
                  lambda: log.since(mark))
        bench.wait_for(lambda: focused_row(tree) == "Amber FM", "Amber FM focused in the tree")

        mark = log.mark()
        bench.key("Down")
        wait_seen(lambda: "Cobalt Radio" in log.since(mark), "a focus event naming Cobalt Radio after Down",
                  lambda: log.since(mark))
        bench.wait_for(lambda: focused_row(tree) == "Cobalt Radio", "Cobalt Radio focused after Down")
    finally:
        log.close()
    bench.key("Escape")
    gone(app, "Favorites")


def focused_text(dialog):
    for t in bench.find_all(dialog, role=pyatspi.ROLE_TEXT):
        try:
            if t.getState().contains(pyatspi.STATE_FOCUSED):
                return t.name or "(unnamed)"
        except Exception:
            continue
    return None


def check_one_reading(landed):
    """A stop inside a combo box is read once: Orca 43 says the box's name and role, then the part
    the focus is on, by the part's own name, and a text part by a role of its own ("Genre editable
    combo box" twice for a named entry; "Language combo box", then "Language read only text")."""
    chain = reading.within(landed, pyatspi.ROLE_COMBO_BOX)
    assert chain, "the stop %r lies outside its combo box" % reading.read_as_stop(landed)
    box = chain[-1].name
    names = [part.name for part in chain if part.name]
    assert names == [box], "the stop on %r carries the names %r" % (box, names)
    texts = [part for part in chain[:-1] if part.getRole() == pyatspi.ROLE_TEXT]
    assert not texts, "the stop on %r is a text inside the box, read with a role of its own" % box


def check_search(app):
    bench.key("ctrl+f")
    dialog = dialog_named(app, "Search")
    wait_seen(lambda: focused_text(dialog) == "Name", "the text 'Name' focused", lambda: focused_text(dialog))
    expect_named(dialog, pyatspi.ROLE_COMBO_BOX, ["Genre", "Country", "Language"], "Search")
    expect_named(dialog, pyatspi.ROLE_TABLE, ["Results"], "Search")
    expect_named(dialog, pyatspi.ROLE_PUSH_BUTTON, SEARCH_BUTTONS, "Search")
    # One stop for each field, the empty results table included, and nothing in between.
    landings = reading.tab_landings(dialog, pyatspi.ROLE_PUSH_BUTTON, "Add to Favorites")
    stops = [reading.read_as_stop(landed) for landed in landings]
    assert stops == ["Genre", "Country", "Language", "Search", "Results", "Add to Favorites"], \
        "Search's Tab stops: %r" % stops
    for landed in landings[:3]:
        check_one_reading(landed)
    back = [name for _, name in reading.tab_stops(dialog, pyatspi.ROLE_TEXT, "Name", key="shift+Tab")]
    assert back == ["Results", "Search", "Language", "Country", "Genre", "Name"], "Search's stops back: %r" % back
    bench.key("Escape")
    gone(app, "Search")


def check_collections(app):
    bench.key("ctrl+l")
    dialog = dialog_named(app, "Collections")
    bench.wait_find(lambda: dialog, pyatspi.ROLE_TREE_TABLE, "Collections")
    stops = [name for _, name in reading.tab_stops(dialog, pyatspi.ROLE_PUSH_BUTTON, "Close")]
    assert stops == ["New", "New Folder…", "Rename", "Delete", "Remove Station", "Move Up", "Move Down", "Export…",
                     "Close"], "Collections' Tab stops from the tree: %r" % stops
    bench.key("Escape")
    gone(app, "Collections")


class Focused:
    """The ancestry of each object the AT-SPI focus lands on: (role, name) pairs, the object first."""

    def __init__(self):
        self.chains = []
        self.lock = threading.Lock()
        pyatspi.Registry.registerEventListener(self._on_event, "object:state-changed:focused")

    def _on_event(self, event):
        if event.detail1 != 1:
            return
        chain = []
        try:
            node = event.source
            while node is not None and len(chain) < 12:
                chain.append((node.getRole(), node.name))
                node = node.parent
        except Exception:
            return
        with self.lock:
            self.chains.append(chain)

    def landed_in(self, role, name):
        """Whether the focus landed on or inside an object of that role and name."""
        with self.lock:
            return any((role, name) in chain for chain in self.chains)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, "object:state-changed:focused")


def open_focused(app, chord, title, role, name, what):
    """Opens the dialog with its chord; the AT-SPI focus lands on or inside the named object."""
    focused = Focused()
    try:
        bench.key(chord)
        dialog = dialog_named(app, title)
        wait_seen(lambda: focused.landed_in(role, name), what, lambda: focused.chains[-3:])
    finally:
        focused.close()
    return dialog


def check_equalizer(app):
    # A combo box takes the focus on its own button, inside it.
    dialog = open_focused(app, "ctrl+e", "Equalizer", pyatspi.ROLE_COMBO_BOX, "Preset",
                          "the focus in the preset list")
    expect_named(dialog, pyatspi.ROLE_SLIDER, EQ_SLIDERS, "Equalizer")
    # Each slider has room on screen, inside the window.
    box = dialog.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for name in EQ_SLIDERS:
        e = bench.find_all(dialog, pyatspi.ROLE_SLIDER, name)[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        assert e.width >= 40 and e.height >= 10, "the slider %r is %dx%d" % (name, e.width, e.height)
        assert box.x <= e.x and e.x + e.width <= box.x + box.width and box.y <= e.y \
            and e.y + e.height <= box.y + box.height, "the slider %r lies outside the window" % name
    expect_named(dialog, pyatspi.ROLE_PUSH_BUTTON, EQ_BUTTONS, "Equalizer")
    expect_named(dialog, pyatspi.ROLE_CHECK_BOX, ["Enabled", "Enable preamp"], "Equalizer")
    expect_named(dialog, pyatspi.ROLE_TEXT, ["Name for a saved preset"], "Equalizer")
    bench.key("Escape")
    gone(app, "Equalizer")


def check_settings(app):
    dialog = open_focused(app, "ctrl+t", "Settings", pyatspi.ROLE_PAGE_TAB_LIST, "", "the focus on the notebook")
    for role, names in SETTINGS_CONTROLS.items():
        expect_named(dialog, role, names, "Settings")
    for slider in bench.find_all(dialog, pyatspi.ROLE_SLIDER):
        assert not reading.read_as(slider).endswith("slider"), "a slider read as %r" % reading.read_as(slider)
    # A 768-pixel screen keeps room for a title bar and a panel.
    height = dialog.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).height
    assert height <= SETTINGS_HEIGHT, "Settings is %d pixels tall" % height
    # Password entries: what a reader can get of them is no token.
    for node in bench.walk(dialog):
        try:
            texts = [node.name or "", node.description or ""]
            if node.getRole() in (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT):
                texts.append(node.queryText().getText(0, -1))
        except Exception:
            continue
        for token in TOKENS.values():
            if any(token in t for t in texts):
                raise AssertionError("a token reaches AT-SPI through %s %r" % (pyatspi.Role(node.getRole()), node.name))
    bench.key("Escape")
    gone(app, "Settings")


def check_end_with_a_dialog_open(app):
    """SIGTERM while a dialog is open ends the program cleanly, its main window gone under the dialog."""
    bench.focus_window("Sundermere")
    bench.key("ctrl+f")
    dialog_named(app, "Search")
    app.proc.send_signal(signal.SIGTERM)
    try:
        status = app.proc.wait(20)
    except subprocess.TimeoutExpired:
        raise AssertionError("the program did not end on SIGTERM with Search open")
    if status != 0:
        raise AssertionError("SIGTERM with Search open: exit status %d" % status)


def main():
    root = tempfile.mkdtemp(prefix="sm-dialogs-a11y-")
    pulse = None
    app = None
    try:
        pulse = Pulse(root)
        data = os.path.join(root, "data")
        write_data(data)
        errors = os.path.join(root, "stderr")
        # The program's own process (exec), its standard error stream kept for the check.
        app = bench.App(["/bin/sh", "-c", 'exec "$0" 2>"$1"', PROGRAM, errors], name="sundermere", ready=None,
                        env=program_env(root, pulse, data))
        bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        bench.focus_window("Sundermere")
        check_favorites(app)
        bench.focus_window("Sundermere")
        check_collections(app)
        bench.focus_window("Sundermere")
        check_search(app)
        bench.focus_window("Sundermere")
        check_equalizer(app)
        bench.focus_window("Sundermere")
        check_settings(app)
        check_end_with_a_dialog_open(app)
        with open(errors, errors="replace") as f:
            warnings = [line.rstrip() for line in f if "Gtk-CRITICAL" in line or "Gtk-WARNING" in line]
        assert not warnings, "GTK warned: %r" % warnings
    finally:
        if app is not None:
            app.terminate()
        if pulse is not None:
            pulse.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
