"""The real program under Xvfb and AT-SPI: the frame and its "Status" line, a second copy
raising the first and ending without touching the data folder, SIGTERM closing with the settings
saved, "Not saved" spoken for a data folder that cannot be written, and the failure box without a
sound server, read by its caption."""

import contextlib
import hashlib
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "gui"))

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402

PROGRAM = sys.argv[1]

# What no run may leave on the standard error stream.
FAULTS = ("CRITICAL", "AddressSanitizer", "runtime error", "free():", "double free", "Segmentation")


def start_pulse(root):
    """A PulseAudio server with one null sink, on a socket of its own."""
    socket = os.path.join(root, "pulse", "native")
    os.makedirs(os.path.dirname(socket))
    env = dict(os.environ, PULSE_RUNTIME_PATH=os.path.join(root, "pulse", "run"),
               PULSE_STATE_PATH=os.path.join(root, "pulse", "state"), HOME=root)
    proc = subprocess.Popen(
        ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit=yes", "-n",
         "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--log-target=stderr",
         "--log-level=error", "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
         "--load=module-null-sink sink_name=shell_sink rate=48000"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = "unix:" + socket
    bench.wait_for(lambda: subprocess.run(["pactl", "--server", server, "info"], capture_output=True).returncode == 0,
                   "PulseAudio", 20)
    return proc, server


@contextlib.contextmanager
def pulse_folder(prefix):
    """A temporary folder with a PulseAudio server of its own: gives (folder, server), and stops
    the server and removes the folder after."""
    root = tempfile.mkdtemp(prefix=prefix)
    pulse = None
    try:
        pulse, server = start_pulse(root)
        yield root, server
    finally:
        if pulse is not None:
            pulse.terminate()
            pulse.wait(10)
        shutil.rmtree(root, ignore_errors=True)


def program_env(root, server, data):
    run = os.path.join(root, "run")
    os.makedirs(run, mode=0o700, exist_ok=True)
    env = dict(os.environ, SUNDERMERE_DATA=data, XDG_RUNTIME_DIR=run, PULSE_SERVER=server,
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_DATA_HOME=os.path.join(root, "share"), USERNAME="tester")
    # A first start asks the maker's site for the starter stations: a proxy that is not there
    # makes that fail at once, so nothing leaves the machine.
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                  "NO_PROXY"):
        env.pop(proxy, None)
    env["http_proxy"] = env["https_proxy"] = "http://127.0.0.1:9"
    return env


def snapshot(folder):
    """The folder as another program must leave it: its own time (a file made and removed again
    changes it) and each file's size, time and bytes."""
    out = {".": (None, os.stat(folder).st_mtime_ns, None)}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.stat(path)
        digest = None
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
        out[name] = (st.st_size, st.st_mtime_ns, digest)
    return out


def changes(before, after):
    """How two snapshots differ, one text a file: added, removed, or what changed."""
    out = []
    for name in sorted(set(before) | set(after)):
        if name not in after:
            out.append("%s removed" % name)
        elif name not in before:
            out.append("%s added (%d bytes)" % (name, after[name][0]))
        elif before[name] != after[name]:
            (size0, time0, bytes0), (size1, time1, bytes1) = before[name], after[name]
            what = []
            if size0 != size1:
                what.append("size %d -> %d" % (size0, size1))
            if time0 != time1:
                what.append("written %.3f s later" % ((time1 - time0) / 1e9))
            if bytes0 != bytes1:
                what.append("other bytes")
            out.append("%s: %s" % ("the folder itself" if name == "." else name, ", ".join(what)))
    return out


def message_line(frame, prefix):
    """The message line's text when it starts with prefix."""
    for label in bench.find_all(frame, pyatspi.ROLE_LABEL):
        try:
            if label.name.startswith(prefix):
                return label.name
        except Exception:
            continue
    return None


def ended(proc, what, timeout):
    """The status of a program sent SIGTERM; one still running after `timeout` is killed, and fails."""
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)
        raise bench.BenchError("%s: SIGTERM did not end the program" % what)


def stop(app, what):
    app.proc.send_signal(signal.SIGTERM)
    status = ended(app.proc, what, 5)
    assert status == 0, "%s: status %s after SIGTERM" % (what, status)


def start_without_sound_server(root, tag):
    """The program pointed at a sound server that is not there, with a data and runtime folder
    of its own named by `tag`: its start fails."""
    env = program_env(root, "unix:" + os.path.join(root, "no-such-socket"), os.path.join(root, "data-" + tag))
    env["XDG_RUNTIME_DIR"] = os.path.join(root, "run-" + tag)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return bench.App([PROGRAM], ready=None, env=env)


