"""The session ending under whatever is open, on the real program under Xvfb and AT-SPI with a
PulseAudio null sink and an icecast2 tone: SIGTERM with the Open URL prompt (its field read
without the "&"), the Import file chooser, the station tree's context menu, the Yes/No question
before Favorites deletes a folder, and a recording running after File > Exit's recording question was declined.
Each time the program ends with status 0 within 2 s, settings.json is written and GTK, GLib and
the sanitizers write nothing to the standard error stream; ffprobe reads the recording whole."""

import json
import os
import shutil
import signal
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
from main_window_check import focused_row, program_env  # noqa: E402
from shell_check import FAULTS  # noqa: E402

PROGRAM = sys.argv[1]
HZ = 600


def write_data(data, peers, settings):
    os.makedirs(data)
    stations = [{"id": "ice:one", "name": "Tone One", "url": peers.url("/tone.mp3")},
                {"id": "ice:two", "name": "Tone Two", "url": peers.url("/tone.mp3")}]
    evening = {"name": "Evening", "stations": [stations[1]], "folders": []}
    library = {"favorites": [], "fav_folders": [evening], "recent": [],
               "collections": [{"id": "fen", "name": "Fenwarble", "stations": stations, "folders": []}]}
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump(library, f)
    if settings is not None:
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump(settings, f)


def showing(app, role, name):
    """The showing object of that role and name, or None."""
    for node in bench.find_all(app.accessible(), role, name):
        try:
            if node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        except Exception:
            continue
    return None


def wait_showing(app, role, name):
    return bench.wait_for(lambda: showing(app, role, name), "%s %r showing" % (pyatspi.Role(role), name))


def read_as(node):
    """What a reader calls the object: its name, else the names of what labels it."""
    if node.name:
        return node.name
    labels = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return " ".join(labels)


def open_url(app):
    bench.key("alt+f")
    wait_showing(app, pyatspi.ROLE_MENU_ITEM, "Open URL…")
    bench.key("o")
    dialog = wait_showing(app, pyatspi.ROLE_DIALOG, "Open URL")
    field = bench.wait_find(lambda: dialog, pyatspi.ROLE_TEXT)
    assert read_as(field) == "Stream URL", "the field is read as %r" % read_as(field)


def import_chooser(app):
    bench.key("ctrl+i")
    bench.wait_for(lambda: showing(app, None, "Import Playlist"), "the Import Playlist chooser")


def context_menu(app):
    bench.key("Menu")
    wait_showing(app, pyatspi.ROLE_MENU_ITEM, "Play")


def question(app):
    """Favorites' question before a folder goes: a question inside a dialog."""
    bench.key("ctrl+b")
    favorites = wait_showing(app, pyatspi.ROLE_DIALOG, "Favorites")
    tree = bench.wait_find(lambda: favorites, pyatspi.ROLE_TREE_TABLE, "Favorites")
    bench.focus_window("Favorites")
    bench.wait_for(lambda: focused_row(tree) == "Tone Two", "Tone Two focused in Favorites")
    bench.key("Up")
    bench.wait_for(lambda: (focused_row(tree) or "").startswith("Evening"), "the folder Evening focused")
    bench.key("Delete")
    dialog = wait_showing(app, pyatspi.ROLE_DIALOG, "Delete")
    bench.wait_find(lambda: dialog, pyatspi.ROLE_LABEL, "Delete Evening?")


def recording(app, peers, record_dir):
    """Plays Tone One, records it, and declines File > Exit's question: the program goes on."""
    spoken = bench.EventLog("object:state-changed:showing")
    try:
        def said(text):
            return any(e["name"] == text and e["detail1"] == 1 for e in spoken.events)
        bench.key("Return")
        bench.wait_for(lambda: peers.tone()[0] == HZ, "Tone One on the sink", 20)
        bench.key("ctrl+r")
        bench.wait_for(lambda: said("Recording started"), "'Recording started' spoken")
    finally:
        spoken.close()
    bench.wait_for(lambda: any(os.path.getsize(os.path.join(record_dir, f)) > 20000 for f in os.listdir(record_dir)),
                   "the recording growing")
    bench.key("alt+f")
    wait_showing(app, pyatspi.ROLE_MENU_ITEM, "Exit")
    bench.key("x")
    wait_showing(app, pyatspi.ROLE_DIALOG, "Recording in Progress")
    bench.key("Escape")
    bench.wait_for(lambda: showing(app, pyatspi.ROLE_DIALOG, "Recording in Progress") is None, "the question gone")
    bench.pump(0.5)
    assert app.proc.poll() is None, "declining Exit's question ended the program"


