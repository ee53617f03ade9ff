"""What the program says while its main window is hidden, on the real program under Xvfb, openbox
and AT-SPI, with PulseAudio's null sink, icecast2 tone mounts, trayer as the tray host, a frame
of the bench program as the other program, and a stand-in speech-dispatcher (SPEECHD_ADDRESS).

- Hidden while no screen reader runs: nothing reaches speech-dispatcher, nothing connects to it.
- A reader known to run (the session's screen-reader switch on), hidden by Ctrl+Alt+Shift+Y, and
  again closed to the tray with Alt+F4: "Sundermere hidden", then a new song title, Now Playing,
  Next Favorite and Play/Pause twice are each spoken once through speech-dispatcher, and none
  of them through a notification of the window, then or when it is shown again.
- Shown again (by the hotkey, by a click on the icon): the notifications speak, and
  speech-dispatcher hears nothing.
- Ctrl+Alt+Shift+Y from the program's own focused window, 15 times: "Sundermere hidden" is
  said once each time, through speech-dispatcher; the table of the tries is printed.
- Hidden from its own focused window, Next Favorite names the station it plays, in each of
  SM_HIDDEN_EPISODES hide episodes (4 unless set); the table of the episodes is printed.
- The reader stops: a hidden window's text is not said, and the connection closes.

  hidden_speech_check.py PROGRAM GUITEST_APP"""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402
import screen_reader  # noqa: E402
from main_window_check import Notes, focused_window, hotkey, showing, wait_seen  # noqa: E402
from ssip_fake import SsipFake  # noqa: E402
from tray_check import active_title, main_window_id, program_env, tone_desktop  # noqa: E402

PROGRAM, GUITEST = sys.argv[1], sys.argv[2]
LOW, HIGH = 500, 900
HIDDEN = "Sundermere hidden"
TRIES = 15
EPISODES = int(os.environ.get("SM_HIDDEN_EPISODES", "4"))


class Heard:
    """Both routes from one point on: the notifications and what speech-dispatcher was given."""

    def __init__(self, notes, ssip):
        self.notes, self.ssip = notes, ssip
        self.notes_mark, self.ssip_mark = notes.mark(), len(ssip.texts())

    def notified(self):
        return self.notes.since(self.notes_mark)

    def dispatched(self):
        return self.ssip.texts()[self.ssip_mark:]

    def both(self):
        return {"notifications": self.notified(), "speech-dispatcher": self.dispatched()}

    def wait_dispatched(self, wanted, what):
        return wait_seen(lambda: [t for t in self.dispatched() if wanted(t)], what, self.both, 30)

    def wait_notified(self, wanted, what):
        return wait_seen(lambda: [t for t in self.notified() if wanted(t)], what, self.both, 30)


def write_data(data, peers):
    low = {"id": "ice:low", "name": "Low Fav", "url": peers.url("/low.mp3")}
    high = {"id": "ice:high", "name": "High Fav", "url": peers.url("/high.mp3")}
    os.makedirs(data)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump({"favorites": [low, high], "fav_folders": [], "recent": [],
                   "collections": [{"id": "fen", "name": "Fenwarble", "stations": [low, high], "folders": []}]}, f)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"close_to_tray": True, "play_on_move": False, "play_last_at_startup": False}, f)


def activate(wid):
    bench.xdotool("windowactivate", "--sync", wid)
    bench.wait_for(lambda: focused_window() == wid, "window %s focused" % wid)


def focus_own_window(wid):
    """The window focused, asked again every few seconds: a window manager on a busy machine may
    let one request pass, and a wait for the active window to change never ends when it already
    is the active one."""
    end = time.monotonic() + 60
    while True:
        try:
            bench.xdotool("windowactivate", wid)
            bench.wait_for(lambda: focused_window() == wid, "window %s focused" % wid, 5)
            return
        except (bench.BenchError, subprocess.SubprocessError):
            if time.monotonic() > end:
                raise


def main_active():
    return active_title().startswith("Sundermere") and main_window_id() is not None


def count(texts, text):
    return sum(1 for t in texts if t == text)


def title_and_now_playing(peers, title, mount, wait, route):
    """A new title on the mount, then Now Playing by its hotkey; each awaited by `wait` (a
    Heard's), `route` naming the way it should come."""
    assert "<return>1</return>" in (peers.set_title(mount, title) or "")
    wait(lambda t: t == title, "the new title " + route)
    hotkey("ctrl+alt+shift+n")
    wait(lambda t: t != title and title in t, "Now Playing " + route)


def pause_and_resume(wait, route):
    """Play/Pause twice, "Paused" and then "Resumed" awaited as in title_and_now_playing."""
    for said in ("Paused", "Resumed"):
        hotkey("ctrl+alt+shift+p")
        wait(lambda t, said=said: t == said, "%s %s" % (said, route))


