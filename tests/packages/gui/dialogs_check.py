"""Brindle's confirmation and text prompt with real keys: Escape says No, Enter says Yes;
the prompt trims, and blank text or Cancel give nothing. Names and roles as AT-SPI reads them;
the question is read with the dialog (its description), and no label of either window is taken
as the name of a button it does not name."""

import sys

import pyatspi

import atspi_bench as bench
import reading


def main():
    app = bench.App([sys.argv[1]])
    try:
        acc = app.accessible()
        app.send("frame Main")
        app.expect("ready Main")

        def open_confirm():
            app.send("confirm Question|Delete the folder Jazz?")
            dialog = bench.wait_find(lambda: acc, pyatspi.ROLE_DIALOG, "Question")
            bench.wait_find(lambda: dialog, pyatspi.ROLE_LABEL, "Delete the folder Jazz?")
            yes = bench.wait_find(lambda: dialog, pyatspi.ROLE_PUSH_BUTTON, "Yes")
            bench.wait_find(lambda: dialog, pyatspi.ROLE_PUSH_BUTTON, "No")
            assert yes.getState().contains(pyatspi.STATE_IS_DEFAULT), "Yes is not the default button"
            bench.focus_window("Question")
            reading.settle(dialog)
            reading.check_window(dialog, says=["Delete the folder Jazz?"])
            spoken = reading.spoken_on_open(dialog)
            assert spoken.count("Delete the folder Jazz?") == 1, "the question is read %r" % spoken

        open_confirm()
        bench.key("Escape")
        app.expect("confirm no")
        open_confirm()
        bench.key("Return")
        app.expect("confirm yes")

        def prompt(typed, final_key, expected):
            app.send("prompt Folder name|Name of the new folder:")
            dialog = bench.wait_find(lambda: acc, pyatspi.ROLE_DIALOG, "Folder name")
            bench.wait_find(lambda: dialog, pyatspi.ROLE_LABEL, "Name of the new folder:")
            bench.focus_window("Folder name")
            reading.settle(dialog)
            reading.check_window(dialog)
            if typed:
                bench.type_text(typed)
                text = bench.wait_find(lambda: dialog, pyatspi.ROLE_TEXT)
                bench.wait_for(lambda: text.queryText().getText(0, -1) == typed, "typed text")
            bench.key(final_key)
            app.expect("prompt " + expected)

        prompt("  Jazz  ", "Return", "Jazz")
        prompt("   ", "Return", "none")
        prompt("Rock", "Escape", "none")
    finally:
        status = app.close()
    assert status == 0, "the program ended with status %s" % status


if __name__ == "__main__":
    bench.run(main)
