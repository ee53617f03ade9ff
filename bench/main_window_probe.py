"""The AT-SPI side of the benches that drive the real program (bench/real_program.hpp):
launches the program and reports when its frame is shown, and presses keys in it.
Talks on standard input and output, one line each:
  launch            -> "shown <seconds from launch to the frame's showing state>"
  enter             -> "key <CLOCK_MONOTONIC seconds when the key has gone out>"
  press KEYS        -> the same for any xdotool key name, such as ctrl+s
  stop              -> "stopped <exit status>" (SIGTERM to the program, by its id)
The program's path is the first argument; it runs with this process's environment.
Run with Debian's /usr/bin/python3 on a display with an accessibility bus."""

import os
import signal
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM = sys.argv[1]
NAME = os.path.basename(PROGRAM)


def pump():
    ctx = GLib.MainContext.default()
    while ctx.pending():
        ctx.iteration(False)


def wait_for(predicate, what, timeout=30.0):
    end = time.monotonic() + timeout
    while True:
        pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise SystemExit("probe: timed out waiting for " + what)
        time.sleep(0.002)


class Shown:
    def __init__(self):
        self.at = None
        pyatspi.Registry.registerEventListener(self.on_event, "object:state-changed:showing")

    def on_event(self, event):
        if self.at is not None or event.detail1 != 1:
            return
        now = time.monotonic()
        try:
            source = event.source
            if source.getRole() != pyatspi.ROLE_FRAME or source.name != "Sundermere":
                return
            if source.getApplication().name != NAME:
                return
        except Exception:
            return
        self.at = now


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=30).stdout


def main():
    shown = Shown()
    proc = None
    window = None
    print("ready", flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == "launch":
            shown.at = None
            window = None
            t0 = time.monotonic()
            proc = subprocess.Popen([PROGRAM], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            # The showing event can go out before the program's bridge knows of listeners:
            # poll the frame's state as well, whichever comes first.
            def seen():
                if shown.at is None and frame_showing():
                    shown.at = time.monotonic()
                return shown.at is not None or proc.poll() is not None
            wait_for(seen, "the frame to show")
            if shown.at is None:
                raise SystemExit("probe: the program ended with status %s" % proc.returncode)
            print("shown %.6f" % (shown.at - t0), flush=True)
        elif command == "enter" or command.startswith("press "):
            keys = "Return" if command == "enter" else command[len("press "):]
            # The title names the station once one plays: the window is found once a launch.
            if window is None:
                window = xdotool("search", "--sync", "--onlyvisible", "--name", "^Sundermere$").split()[-1]
            xdotool("windowfocus", "--sync", window)
            # The tree takes the focus when the frame becomes active; wait for it.
            def tree_focused():
                desktop = pyatspi.Registry.getDesktop(0)
                for i in range(desktop.childCount):
                    app = desktop.getChildAtIndex(i)
                    if app is None or app.name != NAME:
                        continue
                    return any_focused_tree(app)
                return False
            wait_for(tree_focused, "the station tree to hold the focus")
            # xdotool's own start (10-20 ms on a loaded machine) comes before the key goes
            # out; with no delay between press and release the key left just before it ended.
            xdotool("key", "--delay", "0", keys)
            print("key %.6f" % time.monotonic(), flush=True)
        elif command == "stop":
            status = None
            if proc is not None:
                proc.send_signal(signal.SIGTERM)
                try:
                    status = proc.wait(15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    status = proc.wait(5)
                proc = None
            print("stopped %s" % status, flush=True)
        elif command == "quit":
            break
    if proc is not None and proc.poll() is None:
        proc.kill()
        proc.wait(5)


def frame_showing():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.name != NAME:
                continue
            for j in range(app.childCount):
                frame = app.getChildAtIndex(j)
                if (frame.getRole() == pyatspi.ROLE_FRAME and frame.name == "Sundermere"
                        and frame.getState().contains(pyatspi.STATE_SHOWING)):
                    return True
        except Exception:
            continue
    return False


def any_focused_tree(node, depth=0):
    try:
        if node.getRole() == pyatspi.ROLE_TREE_TABLE:
            return node.getState().contains(pyatspi.STATE_FOCUSED)
        if depth > 12:
            return False
        for i in range(node.childCount):
            if any_focused_tree(node.getChildAtIndex(i), depth + 1):
                return True
    except Exception:
        return False
    return False


main()
