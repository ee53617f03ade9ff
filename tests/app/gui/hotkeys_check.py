"""The global hotkeys, the shortcut capture dialog and the two shortcut editors on the real
program under Xvfb and AT-SPI, with PulseAudio null sinks and a local icecast2 of two tones, the
notifications logged as a screen reader gets them.

Run 1 (most of it): another program holds Ctrl+Alt+Shift+P at start; a frame of the bench
program holds the keyboard focus while the other hotkeys play the favourites, say what plays,
switch the equalizer and work with NumLock or CapsLock on; Y hides and shows the window. Then
the holder goes; Global Hotkeys' capture dialog is tried (Ctrl+Alt+F5, arrows, Tab, Shift+P
refused) and its OK leaves every hotkey working; Keyboard Shortcuts keeps a raw Control chord,
turns it plain, and reassigns Ctrl+S (Cancel writes nothing, OK rebuilds the menu). SIGTERM
with the capture dialog open ends the program.
Run 2: two rows on one chord and a key without a code in the settings. Run 3: every hotkey
cleared.

  hotkeys_check.py PROGRAM GUITEST_APP HOTKEY_HOLDER"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402
import tone_peers  # noqa: E402
from dialogs_a11y_check import dialog_named, gone  # noqa: E402
from main_window_check import (Notes, accelerator, focused_window, hotkey, program_env, saved_setting,  # noqa: E402
                               showing, wait_seen)

PROGRAM, GUITEST, HOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
LOW, HIGH = 500, 900
EDITOR = "Customize Keyboard Shortcuts"
DEFAULTS = ["ctrl+alt+shift+" + k for k in
            ("p", "s", "Page_Up", "Page_Down", "Right", "Left", "n", "y", "e", "r", "b", "f", "l")]


def station(sid, name, url):
    return {"id": sid, "name": name, "url": url}


def write_data(data, peers, settings):
    low = station("ice:low", "Low Fav", peers.url("/low.mp3"))
    high = station("ice:high", "High Fav", peers.url("/high.mp3"))
    library = {"favorites": [low, high], "fav_folders": [], "recent": [],
               "collections": [{"id": "fen", "name": "Fenwarble", "stations": [low, high], "folders": []}]}
    os.makedirs(data, exist_ok=True)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump(library, f)
    # Without the daily update check, which notes its time in settings.json 10 s after the start:
    # the settings then change only by what the check does.
    base = {"play_on_move": False, "play_last_at_startup": False, "check_updates": False}
    base.update(settings)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump(base, f)


class Holder:
    """hotkey_holder holding chords until stop()."""

    def __init__(self, chords):
        self.proc = tone_peers.spawn([HOLDER] + chords, stdout=subprocess.PIPE, text=True)
        self.said = []
        while True:
            line = self.proc.stdout.readline()
            assert line, "the holder ended: %r" % self.said
            if line.strip() == "ready":
                break
            self.said.append(line.strip())

    def stop(self):
        tone_peers.end_process(self.proc)


def main_window_id():
    return bench.xdotool("search", "--onlyvisible", "--name", "^Sundermere( - .*)?$").split()[-1]


def child(root, role, name):
    return bench.wait_find(lambda: root, role, name)


def checked(root, name):
    return child(root, pyatspi.ROLE_CHECK_BOX, name).getState().contains(pyatspi.STATE_CHECKED)


def click(root, role, name):
    """Presses a button or box through AT-SPI: only for ones that end a modal loop or open none,
    as the call waits for the handler."""
    child(root, role, name).queryAction().doAction(0)


def rows_of(dialog):
    """The list lines of the editor's tab that shows."""
    out = []
    for cell in bench.find_all(dialog, pyatspi.ROLE_TABLE_CELL):
        if showing(cell) and cell.name:
            out.append(cell.name)
    return out


def no_labelled_by(window, title):
    """Read by its own title: no relation names another label for it."""
    for rel in window.getRelationSet():
        assert rel.getRelationType() != pyatspi.RELATION_LABELLED_BY, \
            "%r is labelled by %r" % (title, [rel.getTarget(i).name for i in range(rel.getNTargets())])


