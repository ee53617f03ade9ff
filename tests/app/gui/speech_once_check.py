"""What a screen reader hears of a station change, a title and a failure, on the real program
under Xvfb and AT-SPI with a PulseAudio null sink and an icecast2 tone: the station and the
title each once among the notifications, in order, while the frame keeps the name "Sundermere"
with no name-change event though its title text follows them; Favorites and Browse read by
their own titles just after a notification; and a station that fails shown as failed on the
status line, not as playing with the time of the station before."""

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
from main_window_check import FocusLog, focused_row, program_env, wait_seen  # noqa: E402

PROGRAM = sys.argv[1]
HZ = 800
TITLE = "Some Artist - Some Song"

# Every directory off: Browse lists only what the program holds, and nothing reaches a network.
DIRECTORIES = ["rb", "tunein", "iheart", "icecast", "shoutcast", "internet-radio", "iprd", "radionet",
               "live365", "orb", "smdir", "recommended"]


def write_data(data, peers):
    tone = {"id": "ice:tone", "name": "Tone One", "url": peers.url("/tone.mp3")}
    dead = {"id": "dead:air", "name": "Dead Air", "url": "http://127.0.0.1:9/dead"}
    library = {"favorites": [tone], "fav_folders": [], "recent": [],
               "collections": [{"id": "fen", "name": "Fenwarble", "stations": [tone, dead], "folders": []}]}
    os.makedirs(data)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump(library, f)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"play_on_move": False, "play_last_at_startup": False, "disabled_sources": DIRECTORIES}, f)


def focus_frame():
    """The main window holds the keyboard again (its title follows the station)."""
    out = bench.xdotool("search", "--sync", "--onlyvisible", "--name", "^Sundermere( - .*)?$")
    bench.xdotool("windowfocus", "--sync", out.split()[-1])


def window_title():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sundermere", "getwindowname"],
                         capture_output=True, text=True)
    return out.stdout.strip()


def labelled_by(node):
    """The names of the objects that label the node for a reader."""
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def check_read_by_title(app, chord, title, last_said):
    focus_frame()
    bench.key(chord)
    dialog = wait_showing(app, pyatspi.ROLE_DIALOG, title)
    assert dialog.name == title, "%s is named %r" % (title, dialog.name)
    assert labelled_by(dialog) == [], "%s is labelled by %r (the last text said was %r)" % (
        title, labelled_by(dialog), last_said)
    bench.focus_window(title)
    bench.key("Escape")
    bench.wait_for(lambda: showing(app, pyatspi.ROLE_DIALOG, title) is None, "%s closed" % title)


def check(app, peers):
    frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
    tree = bench.wait_find(lambda: frame, pyatspi.ROLE_TREE_TABLE, "Stations")
    status = bench.wait_find(lambda: frame, pyatspi.ROLE_TEXT, "Status")
    focus_frame()
    bench.wait_for(lambda: focused_row(tree) == "Tone One", "Tone One focused at start")

    spoken = bench.EventLog("object:state-changed:showing")
    renamed = bench.EventLog("object:property-change:accessible-name")
    try:
        def notifications():
            return [e["name"] for e in spoken.events if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION]

        bench.key("Return")
        bench.wait_for(lambda: peers.tone()[0] == HZ, "Tone One on the sink", 20)
        wait_seen(lambda: "Tone One" in notifications(), "'Tone One' spoken", notifications)
        assert "<return>1</return>" in (peers.set_title("/tone.mp3", TITLE) or "")
        wait_seen(lambda: TITLE in notifications(), "the title spoken", notifications, 20)
        wait_seen(lambda: window_title() == "Sundermere - Tone One - " + TITLE, "the window title", window_title)
        # A second utterance came up to two seconds after the first; wait past that.
        bench.wait_for(lambda: "played" in status.queryText().getText(0, -1), "the time played on the status line")
        bench.pump(3.0)
        heard = notifications()
        assert heard == ["Tone One", TITLE], "notifications: %r" % heard
        frame_renamed = [e for e in renamed.events if e["role"] == pyatspi.ROLE_FRAME]
        assert frame_renamed == [], "name changes on the frame: %r" % frame_renamed
        assert frame.name == "Sundermere", frame.name
        assert window_title() == "Sundermere - Tone One - " + TITLE, "window title %r" % window_title()
    finally:
        spoken.close()
        renamed.close()

    # The last notification's label is the one a new dialog was labelled by.
    check_read_by_title(app, "ctrl+b", "Favorites", TITLE)
    check_read_by_title(app, "ctrl+g", "Browse", TITLE)

    spoken = bench.EventLog("object:state-changed:showing")
    log = FocusLog()
    try:
        def failures():
            return [e["name"] for e in spoken.events
                    if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION and e["name"].startswith("Failed: ")]
        focus_frame()
        mark = log.mark()
        bench.key("Down")
        wait_seen(lambda: "Dead Air" in log.since(mark), "Dead Air focused", lambda: log.since(mark))
        bench.key("Return")
        failed = wait_seen(lambda: failures(), "the failure spoken", failures, 30)[0]
        # The playing status of the station before came back within a second or two.
        bench.pump(3.0)
        line = status.queryText().getText(0, -1)
        assert line == failed, "status line %r after %r" % (line, failed)
    finally:
        spoken.close()
        log.close()


def main():
    root = tempfile.mkdtemp(prefix="sm-speech-once-")
    peers = None
    app = None
    try:
        peers = tone_peers.Peers(root, {"/tone.mp3": HZ})
        data = os.path.join(root, "data")
        write_data(data, peers)
        app = bench.App([PROGRAM], ready=None, env=program_env(root, peers, data))
        check(app, peers)
    finally:
        if app is not None:
            tone_peers.end_process(app.proc, 10)
        if peers is not None:
            peers.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
