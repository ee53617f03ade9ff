"""No GTK, GLib or ATK warning of the CRITICAL kind from the real program while a screen reader
reads it, under Xvfb, openbox (a window manager that tells frame extents: wx shows a frame
differently with one) and AT-SPI with a PulseAudio null sink: the main window starting, Settings
opened, read over AT-SPI and closed, then the Equalizer opened and read the same way, and closed.
Each such warning is GTK or ATK finding a widget smaller than its minimum or an accessible used
after it was let go; the program's standard error must have none."""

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
from reading_once_check import wm_running, write_data  # noqa: E402

PROGRAM = sys.argv[1]


def read_all(node):
    """What a reader asks of each object: states, names, role, place, attributes, relations and
    their targets' states, text, value, actions, selection, table. The objects' places on screen
    are left out: GTK's tree view warns when asked for a cell of a list never drawn (a list on a
    notebook page not yet shown), a fault of GTK's own."""
    asks = (lambda: node.getState().getStates(), lambda: node.name, lambda: node.description,
            lambda: node.getRole(), lambda: node.getIndexInParent(), lambda: node.getAttributes(),
            lambda: node.parent and node.parent.getState().getStates(),
            lambda: node.queryText().getText(0, -1), lambda: node.queryValue().currentValue,
            lambda: node.queryAction().nActions, lambda: node.querySelection().nSelectedChildren,
            lambda: node.queryTable().nRows,
            lambda: [[r.getTarget(i).getState().getStates() for i in range(r.getNTargets())]
                     for r in node.getRelationSet()])
    for ask in asks:
        try:
            ask()
        except Exception:  # an interface the object lacks, or an object gone meanwhile
            pass


def read_window(app, keys, title):
    """Opens the window by its keys, reads every object of it, closes it with Escape."""
    bench.focus_window("Sundermere")
    bench.key(keys)
    window = reading.showing_window(app, title)
    for node in bench.walk(window):
        read_all(node)
    bench.key("Escape")
    bench.wait_for(lambda: not _showing(window), "%r closed" % title)


def _showing(window):
    try:
        states = window.getState()
        return states.contains(pyatspi.STATE_SHOWING) and not states.contains(pyatspi.STATE_DEFUNCT)
    except Exception:  # gone from the bus
        return False


def main():
    root = tempfile.mkdtemp(prefix="sm-warnings-")
    peers = None
    app = None
    wm = None
    try:
        wm = tone_peers.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bench.wait_for(wm_running, "openbox")
        peers = tone_peers.Peers(root, {})
        data = os.path.join(root, "data")
        write_data(data)
        errors = os.path.join(root, "stderr.txt")
        # The program's own process, its standard error to a file.
        app = bench.App(["/bin/sh", "-c", 'exec "$0" 2>"$1"', PROGRAM, errors], name="sundermere", ready=None,
                        env=program_env(root, peers, data))
        frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere", timeout=60)
        tree = bench.wait_find(lambda: frame, pyatspi.ROLE_TREE_TABLE, "Stations")
        bench.wait_for(lambda: focused_row(tree) == "Tone One", "Tone One focused at start")
        read_window(app, "ctrl+t", "Settings")
        read_window(app, "ctrl+e", "Equalizer")
        # Anything the last reading set off is written by the time the main window answers again.
        bench.wait_for(lambda: focused_row(tree) == "Tone One", "the main window answering")
        with open(errors, errors="replace") as f:
            warnings = [line.rstrip("\n") for line in f if "-CRITICAL" in line]
        assert not warnings, "%d warnings, the first: %s" % (len(warnings), "\n".join(warnings[:6]))
    finally:
        if app is not None:
            tone_peers.end_process(app.proc, 10)
        if peers is not None:
            peers.stop()
        tone_peers.end_process(wm)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
