"""The main window as a screen reader meets it, on the real program under Xvfb and AT-SPI with
PulseAudio null sinks and a local icecast2 of two tones: the tree "Stations" and its rows by
name; the focus following Down and Up with play-on-move off; Enter playing its mount, spoken as
the station and then the title set through icecast; Alt+Left revealing the station played
before, with the focus event naming its row; the five menus with their items, accelerators and
audio devices in order; and the 44.1 kHz sink, chosen from the menu by keyboard, taking the
sound and being saved."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402
import tone_peers  # noqa: E402

PROGRAM = sys.argv[1]
LOW, HIGH = 500, 900

# Each row: (name, accelerator as the menu shows it, "" for none); None is a separator; a
# submenu is (title, [rows]).
SEP = None
MENUS = [
    ("File", [
        ("Open URL…", ""), ("Detect Audio Stream on Page…", ""), ("Import Playlist…", "Ctrl+I"),
        ("Import Playlist as Collection…", "Ctrl+Shift+I"), SEP,
        ("Export Current Playlist…", ""), ("Export All Playlists…", ""), ("Export Favorites…", ""), SEP,
        ("Settings…", "Ctrl+T"), ("Global Hotkeys…", ""), ("Keyboard Shortcuts…", ""), SEP,
        ("Exit", "")]),
    ("Stations", [
        ("Search…", "Ctrl+F"), ("Browse…", "Ctrl+G"), ("Favorites…", "Ctrl+B"),
        ("Recently Played…", "Ctrl+H"), ("Collections…", "Ctrl+L"), SEP,
        ("Previous Station", "Alt+Left"), ("Next Station", "Alt+Right"), ("Move to Playing Station", ""), SEP,
        ("Add Custom Station…", "Ctrl+N"), ("Copy Stream URL", "Ctrl+U"), ("Add to Favorites", "Ctrl+D"),
        ("Add to Collection…", "Ctrl+Shift+L"), SEP,
        ("Get Fenwarble Stations", "")]),
    ("Playback", [
        ("Play/Pause", "Ctrl+P"), ("Stop", "Ctrl+S"), SEP,
        # The seek items show their last alternate chord, which is the menu's.
        ("Skip Back", "F6"), ("Skip Forward", "F7"), ("Jump to Start of Buffer", "F5"), ("Go to Live", "F8"),
        ("Previous Segment", "Shift+F6"), ("Next Segment", "Shift+F7"), SEP,
        ("Mute", "Ctrl+M"), ("Volume Up", "Ctrl+Up"), ("Volume Down", "Ctrl+Down"), SEP,
        ("Song History…", "Ctrl+Y"),
        ("Sleep Timer", [("15 Minutes", "Ctrl+1"), ("30 Minutes", "Ctrl+2"), ("45 Minutes", "Ctrl+3"),
                         ("1 Hour", "Ctrl+4"), ("90 Minutes", "Ctrl+5"), ("2 Hours", "Ctrl+6"),
                         ("Off", "Ctrl+0")]),
        ("Equalizer…", "Ctrl+E"),
        ("Audio Device", [("Default", ""), ("radio_48k", ""), ("radio_44k", "")])]),
    ("Recording", [
        ("Record", "Ctrl+R"), ("Pause Recording", "Ctrl+Shift+R"), ("Record Each Song to Its Own File", ""), SEP,
        ("Write Buffer…", ""), ("Write Current Segment", "Ctrl+F8"), ("Write Previous Segment", "Ctrl+F6"),
        ("Write Next Segment", "Ctrl+F7"), ("Write All Segments", "Ctrl+F5"), SEP,
        ("Scheduled Recordings…", ""), ("Open Record Folder", "")]),
    ("Help", [
        ("User Guide", "F1"), ("View Changelog", ""), ("Go to Sundermere GitHub Page", ""), SEP,
        ("Check for Updates", ""), ("About Sundermere", "")]),
]


def station(sid, name, url):
    return {"id": sid, "name": name, "url": url}


def write_data(data, peers):
    """Fenwarble: folder Rock (Granite FM, Basalt Radio), folder Jazz (Blue Note Live, Smoky
    Bar); two of them also favorites. Station and folder names differ, so a row found by name
    is the one meant; the folders show as "Rock 2" and "Jazz 2"."""
    granite = station("ice:granite", "Granite FM", peers.url("/low.mp3"))
    basalt = station("ice:basalt", "Basalt Radio", peers.url("/high.mp3"))
    blue = station("ice:blue", "Blue Note Live", peers.url("/high.mp3"))
    smoky = station("ice:smoky", "Smoky Bar", peers.url("/low.mp3"))
    library = {
        "favorites": [basalt, blue],
        "fav_folders": [],
        "recent": [],
        "collections": [{
            "id": "fen", "name": "Fenwarble", "stations": [],
            "folders": [{"name": "Rock", "stations": [granite, basalt], "folders": []},
                        {"name": "Jazz", "stations": [blue, smoky], "folders": []}],
        }],
    }
    os.makedirs(data)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump(library, f, ensure_ascii=False)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"play_on_move": False, "play_last_at_startup": False}, f)


def program_env(root, peers, data):
    run = os.path.join(root, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env = dict(os.environ, SUNDERMERE_DATA=data, XDG_RUNTIME_DIR=run,
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_DATA_HOME=os.path.join(root, "share"), USERNAME="tester")
    env.update(peers.pulse_env)
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(proxy, None)
    env["no_proxy"] = "127.0.0.1,localhost"
    return env


class FocusLog:
    """The names of the rows the AT-SPI focus lands on, in order."""

    def __init__(self):
        self.names = []
        self.lock = threading.Lock()
        self.types = ("object:active-descendant-changed", "object:state-changed:focused")
        pyatspi.Registry.registerEventListener(self._on_event, *self.types)

    def _on_event(self, event):
        try:
            if event.type.startswith("object:active-descendant-changed"):
                name = bench.row_text(event.any_data)
            elif event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_TABLE_CELL:
                name = bench.row_text(event.source)
            else:
                return
        except Exception:
            return
        if name:
            with self.lock:
                self.names.append(name)

    def mark(self):
        with self.lock:
            return len(self.names)

    def since(self, mark):
        with self.lock:
            return self.names[mark:]

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, *self.types)


def wait_seen(predicate, what, seen, timeout=bench.DEFAULT_TIMEOUT):
    """wait_for, whose failure also tells what was seen by then."""
    try:
        return bench.wait_for(predicate, what, timeout)
    except bench.BenchError as e:
        raise bench.BenchError("%s; seen %r" % (e, seen()))


class Notes:
    """The texts of the notifications the program shows, in order."""

    def __init__(self):
        self.log = bench.EventLog("object:state-changed:showing")

    def all(self):
        return [e["name"] for e in self.log.events if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION]

    def mark(self):
        return len(self.all())

    def since(self, mark):
        return self.all()[mark:]

    def wait(self, text, mark=0, timeout=bench.DEFAULT_TIMEOUT):
        wait_seen(lambda: text in self.since(mark), "%r spoken" % text, lambda: self.since(mark), timeout)

    def quiet(self, mark, seconds):
        """Nothing new spoken for that long."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            bench.pump(0.05)
        assert not self.since(mark), "spoken: %r" % self.since(mark)


