"""Run by station_list_gui while it shows something: finds it through AT-SPI, as a screen
reader would, in any application on the bus.
  reader_sees.py menu-item NAME   a menu item with that name is selected (or focused)
  reader_sees.py cell NAME        a table cell with that name is focused and selected
  reader_sees.py checked NAME     a check menu item with that name is checked
  reader_sees.py unchecked NAME   a check menu item with that name is not checked
Prints "sees: NAME" and exits 0, or fails after a deadline."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "gui"))

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402


def main():
    kind, name = sys.argv[1], sys.argv[2]
    if kind == "menu-item":
        role, needed = pyatspi.ROLE_MENU_ITEM, None
    elif kind in ("checked", "unchecked"):
        role, needed = pyatspi.ROLE_CHECK_MENU_ITEM, None
    else:
        role, needed = pyatspi.ROLE_TABLE_CELL, (pyatspi.STATE_FOCUSED, pyatspi.STATE_SELECTED)

    def found():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is None:
                continue
            for node in bench.find_all(app, role=role, name=name):
                states = node.getState()
                if kind in ("checked", "unchecked"):
                    if states.contains(pyatspi.STATE_CHECKED) == (kind == "checked"):
                        return True
                elif needed is None:
                    if states.contains(pyatspi.STATE_SELECTED) or states.contains(pyatspi.STATE_FOCUSED):
                        return True
                elif all(states.contains(s) for s in needed):
                    return True
        return False

    bench.wait_for(found, "%s named %r, selected" % (kind, name))
    print("sees:", name)


bench.run(main)
