"""Run by a GUI test while its dialogs are open: what a screen reader finds of each showing
window with the given title in the given program, through AT-SPI.
  dialog_reader.py TITLE PROGRAM
Prints, for each such window:
  window <role> | labelled-by: <names of the LABELLED_BY targets, joined by ",">
  focus <role>: <name>          the focused object
  control <role>: <name>        each text box, table, combo box, check box and button
  row <text>                    each table cell with a name
and exits 0, or fails when no such window shows before the deadline."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "gui"))

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402

CONTROLS = {pyatspi.ROLE_TEXT, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_COMBO_BOX,
            pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON}


def main():
    title, program = sys.argv[1], sys.argv[2]

    def windows():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None or app.name != program:
                continue
            found = []
            for j in range(app.childCount):
                w = app.getChildAtIndex(j)
                try:
                    if w is not None and w.name == title and w.getState().contains(pyatspi.STATE_SHOWING):
                        found.append(w)
                except Exception:
                    continue
            return found or None
        return None

    for w in bench.wait_for(windows, "a window %r showing in %s" % (title, program)):
        labelled = []
        for relation in w.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                labelled += [relation.getTarget(i).name for i in range(relation.getNTargets())]
        print("window %s | labelled-by: %s" % (w.getRoleName(), ",".join(labelled)))
        for node in bench.walk(w):
            try:
                role, states = node.getRole(), node.getState()
                if states.contains(pyatspi.STATE_FOCUSED):
                    print("focus %s: %s" % (node.getRoleName(), node.name))
                if role in CONTROLS:
                    print("control %s: %s" % (node.getRoleName(), node.name))
                if role == pyatspi.ROLE_TABLE_CELL and node.name:
                    print("row %s" % node.name)
            except Exception:  # objects can vanish while being walked
                continue
    sys.stdout.flush()


bench.run(main)