def hotkey(chord):
    # No --clearmodifiers: it would turn the lock keys off around the chord.
    bench.xdotool("key", chord)


def focused_window():
    return bench.xdotool("getwindowfocus").strip()


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def saved_setting(data, key):
    try:
        with open(os.path.join(data, "settings.json")) as f:
            return json.load(f).get(key)
    except (OSError, ValueError):
        return None


def focused_row(tree):
    """The name of the tree's row that holds the focus, from the cells' states."""
    for cell in bench.find_all(tree, role=pyatspi.ROLE_TABLE_CELL):
        try:
            if cell.getState().contains(pyatspi.STATE_FOCUSED):
                return bench.row_text(cell)
        except Exception:
            continue
    return None


def accelerator(item):
    """The item's accelerator in the program's own form ("Ctrl+Shift+L"), from its AT-SPI key
    binding ("<mnemonic>;<path>;<accelerator>", the accelerator as "<Control><Shift>l")."""
    try:
        action = item.queryAction()
    except NotImplementedError:
        return ""
    if action.nActions == 0:
        return ""
    parts = action.getKeyBinding(0).split(";")
    accel = parts[2] if len(parts) > 2 else ""
    if not accel:
        return ""
    mods = []
    names = {"<Control>": "Ctrl", "<Primary>": "Ctrl", "<Alt>": "Alt", "<Shift>": "Shift"}
    while accel.startswith("<"):
        end = accel.index(">") + 1
        mods.append(names.get(accel[:end], accel[:end]))
        accel = accel[end:]
    key = accel.upper() if len(accel) == 1 else accel
    order = [m for m in ("Ctrl", "Alt", "Shift") if m in mods] + [m for m in mods if m not in ("Ctrl", "Alt", "Shift")]
    return "+".join(order + [key])


