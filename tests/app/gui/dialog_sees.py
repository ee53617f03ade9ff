"""Run by a GUI test while one of its dialogs is open: what a screen reader finds in the showing
dialog with that title, one line each:
  dialog:NAME            the dialog's own accessible name
  control:ROLE:NAME      each named control (role as AT-SPI names it: "push button", "text", ...)
  focus:ROLE:NAME        the control that has the keyboard focus
  caret:N                the caret offset of the focused text
  dialog_sees.py TITLE [WANTED_LINE...]
Waits until every wanted line is seen (exit 1 after a deadline), then prints every line."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "gui"))

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402


def showing_dialog(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        for d in bench.find_all(app, role=pyatspi.ROLE_DIALOG):
            try:
                if d.getState().contains(pyatspi.STATE_SHOWING) and d.name == title:
                    return d
            except Exception:  # gone while walked
                continue
    return None


def lines_of(dialog):
    out = ["dialog:" + dialog.name]
    for node in bench.walk(dialog):
        try:
            role, name, states = node.getRoleName(), node.name, node.getState()
            if node is not dialog and name:
                out.append("control:%s:%s" % (role, name))
            if states.contains(pyatspi.STATE_FOCUSED) and role != "table cell":
                out.append("focus:%s:%s" % (role, name))
                if role == "text":
                    out.append("caret:%d" % node.queryText().caretOffset)
        except Exception:
            continue
    return out


def main():
    title, wanted = sys.argv[1], sys.argv[2:]
    seen = []

    def found():
        dialog = showing_dialog(title)
        if dialog is None:
            return False
        seen[:] = lines_of(dialog)
        return all(w in seen for w in wanted)

    try:
        bench.wait_for(found, "%s in the dialog %r" % (wanted, title))
    finally:
        for line in seen:
            print(line)


if __name__ == "__main__":
    bench.run(main)
