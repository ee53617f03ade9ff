"""No GTK, GLib or ATK warning of the CRITICAL kind from the real program while a screen reader
reads it, under Xvfb, openbox (a window manager that tells frame extents: wx shows a frame
differently with one) and AT-SPI with a PulseAudio null sink: the main window starting, Settings
opened, read over AT-SPI and closed, then the Equalizer opened and read the same way, and closed,
then the station filter typed from matches to none and back. Each such warning is GTK or ATK
finding a widget smaller than its minimum, an accessible used after it was let go, or a tree
asked to scroll to a row a refill took away; the program's standard error must have none (nor a
fault the sanitizers report)."""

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
# What the program's standard error must not hold: GTK's, GLib's and ATK's criticals, and the
# sanitizers' reports.
FAULTS = ("-CRITICAL", "Sanitizer", "runtime error")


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


def message_line(frame):
    """The filter's text on the message line: the label that begins with "Filter: ", else ""."""
    for label in bench.find_all(frame, role=pyatspi.ROLE_LABEL):
        try:
            if label.name.startswith("Filter: "):
                return label.name
        except Exception:  # a label gone meanwhile
            continue
    return ""


def tree_rows(tree):
    return [bench.row_text(cell) for cell in bench.find_all(tree, role=pyatspi.ROLE_TABLE_CELL)
            if bench.row_text(cell)]


def burst(*keys):
    bench.xdotool("key", "--clearmodifiers", "--delay", "0", *keys)


def filter_to_none_and_back(frame, tree):
    """Types a filter that matches both stations, then letters that match none, takes them back
    and empties the box with Escape: each step refills the tree without the rows it showed."""
    box = bench.wait_find(lambda: frame, pyatspi.ROLE_TEXT, "Filter")
    bench.focus_window("Sundermere")
    box.queryComponent().grabFocus()
    bench.wait_for(lambda: box.getState().contains(pyatspi.STATE_FOCUSED), "the filter box focused")
    # The last letter that matches and the first that does not in one burst: both refills come
    # before the loop's idle turn, as when a listener types on quickly.
    steps = ((lambda: bench.type_text("on"), "Filter: on - 2 matching stations", True),
             (lambda: burst("e", "z", "z", "z"), "Filter: onezzz - No matching stations", False),
             (lambda: burst(*["BackSpace"] * 3), "Filter: one - 2 matching stations", True))
    for press, said, rows in steps:
        press()
        bench.wait_for(lambda: message_line(frame) == said and bool(tree_rows(tree)) == rows, repr(said))
    bench.key("Escape")
    bench.wait_for(lambda: not message_line(frame) and "Tone Two" in tree_rows(tree), "the whole list back")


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
        stopped = None
        try:
            filter_to_none_and_back(frame, tree)
            bench.pump(1)  # the loop's idle turn after the last refill
        except Exception as e:  # the program's own fault, when it has one, says more
            stopped = e
        with open(errors, errors="replace") as f:
            warnings = [line.rstrip("\n") for line in f if any(w in line for w in FAULTS)]
        assert not warnings, "%d warnings, the first: %s" % (len(warnings), "\n".join(warnings[:6]))
        if stopped is not None:
            raise stopped
    finally:
        if app is not None:
            tone_peers.end_process(app.proc, 10)
        if peers is not None:
            peers.stop()
        tone_peers.end_process(wm)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