def menu_rows(menu):
    """A menu's entries as the MENUS table writes them."""
    out = []
    for i in range(menu.childCount):
        child = menu.getChildAtIndex(i)
        role = child.getRole()
        if role == pyatspi.ROLE_SEPARATOR:
            out.append(SEP)
        elif role == pyatspi.ROLE_MENU:
            out.append((child.name, menu_rows(child)))
        else:
            out.append((child.name, accelerator(child)))
    return out


def check_menus(frame):
    bars = bench.find_all(frame, role=pyatspi.ROLE_MENU_BAR)
    assert len(bars) == 1, "menu bars: %d" % len(bars)
    bar = bars[0]
    # The menus get their items all at once after the window's first drawing, which may come
    # after the tree has been read.
    bench.wait_for(lambda: all(bar.getChildAtIndex(i).childCount for i in range(bar.childCount)),
                   "the menus' items")
    got = [(bar.getChildAtIndex(i).name, menu_rows(bar.getChildAtIndex(i))) for i in range(bar.childCount)]
    for (title, rows), (got_title, got_rows) in zip(MENUS, got):
        assert got_title == title, "menu %r where %r was expected" % (got_title, title)
        for n, (want, have) in enumerate(zip(rows, got_rows)):
            assert want == have, "%s, entry %d: %r where %r was expected" % (title, n, have, want)
        assert len(got_rows) == len(rows), "%s: %d entries, expected %d" % (title, len(got_rows), len(rows))
    assert [t for t, _ in got] == [t for t, _ in MENUS], "menus: %r" % [t for t, _ in got]
    # "Default" holds the radio group's check while no device is configured.
    device_menu = [c for c in bench.find_all(bar, role=pyatspi.ROLE_MENU, name="Audio Device")][0]
    checked = [device_menu.getChildAtIndex(i).name for i in range(device_menu.childCount)
               if device_menu.getChildAtIndex(i).getState().contains(pyatspi.STATE_CHECKED)]
    assert checked == ["Default"], "checked audio device: %r" % checked


