"""Reports the AT-SPI focus of a program, for the station tree's GUI test: prints "tree:<name>"
for each tree table it finds, then "ready", then "focus:<name>" for every focus or
active-descendant event of the program (an unnamed part of a combo box by the box's name), and
"expanded:<name>" or "collapsed:<name>" when a row's expanded state changes, until its standard
input closes.
Run with Debian's /usr/bin/python3: focus_listener.py PROGRAM_NAME"""

import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "gui"))

import atspi_bench as bench  # noqa: E402
import pyatspi  # noqa: E402


def box_name(part):
    """The name of the combo box an unnamed entry or button is part of: a reader reads it by the box."""
    node = part.parent
    while node is not None:
        if node.getRole() == pyatspi.ROLE_COMBO_BOX:
            return node.name
        node = node.parent
    return ""


def on_event(event):
    try:
        if event.type.startswith("object:state-changed:expanded"):
            print(("expanded:" if event.detail1 == 1 else "collapsed:") + bench.row_text(event.source), flush=True)
            return
        if event.type.startswith("object:active-descendant-changed"):
            name = bench.row_text(event.any_data)
        elif event.detail1 == 1:
            name = bench.row_text(event.source) or box_name(event.source)
        else:
            return
        print("focus:" + name, flush=True)
    except Exception as e:  # the object can be gone already
        print("error:" + str(e), flush=True)


def main():
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    app = bench.App.__new__(bench.App)
    app.name = sys.argv[1]
    # Trees of earlier tests can still stand in the registry's cache while they go away, and a
    # walk that meets one misses what follows it or fails: walk again until a live tree answers.
    for _ in range(50):
        names = []
        try:
            trees = bench.find_all(app.accessible(), role=pyatspi.ROLE_TREE_TABLE)
        except Exception:  # the walk itself met an object that is gone
            trees = []
        for tree in trees:
            try:
                names.append(tree.name)
            except Exception:
                continue
        if any(names):
            break
        bench.pump(0.1)
    for name in names:
        print("tree:" + name, flush=True)
    pyatspi.Registry.registerEventListener(on_event, "object:active-descendant-changed",
                                           "object:state-changed:focused", "object:state-changed:expanded")
    print("ready", flush=True)
    while not done.is_set():
        bench.pump(0.05)


main()
