"""Osmund under AT-SPI: announcing shows a notification-role object carrying the prepared
text; blank texts and destroyed windows say nothing; priorities queue or replace."""

import sys

import pyatspi

import atspi_bench as bench


def main():
    app = bench.App([sys.argv[1]])
    log = bench.EventLog("object:state-changed:showing")
    try:
        app.accessible()
        app.send("frame Speaker", "frame Other")
        app.expect("ready Speaker")
        app.expect("ready Other")

        def spoken():
            return [e["name"] for e in log.events
                    if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION]

        def wait_spoken(texts, what):
            try:
                bench.wait_for(lambda: spoken() == texts, "%s: %r" % (what, texts))
            except bench.BenchError as e:
                raise bench.BenchError("%s; events seen: %r" % (e, log.events))

        def wait_quiet(what):
            """Until the last text shown has been hidden again: nothing shows or waits any more."""
            def quiet():
                shown = [e for e in log.events if e["role"] == pyatspi.ROLE_NOTIFICATION]
                return bool(shown) and shown[-1]["detail1"] == 0
            bench.wait_for(quiet, "quiet after " + what)

        # Attaching twice gives one set of labels.
        app.send("attach Other", "attach Other")
        app.expect("attach Other 1")
        app.expect("attach Other 1")
        other = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Other")
        labels = bench.find_all(other, pyatspi.ROLE_NOTIFICATION)
        assert len(labels) == 2, "notification labels under Other: %d" % len(labels)

        # A dialog's own hidden label can speak too (its notification labels sit beside it).
        app.send("label Other", "attach Other.label")
        app.expect("label Other 1")
        app.expect("attach Other.label 1")
        app.send(r"announce Other.label 90 Shortcut\tCtrl+P")
        wait_spoken(["Shortcut Ctrl+P"], "from a label")
        wait_quiet("a label")
        log.events.clear()

        # An all-blank text says nothing and leaves the window unattached.
        app.send(r"announce Speaker 10  \t \a \r\n ", "attached Speaker")
        app.expect("attached Speaker 0")
        # The prepared text is what the reader gets; the first event is this one.
        app.send(r"announce Speaker 10 one\ttwo\r\nthree", "attached Speaker")
        app.expect("attached Speaker 1")
        wait_spoken(["one two three"], "first text")
        app.send(r"announce Speaker 90   left \a right  ")
        wait_spoken(["one two three", "left right"], "control character removed")
        app.send("announce Speaker 90 " + "a" * 600)
        wait_spoken(["one two three", "left right", "a" * 512], "cut to 512")
        wait_quiet("cut to 512")
        log.events.clear()

        # Ordinary texts wait their turn, in order.
        app.send("announce Speaker 10 first", "announce Speaker 10 second", "announce Speaker 10 third")
        wait_spoken(["first", "second", "third"], "queued in order")
        wait_quiet("queued in order")
        log.events.clear()
        # An urgent text drops what waits and shows at once.
        app.send("announce Speaker 10 alpha", "announce Speaker 10 beta", "announce Speaker 90 urgent")
        wait_spoken(["alpha", "urgent"], "urgent replaces")
        wait_quiet("urgent replaces")
        assert spoken() == ["alpha", "urgent"], spoken()
        log.events.clear()
        # A title (50) drops what waits but lets the shown text finish.
        app.send("announce Speaker 10 x1", "announce Speaker 10 x2", "announce Speaker 50 x3")
        wait_spoken(["x1", "x3"], "title replaces the waiting text")
        wait_quiet("title replaces")
        assert spoken() == ["x1", "x3"], spoken()
        log.events.clear()

        # A text said just before its window hides is not said again when the window comes
        # back at once; the marker comes after the window is shown again.
        app.send("announce Speaker 90 hidden", "hide Speaker", "show Speaker", "announce Other 90 marker")
        bench.wait_for(lambda: "marker" in spoken(), "the marker after showing again")
        wait_quiet("hidden and shown again")
        assert spoken() == ["hidden", "marker"], spoken()
        # The window that came back still speaks.
        log.events.clear()
        app.send("announce Speaker 90 back")
        wait_spoken(["back"], "after showing again")
        wait_quiet("after showing again")
        log.events.clear()

        # Labels destroyed under an attached window are made again.
        app.send("clear Other", "announce Other 90 still here")
        app.expect("cleared Other")
        wait_spoken(["still here"], "after the children were destroyed")
        wait_quiet("children destroyed")
        log.events.clear()

        # A destroyed window leaves the registry; announcing on it afterwards does nothing.
        app.send("destroy Speaker")
        app.expect("destroyed Speaker")
        app.send("attached Speaker")
        app.expect("attached Speaker 0")
        app.send("announce Speaker 90 after", "announce Other 90 marker")
        # Commands run in order: a text from the dead window would have come before the marker.
        wait_spoken(["marker"], "marker from the live window")
        wait_quiet("marker")
        assert spoken() == ["marker"], spoken()
        app.send("attached Speaker")
        app.expect("attached Speaker 0")
    finally:
        log.close()
        status = app.close()
    assert status == 0, "the program ended with status %s" % status


if __name__ == "__main__":
    bench.run(main)