def wait_failure_box(app, timeout=bench.DEFAULT_TIMEOUT):
    """The text of the failed start's box ("Failed: ..."), once it shows."""
    def failure_box():
        for node in bench.walk(app.accessible()):
            try:
                if node.name.startswith("Failed: "):
                    return node
            except Exception:
                continue
        return None
    return bench.wait_for(failure_box, "the box 'Failed: ...'", timeout)


def check_window_raise_and_close(root, server):
    data = os.path.join(root, "data")
    # A first start (no library.json) without the daily update check, whose note of the time
    # would be written into settings.json 10 s after the start, whenever the second copy runs.
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"check_updates": False}, f)
    env = program_env(root, server, data)
    app = bench.App([PROGRAM], ready=None, env=env)
    other = None
    try:
        frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        status = bench.wait_find(lambda: frame, pyatspi.ROLE_TEXT, "Status")
        text = status.queryText()
        assert text.getText(0, -1) == "Stopped", "status line: %r" % text.getText(0, -1)
        # The first copy has settled once its one piece of start work, the starter list, has
        # ended: fetched, it would have been saved as library.json; offline, its failure shows.
        bench.wait_for(lambda: message_line(frame, "Starter stations could not be fetched: "),
                       "the first start's starter list to fail offline")

        # Another window takes the focus; a second start brings ours back and ends.
        other = Gtk.Window(title="Other window")
        other.set_default_size(200, 100)
        other.show_all()
        bench.wait_for(lambda: other.get_window() is not None and other.get_window().is_viewable(),
                       "the other window on screen")
        bench.focus_window("Other window")
        before = snapshot(data)
        began = time.monotonic()
        second = subprocess.run([PROGRAM], env=env, capture_output=True, timeout=60)
        took = time.monotonic() - began
        assert second.returncode == 0, "second copy: status %s" % second.returncode
        # A second copy that stayed would run on; the bound is far from a loaded machine's start.
        assert took < 30.0, "second copy took %.2f s" % took

        def focused():
            out = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], capture_output=True, text=True)
            return out.stdout.strip() == "Sundermere"
        bench.wait_for(focused, "the first copy's frame to hold the focus")
        after = snapshot(data)
        assert after == before, "the second copy changed the data folder: %s" % "; ".join(changes(before, after))
        assert len(bench.find_all(app.accessible(), pyatspi.ROLE_FRAME, "Sundermere")) == 1
        # A close leaves the settings it ran with behind when the data folder has none.
        os.remove(os.path.join(data, "settings.json"))
    finally:
        if other is not None:
            other.destroy()
        if app.proc.poll() is None:
            stop(app, "first window")
    settings = os.path.join(data, "settings.json")
    assert os.path.isfile(settings), "settings.json not written at exit"
    with open(settings) as f:
        assert json.load(f).get("check_updates") is False, "settings.json not the ones the program ran with"


def check_not_saved(root, server):
    blocker = os.path.join(root, "blocker")
    with open(blocker, "w") as f:
        f.write("a file where the data folder's parent should be")
    env = program_env(root, server, os.path.join(blocker, "data"))
    log = bench.EventLog("object:state-changed:showing")
    app = bench.App([PROGRAM], ready=None, env=env)
    try:
        bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")

        def spoken():
            return [e["name"] for e in log.events if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION]
        try:
            # (An offline first start also says that the starter list could not be fetched.)
            bench.wait_for(lambda: spoken().count("Not saved") == 1, "'Not saved' spoken once")
        except bench.BenchError as e:
            raise bench.BenchError("%s; events seen: %r" % (e, log.events))
        bench.pump(1.0)
        assert spoken().count("Not saved") == 1, spoken()
        stop(app, "unwritable data folder")
    finally:
        log.close()
        if app.proc.poll() is None:
            app.proc.kill()


def check_no_sound_server(root):
    app = start_without_sound_server(root, "no-sound")
    try:
        label = wait_failure_box(app)
        # A reader reads the box by its caption, not by its kind ("Information").
        box = label
        while box.parent is not None and box.parent.getRole() != pyatspi.ROLE_APPLICATION:
            box = box.parent
        assert box.name == "Sundermere", "the failure box is read as %r" % box.name
        bench.focus_window("Sundermere")
        bench.key("Return")
        app.proc.wait(10)
    finally:
        if app.proc.poll() is None:
            app.proc.kill()
            raise bench.BenchError("the program did not end after OK on the failure box")


def main():
    with pulse_folder("sm-shell-") as (root, server):
        check_window_raise_and_close(root, server)
        check_not_saved(root, server)
        check_no_sound_server(root)


if __name__ == "__main__":
    bench.run(main)