def hidden_round(peers, notes, ssip, title, mount, next_hz, next_name):
    """With the window hidden: a title, Now Playing, Next Favorite, Play/Pause twice. Each is
    given to speech-dispatcher once, in that order, and no notification shows."""
    heard = Heard(notes, ssip)
    title_and_now_playing(peers, title, mount, heard.wait_dispatched, "through speech-dispatcher")
    hotkey("ctrl+alt+shift+Right")
    bench.wait_for(lambda: peers.tone()[0] == next_hz, "%d Hz after Next Favorite" % next_hz, 20)
    heard.wait_dispatched(lambda t: next_name in t, "the next station through speech-dispatcher")
    pause_and_resume(heard.wait_dispatched, "through speech-dispatcher")
    bench.wait_for(lambda: peers.tone()[0] == next_hz, "%d Hz again after Resumed" % next_hz, 20)
    bench.pump(1.5)  # a text said twice came within this
    said = heard.dispatched()
    now_playing = [t for t in said if t != title and title in t]
    station = [t for t in said if next_name in t]
    for what, texts in (("the title", [t for t in said if t == title]), ("Now Playing", now_playing),
                        ("the station", station), ("Paused", [t for t in said if t == "Paused"]),
                        ("Resumed", [t for t in said if t == "Resumed"])):
        assert len(texts) == 1, "%s given %d times: %r" % (what, len(texts), heard.both())
    order = [said.index(title), said.index(now_playing[0]), said.index(station[0]), said.index("Paused"),
             said.index("Resumed")]
    assert order == sorted(order), "out of order: %r" % said
    assert heard.notified() == [], "notifications while hidden: %r" % heard.both()
    # None cuts in: each waits its turn beside the reader's own words.
    priorities = {priority for priority, _ in ssip.spoken()[heard.ssip_mark:]}
    assert priorities == {"message"}, "priorities %r" % ssip.spoken()[heard.ssip_mark:]
    return said


def shown_round(peers, notes, ssip, title, mount, earlier):
    """With the window shown: a title, Now Playing and Play/Pause twice each speak once as a
    notification, speech-dispatcher hears nothing, and nothing said while hidden comes again."""
    heard = Heard(notes, ssip)
    title_and_now_playing(peers, title, mount, heard.wait_notified, "as a notification")
    pause_and_resume(heard.wait_notified, "as a notification")
    bench.pump(1.5)
    notified = heard.notified()
    for text in (title, "Paused", "Resumed"):
        assert count(notified, text) == 1, "%r notified %d times: %r" % (text, count(notified, text), heard.both())
    assert heard.dispatched() == [], "speech-dispatcher heard %r with the window shown" % heard.dispatched()
    again = [t for t in notified if t in earlier and t not in ("Paused", "Resumed")]
    assert again == [], "said again when shown: %r" % again


def hide_from_own_window(frame, notes, ssip, sundermere):
    """Ctrl+Alt+Shift+Y with the main window focused, TRIES times; each try shows the window
    again with the hotkey. Gives (notifications, speech-dispatcher) counts of the hide text."""
    table = []
    for _ in range(TRIES):
        # Shown again and active is not always focused yet on a busy machine: asked for it then.
        if focused_window() != sundermere:
            focus_own_window(sundermere)
        heard = Heard(notes, ssip)
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: not showing(frame) and main_window_id() is None, "the window hidden")
        # Said at once, or not at all: the next try counts what comes later.
        try:
            bench.wait_for(lambda: HIDDEN in heard.dispatched() or HIDDEN in heard.notified(), "the hide said", 10)
        except bench.BenchError:
            pass
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: showing(frame) and main_active(), "the window shown and active again")
        bench.pump(1.0)
        table.append((count(heard.notified(), HIDDEN), count(heard.dispatched(), HIDDEN)))
    print("try  notifications  speech-dispatcher")
    for i, (notified, dispatched) in enumerate(table, 1):
        print("%3d  %13d  %17d" % (i, notified, dispatched))
    assert all(row == (0, 1) for row in table), "the hide not said once through speech-dispatcher: %r" % table


def next_favorite_episodes(frame, ssip, sundermere, peers):
    """EPISODES times from the program's own focused window: hidden by the hotkey, Next Favorite,
    shown again. Each time the station's tone comes, and its name goes to speech-dispatcher once."""
    table = []
    for _ in range(EPISODES):
        if focused_window() != sundermere:
            focus_own_window(sundermere)
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: not showing(frame) and main_window_id() is None, "the window hidden")
        mark = len(ssip.texts())
        hz, name = (HIGH, "High Fav") if peers.tone()[0] == LOW else (LOW, "Low Fav")
        hotkey("ctrl+alt+shift+Right")
        bench.wait_for(lambda: peers.tone()[0] == hz, "%d Hz after Next Favorite" % hz, 20)
        named = lambda: [t for t in ssip.texts()[mark:] if name in t]  # noqa: E731
        try:
            bench.wait_for(named, name + " through speech-dispatcher", 10)
        except bench.BenchError:
            pass
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: showing(frame) and main_active(), "the window shown and active again")
        table.append((name, len(named())))
    print("episode  station   named")
    for i, (name, times) in enumerate(table, 1):
        print("%7d  %-8s  %5d" % (i, name, times))
    assert all(times == 1 for _, times in table), "a station not named once while hidden: %r" % table


