"""Run by a GUI test while one of its dialogs is open: the rows of the tree table with that name
in the showing dialog with that title, as a screen reader reads them, one line each:
  <two spaces per level><row text>[ +][ *]
"+" marks an open row, "*" the selected one. Rows inside a closed row are not shown, as a
reader does not meet them.
  tree_sees.py TITLE TREE_NAME [WANTED_LINE...]
Waits until every wanted line shows (exit 1 after a deadline), then prints every row."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "gui"))

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402

from dialog_sees import showing_dialog  # noqa: E402


def tree_named(dialog, name):
    for node in bench.find_all(dialog, role=pyatspi.ROLE_TREE_TABLE, name=name):
        return node
    return None


def rows_of(tree):
    """Every row's first cell in order, with its level from the NODE_CHILD_OF relation."""
    table = tree.queryTable()
    cells = [table.getAccessibleAt(r, 0) for r in range(table.nRows)]
    parent_of = {}
    for cell in cells:
        for relation in cell.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_NODE_CHILD_OF and relation.getNTargets() > 0:
                target = relation.getTarget(0)
                if target is not None and target.getRole() == pyatspi.ROLE_TABLE_CELL:
                    parent_of[cell.getIndexInParent()] = target.getIndexInParent()
    lines = []
    depth_of = {}
    for cell in cells:
        index = cell.getIndexInParent()
        parent = parent_of.get(index)
        depth = depth_of.get(parent, -1) + 1 if parent is not None else 0
        depth_of[index] = depth
        states = cell.getState()
        line = "  " * depth + bench.row_text(cell)
        if states.contains(pyatspi.STATE_EXPANDED):
            line += " +"
        if states.contains(pyatspi.STATE_SELECTED):
            line += " *"
        lines.append(line)
    return lines


def main():
    title, name, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    seen = []

    def found():
        dialog = showing_dialog(title)
        if dialog is None:
            return False
        tree = tree_named(dialog, name)
        if tree is None:
            return False
        try:
            seen[:] = rows_of(tree)
        except Exception:  # rows replaced while read: read again
            return False
        return all(w in seen for w in wanted)

    try:
        bench.wait_for(found, "%s in the tree %r of %r" % (wanted, name, title))
    finally:
        for line in seen:
            print(line)


if __name__ == "__main__":
    bench.run(main)