def run_case(root, peers, name, open_it, settings=None):
    case = os.path.join(root, name)
    data = os.path.join(case, "data")
    write_data(data, peers, settings)
    before = os.path.getmtime(os.path.join(data, "settings.json")) if settings is not None else None
    errors = os.path.join(case, "stderr")
    env = program_env(case, peers, data)
    # The program's own process (exec), its standard error stream kept for the check.
    app = bench.App(["/bin/sh", "-c", 'exec "$0" 2>"$1"', PROGRAM, errors], name="sundermere", ready=None, env=env)
    try:
        frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        tree = bench.wait_find(lambda: frame, pyatspi.ROLE_TREE_TABLE, "Stations")
        bench.focus_window("Sundermere")
        bench.wait_for(lambda: focused_row(tree) == "Tone One", "Tone One focused at start")
        open_it(app)
        began = time.monotonic()
        app.proc.send_signal(signal.SIGTERM)
        try:
            status = app.proc.wait(10)
        except subprocess.TimeoutExpired:
            raise bench.BenchError("%s: still running 10 s after SIGTERM" % name)
        took = time.monotonic() - began
    finally:
        if app.proc.poll() is None:
            app.proc.kill()
            app.proc.wait(5)
    with open(errors, errors="replace") as f:
        faults = [line.rstrip() for line in f if any(k in line for k in FAULTS)]
    assert status == 0, "%s: status %s after SIGTERM; %r" % (name, status, faults)
    assert took < 2.0, "%s: SIGTERM took %.2f s" % (name, took)
    assert not faults, "%s: %r" % (name, faults)
    settings_file = os.path.join(data, "settings.json")
    assert os.path.isfile(settings_file), "%s: settings.json not written" % name
    if before is not None:
        assert os.path.getmtime(settings_file) != before, "%s: settings.json not written" % name


def check_recording_whole(record_dir):
    """ffprobe reads every packet of the one recording to its end without an error. (A decoder may
    still warn at the first frame: a stream recorded as received starts where the listener pressed
    Record, and an MP3 frame there can lean on the bytes before it.)"""
    files = os.listdir(record_dir)
    assert len(files) == 1, "recordings: %r" % files
    path = os.path.join(record_dir, files[0])
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-show_entries",
                            "stream=nb_read_packets:format=duration", "-of", "json", path],
                           capture_output=True, text=True, timeout=30)
    assert probe.returncode == 0 and not probe.stderr.strip(), "ffprobe: %s" % probe.stderr
    facts = json.loads(probe.stdout)
    packets = int(facts["streams"][0]["nb_read_packets"])
    seconds = float(facts["format"]["duration"])
    # Some seconds of 44.1 kHz MP3, 1152 samples a frame, every one of them read.
    assert seconds > 1.0, "recorded %.2f s" % seconds
    assert abs(packets * 1152 / 44100 - seconds) < 0.5, "%d frames in %.2f s" % (packets, seconds)


def main():
    root = tempfile.mkdtemp(prefix="sm-closing-")
    peers = None
    try:
        peers = tone_peers.Peers(root, {"/tone.mp3": HZ})
        # No settings.json: the close writes it, as every close of a first start does.
        for name, open_it in (("open-url", open_url), ("import", import_chooser), ("menu", context_menu),
                              ("question", question)):
            run_case(root, peers, name, open_it)
        record_dir = os.path.join(root, "recordings")
        os.makedirs(record_dir)
        run_case(root, peers, "recording", lambda app: recording(app, peers, record_dir),
                 settings={"play_on_move": False, "recording": {"dir": record_dir}})
        check_recording_whole(record_dir)
    finally:
        if peers is not None:
            peers.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
