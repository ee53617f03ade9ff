"""Osmund under AT-SPI: announcing shows a notification-role object carrying the prepared
text; blank texts and destroyed windows say nothing; priorities queue or replace.
While a window is hidden its texts go to a stand-in speech-dispatcher (SPEECHD_ADDRESS) instead,
each text by one route, and only while a screen reader runs (its marks made by screen_reader);
no program we start holds the connection; a missing, closing or stuck server never holds up the
program."""

import os
import shutil
import sys
import tempfile

import pyatspi

import atspi_bench as bench
import screen_reader
from ssip_fake import SsipFake


def notifications(log):
    return [e["name"] for e in log.events if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION]


def open_frames(app):
    """The bench program's two frames, "Speaker" and "Other", once both are ready."""
    app.accessible()
    app.send("frame Speaker", "frame Other")
    app.expect("ready Speaker")
    app.expect("ready Other")


def check_speech_dispatcher(program, root):
    path = os.path.join(root, "speechd.sock")
    app = bench.App([program], env=dict(os.environ, SPEECHD_ADDRESS="unix_socket:" + path))
    log = bench.EventLog("object:state-changed:showing")
    ssip = listener = None
    try:
        open_frames(app)

        def answers():
            """The program answers: nothing waits for speech-dispatcher."""
            app.send("attach Other")
            app.expect("attach Other 1")

        def new_server(mode="answer"):
            """The server stops, and another of that mode takes its socket."""
            nonlocal ssip
            ssip.stop()
            ssip = SsipFake(path, mode=mode)

        def stuck(text, what):
            """A new server that keeps its answers back, holding the connection `text` opened."""
            new_server("hold")
            app.send("announce Speaker 10 " + text)
            bench.wait_for(lambda: any("CLIENT_NAME" in c for c in ssip.commands_of("")), what)

        # No screen reader runs: a server answers, but the hidden window's texts are not read
        # aloud, and nothing connects to it.
        ssip = SsipFake(path)
        app.send("hide Speaker", "announce Speaker 10 nobody listens")
        answers()
        bench.pump(2.0)  # the text's question of the desktop takes a moment
        assert ssip.connections == 0 and ssip.texts() == [], (ssip.connections, ssip.texts())

        # A reader starts, making itself known as Orca does (a keystroke listener on the
        # accessibility registry): followed at once, the next text reaches the server.
        listener = screen_reader.KeystrokeListener()
        app.send("announce Speaker 10 heard")
        ssip.wait_texts(lambda texts: "heard" in texts, "the text once a reader runs")
        assert ssip.texts() == ["heard"], ssip.texts()

        # Open, the connection is ours alone: a child started with nothing closed, as a library
        # may start one, does not hold it.
        app.send("heirs " + path)
        ours, held = (int(n) for n in app.expect("heirs ").split()[1:])
        assert ours == 1 and held == 0, "connections %d, held by the child %d" % (ours, held)

        # The reader ends: the next text is not said, and our connection closes at once.
        listener.close()
        listener = None
        app.send("announce Speaker 10 after the reader")
        bench.wait_for(lambda: ssip.open_connections() == 0, "our connection closed once the reader ended")

        # The desktop's screen-reader switch makes a reader known too.
        screen_reader.enable_screen_reader(True)
        app.send("announce Speaker 10 switched on")
        ssip.wait_texts(lambda texts: "switched on" in texts, "the text with the switch on")
        assert ssip.texts() == ["heard", "switched on"], ssip.texts()

        # No server: the text is lost, and nothing else.
        ssip.stop()
        ssip = None
        app.send("announce Speaker 10 nobody hears")
        answers()

        # A server: each text of the hidden window reaches it, in order; an urgent one cuts
        # off our own speech first.
        ssip = SsipFake(path)
        for priority, text in ((10, "one"), (50, "two"), (90, "three")):
            app.send("announce Speaker %d %s" % (priority, text))
            ssip.wait_texts(lambda texts: text in texts, "%r given" % text)
        assert ssip.spoken()[-3:] == [("message", "one"), ("message", "two"), ("important", "three")], \
            ssip.spoken()
        commands = ssip.commands_of()
        assert [c.upper() for c in commands if c.split()[0].upper() in ("CANCEL", "SPEAK")][-4:] == \
            ["SPEAK", "SPEAK", "CANCEL SELF", "SPEAK"], commands
        assert any(c.startswith("SET SELF CLIENT_NAME") and ":sundermere:" in c for c in commands), commands
        assert notifications(log) == [], notifications(log)

        # Texts waiting for their label when the window hides have not reached the reader: they
        # go to speech-dispatcher, in order; the one shown has, and goes nowhere else.
        given = len(ssip.texts())
        app.send("show Speaker")
        speaker = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Speaker")
        bench.wait_for(lambda: speaker.getState().contains(pyatspi.STATE_SHOWING), "Speaker shown")
        app.send("announce Speaker 10 a", "announce Speaker 10 b", "announce Speaker 10 c", "hide Speaker")
        ssip.wait_texts(lambda texts: "c" in texts[given:], "the waiting texts given")
        # The shown one's event travels another road than the server's texts: it may come later.
        bench.wait_for(lambda: notifications(log)[:1] == ["a"], "the shown text's notification")
        bench.pump(1.0)
        labelled, dispatched = notifications(log), ssip.texts()[given:]
        assert labelled[:1] == ["a"] and labelled + dispatched == ["a", "b", "c"], (labelled, dispatched)

        # Shown again: the label speaks, the server hears nothing, and nothing comes twice.
        log.events.clear()
        given = len(ssip.texts())
        app.send("show Speaker", "announce Speaker 10 back")
        bench.wait_for(lambda: notifications(log) == ["back"], "the label speaking again")
        bench.pump(1.0)
        assert notifications(log) == ["back"], notifications(log)
        assert ssip.texts()[given:] == [], ssip.texts()
        app.send("hide Speaker")

        # The server goes away under an open connection, and one takes its place: the next
        # text reaches the new one.
        new_server()
        app.send("announce Speaker 10 after a restart")
        ssip.wait_texts(lambda texts: texts == ["after a restart"], "the text on a new connection")

        # A server that closes every connection: the text is lost, and the next one reaches the
        # server that answers again.
        new_server("slam")
        app.send("announce Speaker 10 dropped")
        bench.wait_for(lambda: ssip.connections == 1, "the try")
        answers()
        new_server()
        app.send("announce Speaker 10 taken again")
        ssip.wait_texts(lambda texts: texts == ["taken again"], "the text after the closing server")

        # A stuck server: the window that shows still speaks, the program answers, and the
        # hidden window's texts wait, the newest 64 of them (a title drops none), until the
        # server answers.
        stuck("stuck", "the stuck connection")
        app.send(*["announce Speaker 10 w%d" % i for i in range(1, 101)])
        app.send("announce Speaker 50 title")
        app.send("announce Other 90 marker")
        bench.wait_for(lambda: notifications(log)[-1:] == ["marker"], "the shown window speaking")
        answers()
        ssip.release()
        wanted = ["stuck"] + ["w%d" % i for i in range(38, 101)] + ["title"]
        ssip.wait_texts(lambda texts: texts == wanted, "the newest 64 after the stuck one")

        # An urgent text drops what waits behind a stuck server.
        stuck("stuck again", "stuck again")
        app.send("announce Speaker 10 dropped for the urgent one", "announce Speaker 90 urgent")
        answers()
        ssip.release()
        ssip.wait_texts(lambda texts: texts == ["stuck again", "urgent"], "only the urgent one after it")

        # Stuck again at the end: the program still ends at once.
        stuck("at the end", "stuck at the end")
        status = app.close()
        assert status == 0, "the program ended with status %s" % status
    finally:
        log.close()
        app.close()
        if listener is not None:
            listener.close()
        if ssip is not None:
            ssip.stop()


def main():
    root = tempfile.mkdtemp(prefix="sm-osmund-")
    try:
        check_labels()
        check_speech_dispatcher(sys.argv[1], root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def check_labels():
    app = bench.App([sys.argv[1]])
    log = bench.EventLog("object:state-changed:showing")
    try:
        open_frames(app)

        def spoken():
            return notifications(log)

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