def open_from_file_menu(app, letter):
    bench.xdotool("windowfocus", "--sync", main_window_id())
    bench.key("alt+f")
    bench.key(letter)
    editor = dialog_named(app, EDITOR)
    no_labelled_by(editor, EDITOR)
    return editor


def press(dialog, role, name):
    """Gives the control the keyboard, then presses Space: for buttons whose handler opens a
    dialog of its own (an AT-SPI action would wait for that dialog to close)."""
    control = child(dialog, role, name)
    control.queryComponent().grabFocus()
    bench.wait_for(lambda: control.getState().contains(pyatspi.STATE_FOCUSED), "%r focused" % name)
    bench.key("space")


def capture(app, editor, row):
    title = "Set Shortcut for " + row
    press(editor, pyatspi.ROLE_PUSH_BUTTON, "Set Shortcut…")
    dialog = dialog_named(app, title)
    no_labelled_by(dialog, title)
    return dialog


def start_program(env, notes):
    mark = notes.mark()
    app = bench.App([PROGRAM], ready=None, env=env)
    frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
    return app, frame, mark


def end_program(app, timeout=10, quiet=False):
    """SIGTERM, and the status; a program that stays is killed (and, unless quiet, a failure)."""
    if not app.terminate(timeout) and not quiet:
        raise AssertionError("the program did not end on SIGTERM")
    return app.proc.returncode


def check_hotkeys(app, frame, peers, notes, other_id, data):
    # The other frame has the keyboard; the hotkeys reach the program all the same.
    assert focused_window() == other_id, "focus on %s, not the other frame" % focused_window()
    hotkey("ctrl+alt+shift+Right")  # nothing plays: the first favourite
    bench.wait_for(lambda: peers.tone()[0] == LOW, "Low Fav's tone after Next Favorite", 20)
    hotkey("ctrl+alt+shift+Right")
    bench.wait_for(lambda: peers.tone()[0] == HIGH, "High Fav's tone after Next Favorite", 20)

    mark = notes.mark()
    hotkey("ctrl+alt+shift+n")

    def now_playing():
        lines = {label.name for label in bench.find_all(frame, pyatspi.ROLE_LABEL)}
        return next((t for t in notes.since(mark) if "High Fav" in t and t in lines), None)
    wait_seen(now_playing, "the now-playing text spoken and on the message line", lambda: notes.since(mark))

    mark = notes.mark()
    hotkey("ctrl+alt+shift+e")
    notes.wait("Equalizer on", mark)
    wait_seen(lambda: (saved_setting(data, "eq") or {}).get("enabled") is True, "the equalizer saved on",
              lambda: saved_setting(data, "eq"))
    assert focused_window() == other_id, "the hotkeys moved the focus to %s" % focused_window()

    # The lock keys change nothing.
    for lock, chord, hz in (("Num_Lock", "ctrl+alt+shift+Left", LOW), ("Caps_Lock", "ctrl+alt+shift+Right", HIGH)):
        hotkey(lock)
        hotkey(chord)
        bench.wait_for(lambda: peers.tone()[0] == hz, "%d Hz after %s with %s on" % (hz, chord, lock), 20)
        hotkey(lock)

    # Hiding is said once the window has gone, through speech-dispatcher (hidden_speech_check.py),
    # never from the window; showing needs no word (the reader speaks the window that comes
    # back), and shown again at once the window does not say the hiding.
    sundermere = main_window_id()
    hidden_mark = notes.mark()
    hotkey("ctrl+alt+shift+y")
    bench.wait_for(lambda: not showing(frame), "the window hidden")
    hotkey("ctrl+alt+shift+y")
    bench.wait_for(lambda: showing(frame), "the window shown again")
    bench.wait_for(lambda: focused_window() == sundermere, "the window shown with the keyboard focus")

    # The rest of the twelve, each by what it shows or says.
    volume = child(frame, pyatspi.ROLE_SLIDER, "Volume").queryValue()
    level = volume.currentValue
    hotkey("ctrl+alt+shift+Page_Down")
    bench.wait_for(lambda: volume.currentValue == level - 5, "the volume down by 5")
    hotkey("ctrl+alt+shift+Page_Up")
    bench.wait_for(lambda: volume.currentValue == level, "the volume up again")
    for chord, said in (("b", "behind live"), ("f", ""), ("l", "Live"), ("r", "Recording started"),
                        ("r", "Recording saved to "), ("s", "Stopped")):
        mark = notes.mark()
        hotkey("ctrl+alt+shift+" + chord)
        wait_seen(lambda: any(said in t for t in notes.since(mark)), "Ctrl+Alt+Shift+%s saying %r" % (chord, said),
                  lambda: notes.since(mark))
    # Said long after the window came back: an echo of the hiding would have come before these.
    hidden = notes.since(hidden_mark).count("Sundermere hidden")
    assert hidden == 0, "Sundermere hidden said %d times from the window: %r" % (hidden, notes.since(hidden_mark))


