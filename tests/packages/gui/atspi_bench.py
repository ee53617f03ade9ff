"""The GUI bench's Python side: drive a wx test program under Xvfb with xdotool and check
it through AT-SPI (pyatspi). Every wait has a deadline; nothing sleeps a fixed time to
"let things settle". Run with Debian's /usr/bin/python3 inside tests/packages/gui/run-in-xvfb.
"""

import os
import queue
import signal
import subprocess
import sys
import threading
import time

import pyatspi
from gi.repository import GLib

DEFAULT_TIMEOUT = 15.0
# Until a program shows in AT-SPI or says it has started: a loaded machine may take longer than
# 15 s to start a build with sanitizers. Once the program is there, finding it again takes no time.
START_TIMEOUT = 60.0


class BenchError(AssertionError):
    pass


def pump(seconds=0.0):
    """Lets AT-SPI events arrive for a while (at least one pass)."""
    ctx = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while ctx.pending():
            ctx.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_for(predicate, what, timeout=DEFAULT_TIMEOUT):
    """Pumps events until predicate() gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise BenchError("timed out waiting for " + what)
        time.sleep(0.02)


class App:
    """A program under test. With the line protocol of guitest_app.cpp it takes commands on
    standard input and answers on standard output; a program without it (the real
    application) is started with ready=None and checked through AT-SPI alone."""

    def __init__(self, argv, name=None, ready="started", env=None):
        self.name = name or os.path.basename(argv[0])
        self.lines = queue.Queue()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1, env=env)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        if ready:
            self.expect(ready, START_TIMEOUT)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, *commands):
        self.proc.stdin.write("".join(c + "\n" for c in commands))
        self.proc.stdin.flush()

    def expect(self, wanted, timeout=DEFAULT_TIMEOUT):
        """The next output line, which must start with wanted."""
        end = time.monotonic() + timeout
        while True:
            pump()
            try:
                line = self.lines.get(timeout=0.02)
            except queue.Empty:
                if time.monotonic() >= end:
                    raise BenchError("timed out waiting for output " + repr(wanted))
                continue
            if line is None:
                raise BenchError("program ended (status %s) while waiting for %r" % (self.proc.poll(), wanted))
            if not line.startswith(wanted):
                raise BenchError("expected %r, got %r" % (wanted, line))
            return line

    def close(self):
        """Asks the program to quit (closing its input), then ends it by its own id."""
        if self.proc.poll() is None:
            try:
                self.send("quit")
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        return self.proc.returncode

    def terminate(self, timeout=10):
        """Ends a program that takes no commands (the real application): SIGTERM, then a kill when
        it is still there after the timeout. Nothing happens when it has ended already. False when
        it had to be killed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
                return False
        return True

    def accessible(self, timeout=START_TIMEOUT):
        """The program's application object in the AT-SPI registry."""
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == self.name:
                    return app
            return None
        return wait_for(find, "application %s in AT-SPI" % self.name, timeout)


def walk(node, depth=0, limit=40):
    if node is None or depth > limit:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1, limit)


def row_text(cell):
    """The text of a tree-table row: the cell itself, or its first named child cell."""
    if cell is None:
        return ""
    if cell.name:
        return cell.name
    for i in range(cell.childCount):
        child = cell.getChildAtIndex(i)
        if child is not None and child.name:
            return child.name
    return ""


def find_all(root, role=None, name=None):
    out = []
    for node in walk(root):
        try:
            if (role is None or node.getRole() == role) and (name is None or node.name == name):
                out.append(node)
        except Exception:  # objects can vanish while being walked
            continue
    return out


def wait_find(root_fn, role=None, name=None, timeout=DEFAULT_TIMEOUT):
    return wait_for(lambda: (find_all(root_fn(), role, name) or [None])[0],
                    "%s named %r" % (role, name), timeout)


def xdotool(*args, timeout=DEFAULT_TIMEOUT):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=timeout).stdout


def focus_window(title, timeout=DEFAULT_TIMEOUT):
    """Gives the keyboard focus to the top-level window with that exact title."""
    out = xdotool("search", "--sync", "--onlyvisible", "--name", "^%s$" % title, timeout=timeout)
    wid = out.split()[-1]
    xdotool("windowfocus", "--sync", wid, timeout=timeout)
    return wid


def key(*keys):
    xdotool("key", "--clearmodifiers", *keys)


def type_text(text):
    xdotool("type", "--delay", "20", text)


class EventLog:
    """Records AT-SPI events of one type while it is registered."""

    def __init__(self, event_type):
        self.event_type = event_type
        self.events = []
        pyatspi.Registry.registerEventListener(self._on_event, event_type)

    def _on_event(self, event):
        try:
            self.events.append({
                "detail1": event.detail1,
                "role": event.source.getRole(),
                "name": event.source.name,
            })
        except Exception as e:  # the source can be gone already
            self.events.append({"detail1": event.detail1, "role": None, "name": None, "error": str(e)})

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, self.event_type)


def run(test_main):
    """Runs a bench script's main; a failure prints its reason and exits with status 1."""
    try:
        test_main()
    except AssertionError as e:
        print("FAILED:", e, file=sys.stderr)
        sys.exit(1)
    print("passed")
