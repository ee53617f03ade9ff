"""The Browse tree as a screen reader gets it: a folder never listed is expandable and
collapsed; once its listing replaces the "Loading" row, the keyboard focus (the GTK cursor,
which AT-SPI reports) is on the station that took the placeholder's row."""

import sys

import pyatspi

import atspi_bench as bench


def main():
    app = bench.App([sys.argv[1]])
    try:
        acc = app.accessible()
        app.send("browse")
        app.expect("browse ready")
        frame = bench.wait_find(lambda: acc, pyatspi.ROLE_FRAME, "Browse")
        tree = bench.wait_find(lambda: frame, pyatspi.ROLE_TREE_TABLE)
        directories = bench.wait_find(lambda: tree, pyatspi.ROLE_TABLE_CELL, "Directories")
        state = directories.getState()
        assert state.contains(pyatspi.STATE_EXPANDABLE), "Directories is not expandable"
        assert not state.contains(pyatspi.STATE_EXPANDED), "Directories is expanded before it is listed"
        bench.focus_window("Browse")

        app.send("browse-page 3")
        app.expect("browse page")
        first = bench.wait_find(lambda: tree, pyatspi.ROLE_TABLE_CELL, "Station 1")
        bench.wait_find(lambda: tree, pyatspi.ROLE_TABLE_CELL, "Station 3")
        bench.wait_for(lambda: first.getState().contains(pyatspi.STATE_FOCUSED), "focus on Station 1")
        assert not bench.find_all(tree, pyatspi.ROLE_TABLE_CELL, "Loading"), "a Loading row stayed"
        assert directories.getState().contains(pyatspi.STATE_EXPANDED), "Directories is not expanded"
    finally:
        status = app.close()
    assert status == 0, "the program ended with status %s" % status


if __name__ == "__main__":
    bench.run(main)