def check_capture_and_global_editor(app, peers, notes):
    editor = open_from_file_menu(app, "g")
    child(editor, pyatspi.ROLE_PAGE_TAB, "Global")
    bench.wait_for(lambda: rows_of(editor)[:2] == ["Play/Pause: Ctrl+Alt+Shift+P", "Stop: Ctrl+Alt+Shift+S"],
                   "the hotkey rows")

    dialog = capture(app, editor, "Play/Pause")
    key_field = child(dialog, pyatspi.ROLE_TEXT, "Key:")
    bench.wait_for(lambda: key_field.getState().contains(pyatspi.STATE_FOCUSED), "the key field focused")
    child(dialog, pyatspi.ROLE_LABEL, "Detected: Ctrl+Alt+Shift+P")
    assert showing(child(dialog, pyatspi.ROLE_CHECK_BOX, "Win")), "no Win box for a global hotkey"

    # Ctrl+Alt+F5 switches to a text console on a desktop's X server, which then keeps the key
    # from every program; here, as under a desktop without consoles, the server keeps none.
    assert os.environ.get("SM_XVFB") == "1", "not on the GUI bench's own display"
    subprocess.run(["setxkbmap", "-option", "srvrkeys:none"], check=True)
    mark = notes.mark()
    bench.key("ctrl+alt+F5")
    child(dialog, pyatspi.ROLE_LABEL, "Detected: Ctrl+Alt+F5")
    notes.wait("Detected: Ctrl+Alt+F5", mark)
    assert (checked(dialog, "Ctrl"), checked(dialog, "Alt"), checked(dialog, "Shift")) == (True, True, False)
    assert key_field.queryText().getText(0, -1) == "F5"

    # The arrows keep moving in the field, and say that they are not captured.
    mark = notes.mark()
    bench.key("Left")
    notes.wait("Left is not captured; it moves in the key field.", mark)
    bench.key("Right")
    notes.wait("Right is not captured; it moves in the key field.", mark)
    child(dialog, pyatspi.ROLE_LABEL, "Detected: Ctrl+Alt+F5")
    assert key_field.queryText().getText(0, -1) == "F5"

    bench.key("Tab")
    bench.wait_for(lambda: not key_field.getState().contains(pyatspi.STATE_FOCUSED), "Tab to leave the key field")
    bench.wait_for(lambda: any(n.getState().contains(pyatspi.STATE_FOCUSED)
                               for n in bench.find_all(dialog, pyatspi.ROLE_PUSH_BUTTON)),
                   "Tab to move the focus to a button")
    bench.key("shift+Tab")
    bench.wait_for(lambda: key_field.getState().contains(pyatspi.STATE_FOCUSED), "shift+Tab back to the key field")

    bench.key("shift+p")
    child(dialog, pyatspi.ROLE_LABEL, "Detected: Shift+P")
    click(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK")
    refusal = bench.wait_for(
        lambda: next((w for w in bench.find_all(app.accessible(), None, "Shortcut Not Allowed") if showing(w)), None),
        "the Shortcut Not Allowed box")
    bench.wait_find(lambda: refusal, pyatspi.ROLE_LABEL,
                    "A system-wide shortcut needs Ctrl, Alt, or Win, or it would take that key from every other program.")
    click(refusal, pyatspi.ROLE_PUSH_BUTTON, "OK")
    assert rows_of(editor)[0] == "Play/Pause: Ctrl+Alt+Shift+P", rows_of(editor)[0]

    # OK with nothing changed: the thread starts again and takes every chord, the one the
    # holder had too, without a word.
    mark = notes.mark()
    click(editor, pyatspi.ROLE_PUSH_BUTTON, "OK")
    gone(app, EDITOR)
    notes.quiet(mark, 1.5)
    hotkey("ctrl+alt+shift+p")  # stopped: Play/Pause plays High Fav again
    bench.wait_for(lambda: peers.tone()[0] == HIGH, "High Fav's tone after Ctrl+Alt+Shift+P", 20)


def playback_menu_accelerators(frame):
    bar = bench.find_all(frame, role=pyatspi.ROLE_MENU_BAR)[0]
    menu = [m for m in bench.find_all(bar, pyatspi.ROLE_MENU, "Playback")][0]
    return {i.name: accelerator(i) for i in bench.find_all(menu, pyatspi.ROLE_MENU_ITEM)
            if i.name in ("Play/Pause", "Stop")}


def check_keyboard_editor(app, frame, data):
    settings = os.path.join(data, "settings.json")

    def stored(key):
        return (saved_setting(data, "keys") or {}).get(key)

    def set_stop(toggle_ctrl):
        editor = open_from_file_menu(app, "k")
        assert [t.name for t in bench.find_all(editor, pyatspi.ROLE_PAGE_TAB)] == \
            ["Playback", "Stations", "Recording", "App"]
        assert rows_of(editor)[3] == "Stop: Ctrl+X", rows_of(editor)[:4]
        for _ in range(3):
            bench.key("Down")
        dialog = capture(app, editor, "Stop")
        assert checked(dialog, "Ctrl") and not showing(child(dialog, pyatspi.ROLE_CHECK_BOX, "Win"))
        if toggle_ctrl:
            click(dialog, pyatspi.ROLE_CHECK_BOX, "Ctrl")
            bench.wait_for(lambda: not checked(dialog, "Ctrl"), "Ctrl unticked")
            click(dialog, pyatspi.ROLE_CHECK_BOX, "Ctrl")
            bench.wait_for(lambda: checked(dialog, "Ctrl"), "Ctrl ticked again")
        click(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK")
        bench.wait_for(lambda: rows_of(editor)[3] == "Stop: Ctrl+X", "Stop still Ctrl+X")
        click(editor, pyatspi.ROLE_PUSH_BUTTON, "OK")
        gone(app, EDITOR)

    set_stop(False)
    wait_seen(lambda: stored("stop") == "RawCtrl+X", "RawCtrl+X kept", lambda: stored("stop"))
    set_stop(True)
    wait_seen(lambda: stored("stop") == "Ctrl+X", "plain Ctrl+X stored", lambda: stored("stop"))

    def reassign_ctrl_s():
        editor = open_from_file_menu(app, "k")
        press(editor, pyatspi.ROLE_PUSH_BUTTON, "Reset All to Defaults")
        question = dialog_named(app, "Reset Shortcuts")
        child(question, pyatspi.ROLE_LABEL, "Reset all shortcuts to their default values?")
        bench.key("Return")
        gone(app, "Reset Shortcuts")
        bench.wait_for(lambda: rows_of(editor)[3] == "Stop: Ctrl+S", "the defaults back")
        bench.focus_window(EDITOR)
        bench.wait_for(lambda: rows_of(editor)[0] == "Play/Pause: Ctrl+P", "Play/Pause back on Ctrl+P")
        dialog = capture(app, editor, "Play/Pause")
        bench.key("ctrl+s")
        child(dialog, pyatspi.ROLE_LABEL, "Detected: Ctrl+S")
        click(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK")
        conflict = dialog_named(app, "Shortcut Conflict")
        child(conflict, pyatspi.ROLE_LABEL, "'Ctrl+S' is already assigned to 'Stop'. Reassign it to 'Play/Pause'?")
        bench.key("Return")
        bench.wait_for(lambda: rows_of(editor)[0] == "Play/Pause: Ctrl+S" and rows_of(editor)[3] == "Stop: None",
                       "Ctrl+S moved to Play/Pause")
        return editor

    with open(settings, "rb") as f:
        before = f.read()
    editor = reassign_ctrl_s()
    click(editor, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
    gone(app, EDITOR)
    with open(settings, "rb") as f:
        assert f.read() == before, "Cancel changed settings.json"

    editor = reassign_ctrl_s()
    click(editor, pyatspi.ROLE_PUSH_BUTTON, "OK")
    gone(app, EDITOR)
    wait_seen(lambda: saved_setting(data, "keys") == {"play_pause": "Ctrl+S", "stop": ""},
              "the reassignment saved", lambda: saved_setting(data, "keys"))
    wait_seen(lambda: playback_menu_accelerators(frame) == {"Play/Pause": "Ctrl+S", "Stop": ""},
              "the menu showing Ctrl+S on Play/Pause", lambda: playback_menu_accelerators(frame))


def run_main(root, peers, notes, other_id):
    data = os.path.join(root, "data")
    write_data(data, peers, {"keys": {"stop": "RawCtrl+X", "cut_station": ""},
                             "record": {"dir": os.path.join(root, "recordings")}})
    holder = Holder(["ctrl+alt+shift+p"])
    app = None
    try:
        assert holder.said == ["held ctrl+alt+shift+p"], holder.said
        app, frame, mark = start_program(program_env(root, peers, data), notes)
        try:
            notes.wait("Hotkey taken: Ctrl+Alt+Shift+P", mark)
            bench.focus_window("Other")
            check_hotkeys(app, frame, peers, notes, other_id, data)
        finally:
            holder.stop()
        taken = [t for t in notes.since(mark) if t.startswith("Hotkey taken")]
        assert taken == ["Hotkey taken: Ctrl+Alt+Shift+P"], taken
        check_capture_and_global_editor(app, peers, notes)
        check_keyboard_editor(app, frame, data)

        # A signal to end the program ends the editor and the capture dialog on top of it.
        capture(app, open_from_file_menu(app, "g"), "Play/Pause")
        started = time.monotonic()
        assert end_program(app) == 0, "status %s" % app.proc.returncode
        assert time.monotonic() - started < 5, "SIGTERM took %.1f s" % (time.monotonic() - started)
    finally:
        holder.stop()
        if app is not None:
            end_program(app, quiet=True)


def run_settings(root, peers, notes, hotkeys, expect_said):
    """A start with the hotkeys of the settings: what it says, and the program left running."""
    data = os.path.join(root, "data")
    write_data(data, peers, {"hotkeys": hotkeys})
    app, frame, mark = start_program(program_env(root, peers, data), notes)
    if expect_said:
        notes.wait(expect_said, mark)
    notes.quiet(notes.mark(), 1.5)
    taken = [t for t in notes.since(mark) if t.startswith("Hotkey taken")]
    assert taken == ([expect_said] if expect_said else []), taken
    return app


def main():
    root = tempfile.mkdtemp(prefix="sm-hotkeys-")
    peers = other = None
    notes = Notes()
    try:
        peers = tone_peers.Peers(root, {"/low.mp3": LOW, "/high.mp3": HIGH})
        other = bench.App([GUITEST])
        other.send("frame Other")
        other.expect("ready Other")
        other_id = bench.focus_window("Other")
        run_main(root, peers, notes, other_id)

        # Two rows on Play/Pause's chord: the higher one is refused; a key without a code is
        # listed first. Play/Pause works.
        app = run_settings(root, peers, notes, {"stop": "Ctrl+Alt+Shift+P", "next_favorite": "Insert"},
                           "Hotkey taken: Insert, Ctrl+Alt+Shift+P")
        try:
            hotkey("ctrl+alt+shift+p")  # nothing plays: the last station starts
            bench.wait_for(lambda: peers.tone()[0] is not None, "a tone after Ctrl+Alt+Shift+P", 20)
            assert end_program(app) == 0
        finally:
            end_program(app, quiet=True)

        # Every hotkey cleared: nothing said, and another program can take every default chord.
        app = run_settings(root, peers, notes, {row: "" for row in (
            "play_pause", "stop", "volume_up", "volume_down", "next_favorite", "previous_favorite",
            "announce_now_playing", "toggle_window", "toggle_eq", "record", "seek_back", "seek_forward",
            "go_live")}, None)
        try:
            holder = Holder(DEFAULTS)
            holder.stop()
            assert holder.said == ["held " + c for c in DEFAULTS], holder.said
            assert end_program(app) == 0
        finally:
            end_program(app, quiet=True)
    finally:
        notes.log.close()
        if other is not None:
            other.close()
        if peers is not None:
            peers.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
