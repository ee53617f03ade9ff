"""A dialog run by the program's modal runner: AT-SPI reports it with the dialog role (so a
reader reads it when it opens), Escape closes it and another dialog's chord ends it with that
action as its follow-up."""

import sys

import pyatspi

import atspi_bench as bench


def main():
    app = bench.App([sys.argv[1]])
    try:
        acc = app.accessible()
        app.send("frame Main")
        app.expect("ready Main")

        def open_dialog(title):
            app.send("runner " + title)
            dialog = bench.wait_find(lambda: acc, pyatspi.ROLE_DIALOG, title)
            bench.wait_find(lambda: dialog, pyatspi.ROLE_PUSH_BUTTON, "Close")
            bench.focus_window(title)

        open_dialog("Browse")
        bench.key("Escape")
        app.expect("runner none")
        open_dialog("Recently Played")
        bench.key("ctrl+f")
        app.expect("runner open_search")
    finally:
        status = app.close()
    assert status == 0, "the program ended with status %s" % status


if __name__ == "__main__":
    bench.run(main)