def check_hidden_speech(root, peers, desktop, notes, ssip):
    data = os.path.join(root, "data")
    write_data(data, peers)
    env = program_env(root, peers, desktop, data, "tester")
    env["SPEECHD_ADDRESS"] = ssip.address
    app = bench.App([PROGRAM], ready=None, env=env)
    try:
        frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        sundermere = bench.wait_for(main_window_id, "the main window on screen")
        bench.wait_for(desktop.icon_spot, "the icon in trayer")
        other_id = bench.xdotool("search", "--onlyvisible", "--name", "^Other$").split()[-1]
        activate(other_id)

        # Shown but not focused: a notification speaks, speech-dispatcher hears nothing.
        heard = Heard(notes, ssip)
        hotkey("ctrl+alt+shift+Right")
        bench.wait_for(lambda: peers.tone()[0] == LOW, "Low Fav's tone", 20)
        heard.wait_notified(lambda t: "Low Fav" in t, "the station as a notification")
        assert heard.dispatched() == [], heard.both()

        # Hidden while no screen reader runs: nothing is read aloud, though speech-dispatcher
        # answers, and nothing connects to it.
        heard = Heard(notes, ssip)
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: not showing(frame), "the window hidden by the hotkey")
        hotkey("ctrl+alt+shift+n")
        bench.pump(2.0)  # each text's question of the desktop takes a moment
        assert ssip.connections == 0 and heard.both() == {"notifications": [], "speech-dispatcher": []}, \
            (ssip.connections, heard.both())
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: showing(frame) and main_active(), "the window shown by the hotkey")
        activate(other_id)

        # From here on a screen reader runs, as the session's screen-reader switch says.
        screen_reader.enable_screen_reader(True)

        # Hidden by the hotkey while the other program has the focus.
        heard = Heard(notes, ssip)
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: not showing(frame), "the window hidden by the hotkey")
        heard.wait_dispatched(lambda t: t == HIDDEN, "the hide through speech-dispatcher")
        earlier = hidden_round(peers, notes, ssip, "First Artist - Hidden Song", "/low.mp3", HIGH, "High Fav")
        assert heard.notified() == [], heard.both()

        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: showing(frame) and main_active(), "the window shown by the hotkey")
        shown_round(peers, notes, ssip, "Second Artist - Shown Song", "/high.mp3", earlier + [HIDDEN])

        # Closed to the tray: said as the hotkey's hide is.
        heard = Heard(notes, ssip)
        bench.key("alt+F4")
        bench.wait_for(lambda: main_window_id() is None, "the window closed to the tray")
        assert app.proc.poll() is None, "Alt+F4 ended the program"
        heard.wait_dispatched(lambda t: t == HIDDEN, "the close to the tray through speech-dispatcher")
        earlier = hidden_round(peers, notes, ssip, "Third Artist - Tray Song", "/high.mp3", LOW, "Low Fav")
        assert heard.notified() == [], heard.both()
        assert count(heard.dispatched(), HIDDEN) == 1, heard.both()

        desktop.click_icon(1)
        bench.wait_for(lambda: showing(frame) and main_active(), "the window back from the icon")
        shown_round(peers, notes, ssip, "Fourth Artist - Back Song", "/low.mp3", earlier)

        hide_from_own_window(frame, notes, ssip, main_window_id())
        next_favorite_episodes(frame, ssip, main_window_id(), peers)

        # The reader stops: the hidden window's text is not read aloud, and nothing of ours
        # stays connected.
        screen_reader.enable_screen_reader(False)
        heard = Heard(notes, ssip)
        hotkey("ctrl+alt+shift+y")
        bench.wait_for(lambda: not showing(frame), "the window hidden by the hotkey")
        hotkey("ctrl+alt+shift+n")
        bench.wait_for(lambda: ssip.open_connections() == 0, "the connection closed with the reader gone")
        bench.pump(2.0)
        assert heard.both() == {"notifications": [], "speech-dispatcher": []}, heard.both()
        assert app.terminate(), "the program did not end on SIGTERM"
        assert app.proc.returncode == 0, "status %s" % app.proc.returncode
    finally:
        app.terminate()


def main():
    with tone_desktop("sm-hidden-speech-", {"/low.mp3": LOW, "/high.mp3": HIGH}) as (root, peers, desktop):
        notes = Notes()
        other = ssip = None
        try:
            desktop.start_trayer()
            ssip = SsipFake(os.path.join(root, "speechd.sock"))
            other = bench.App([GUITEST])
            other.send("frame Other")
            other.expect("ready Other")
            check_hidden_speech(root, peers, desktop, notes, ssip)
        finally:
            notes.log.close()
            if other is not None:
                other.close()
            if ssip is not None:
                ssip.stop()


if __name__ == "__main__":
    bench.run(main)