def check_tree_and_plays(app, peers, data):
    frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
    tree = bench.wait_find(lambda: frame, pyatspi.ROLE_TREE_TABLE, "Stations")
    for name in ("Rock 2", "Granite FM", "Basalt Radio", "Jazz 2", "Blue Note Live", "Smoky Bar"):
        bench.wait_find(lambda: tree, pyatspi.ROLE_TABLE_CELL, name)

    check_menus(frame)

    bench.focus_window("Sundermere")
    bench.wait_for(lambda: focused_row(tree) == "Granite FM", "the first station row focused at start")
    log = FocusLog()
    try:
        # Play-on-move is off: the arrows move the focus through stations and folder rows alike,
        # and play nothing.
        for key, expected in (("Down", "Basalt Radio"), ("Down", "Jazz 2"), ("Down", "Blue Note Live"),
                              ("Up", "Jazz 2"), ("Down", "Blue Note Live")):
            mark = log.mark()
            bench.key(key)
            wait_seen(lambda: expected in log.since(mark), "%s to focus %r" % (key, expected),
                      lambda: log.since(mark))
            bench.wait_for(lambda: focused_row(tree) == expected, "%r focused after %s" % (expected, key))
        hz, level = peers.tone()
        assert hz is None, "the arrows played something: %s Hz at %.3f" % (hz, level)

        # Enter plays the focused row's mount; another station on the other mount switches it.
        # The reader is told the station, then the title set through icecast.
        spoken = bench.EventLog("object:state-changed:showing")
        try:
            def notifications():
                return [e["name"] for e in spoken.events
                        if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION]
            bench.key("Return")
            bench.wait_for(lambda: peers.tone()[0] == HIGH, "Blue Note Live's %d Hz on the sink" % HIGH, 20)
            wait_seen(lambda: "Blue Note Live" in notifications(), "'Blue Note Live' spoken", notifications)
            assert "<return>1</return>" in (peers.set_title("/high.mp3", "High Artist - High Song") or "")
            wait_seen(lambda: "High Artist - High Song" in notifications(), "the title spoken", notifications, 20)
            heard = notifications()
            assert heard.index("Blue Note Live") < heard.index("High Artist - High Song"), heard
        finally:
            spoken.close()
        for _ in range(3):
            bench.key("Up")
        bench.wait_for(lambda: focused_row(tree) == "Granite FM", "Granite FM focused")
        bench.key("Return")
        bench.wait_for(lambda: peers.tone()[0] == LOW, "Granite FM's %d Hz on the sink" % LOW, 20)

        # Alt+Left goes back to the station before: the tree moves to its row and the focus
        # event names it, as a screen reader would read it.
        mark = log.mark()
        bench.key("alt+Left")
        wait_seen(lambda: "Blue Note Live" in log.since(mark), "a focus event naming Blue Note Live after Alt+Left",
                  lambda: log.since(mark))
        assert focused_row(tree) == "Blue Note Live", focused_row(tree)
        bench.wait_for(lambda: peers.tone()[0] == HIGH, "Blue Note Live's tone again after Alt+Left", 20)
    finally:
        log.close()

    # Each explicit play is stored at once: the last one, Blue Note Live again, is last_station.
    def saved_last():
        return (saved_setting(data, "last_station") or {}).get("id")
    wait_seen(lambda: saved_last() == "ice:blue", "last_station saved as Blue Note Live", saved_last)

    # Choosing the 44.1 kHz sink from the menu by keyboard (Alt+P, V for "Audio De&vice", then
    # down past "Default" and radio_48k) moves the sound there and stores the choice.
    bench.key("alt+p")
    bench.wait_for(lambda: any(m.getState().contains(pyatspi.STATE_SHOWING)
                               for m in bench.find_all(frame, role=pyatspi.ROLE_MENU_ITEM, name="Play/Pause")),
                   "the Playback menu open")
    bench.key("v")
    devices = {name: bench.find_all(frame, role=pyatspi.ROLE_RADIO_MENU_ITEM, name=name)[0]
               for name in ("Default", "radio_48k", "radio_44k")}

    def selected(name):
        return lambda: devices[name].getState().contains(pyatspi.STATE_SELECTED)
    bench.wait_for(selected("Default"), "the Audio Device submenu open on Default")
    for name in ("radio_48k", "radio_44k"):
        bench.key("Down")
        bench.wait_for(selected(name), "%s selected in the submenu" % name)
    bench.key("Return")
    bench.wait_for(lambda: peers.tone("radio_44k")[0] == HIGH, "the tone on radio_44k", 20)
    bench.wait_for(lambda: peers.tone("radio_48k")[0] is None, "radio_48k silent after the move", 10)
    wait_seen(lambda: saved_setting(data, "audio_device") == "radio_44k", "audio_device saved",
              lambda: saved_setting(data, "audio_device"))


def main():
    root = tempfile.mkdtemp(prefix="sm-main-window-")
    peers = None
    app = None
    try:
        peers = tone_peers.Peers(root, {"/low.mp3": LOW, "/high.mp3": HIGH})
        data = os.path.join(root, "data")
        write_data(data, peers)
        app = bench.App([PROGRAM], ready=None, env=program_env(root, peers, data))
        check_tree_and_plays(app, peers, data)
    finally:
        if app is not None and app.proc.poll() is None:
            app.proc.send_signal(signal.SIGTERM)
            try:
                app.proc.wait(10)
            except subprocess.TimeoutExpired:
                app.proc.kill()
                app.proc.wait(5)
        if peers is not None:
            peers.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
