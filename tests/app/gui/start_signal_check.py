"""SIGTERM in the first moments of the real program under Xvfb: sent as soon as a window of it
exists (twenty starts; the toolkit makes its first one before the start routine runs), or a tenth
of a second to a second later (ten more, over the building of the main window and the application
object and the window's showing), each start ends with status 0 and leaves no sanitizer or GTK
fault on the standard error stream and no half-written file in the data folder; sent while the
start's failure box is up (no sound server), the box ends and so does the program, with status 0.
Prints one line per start: when the window was seen, when the signal went, the status, and what
the data folder held afterwards (none or empty: the start ended before the application object;
settings.json: it closed in order)."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import atspi_bench as bench  # noqa: E402
from shell_check import program_env, start_pulse  # noqa: E402

PROGRAM = sys.argv[1]
STARTS = 20

FAULTS = ("CRITICAL", "AddressSanitizer", "runtime error", "free():", "double free", "Segmentation")


def has_window(pid):
    """Whether the process has an X window named "Sundermere" in any case, shown or not: the first
    is the toolkit's own ("sundermere"), made before the start routine runs."""
    return subprocess.run(["xdotool", "search", "--pid", str(pid), "--name", "^Sundermere$"],
                          capture_output=True).returncode == 0


def ended(proc, what, timeout=30):
    try:
        return proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)
        raise bench.BenchError("%s: SIGTERM did not end the program" % what)


def data_state(data):
    """What the data folder holds: each file whole (JSON that reads back), or the half-written ones."""
    if not os.path.isdir(data):
        return "no data folder"
    names = sorted(os.listdir(data))
    half = []
    for name in names:
        path = os.path.join(data, name)
        if name.endswith(".json"):
            try:
                with open(path) as f:
                    json.load(f)
            except (OSError, ValueError):
                half.append(name)
        elif not os.path.isdir(path):
            half.append(name)  # a temporary file left behind
    if half:
        raise bench.BenchError("half-written files in the data folder: %r of %r" % (half, names))
    return ", ".join(names) or "empty"


def sigterm_once(root, server, n, delay):
    """One start, SIGTERM `delay` seconds after a window of it exists; the row of the table."""
    data = os.path.join(root, "data%d" % n)
    env = program_env(root, server, data)
    began = time.monotonic()
    proc = subprocess.Popen([PROGRAM], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        # Polled as fast as the search runs, however the machine is loaded.
        seen = False
        while not seen and proc.poll() is None and time.monotonic() - began < 120:
            seen = has_window(proc.pid)
        if not seen:
            raise bench.BenchError("start %d: no window (status %s)" % (n, proc.poll()))
        at = time.monotonic() - began
        if delay:
            time.sleep(delay)  # a later moment of the start, not a wait for something
        proc.send_signal(signal.SIGTERM)
        status = ended(proc, "start %d" % n)
        err = proc.stderr.read()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait(5)
    faults = [line for line in err.splitlines() if any(f in line for f in FAULTS)]
    assert not faults, "start %d wrote faults: %r" % (n, faults)
    return (n, at, delay, status, data_state(data))


def check_sigterm_at_the_first_window(root, server):
    # Twenty as soon as the window is there, then ten spread over the rest of the start.
    delays = [0.0] * STARTS + [0.1 * k for k in range(1, 11)]
    rows = []
    for n, delay in enumerate(delays, 1):
        rows.append(sigterm_once(root, server, n, delay))
        print("start %2d: window after %.3f s, SIGTERM %.1f s later, status %s, data folder: %s" % rows[-1],
              flush=True)
    bad = [r for r in rows if r[3] != 0]
    assert not bad, "%d of %d starts did not end with status 0: %r" % (len(bad), len(rows), bad)


def check_sigterm_on_the_failure_box(root):
    env = program_env(root, "unix:" + os.path.join(root, "no-such-socket"), os.path.join(root, "data-failed"))
    env["XDG_RUNTIME_DIR"] = os.path.join(root, "run-failed")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    app = bench.App([PROGRAM], ready=None, env=env)
    try:
        def failure_box():
            for node in bench.walk(app.accessible()):
                try:
                    if node.name.startswith("Failed: "):
                        return node
                except Exception:
                    continue
            return None
        bench.wait_for(failure_box, "the box 'Failed: ...'", 60)
        app.proc.send_signal(signal.SIGTERM)
        status = ended(app.proc, "the failure box")
        print("failure box: status %s" % status, flush=True)
        assert status == 0, "status %s after SIGTERM on the failure box" % status
    finally:
        if app.proc.poll() is None:
            app.proc.kill()
            app.proc.wait(5)


def main():
    root = tempfile.mkdtemp(prefix="sm-signal-")
    pulse = None
    try:
        pulse, server = start_pulse(root)
        check_sigterm_at_the_first_window(root, server)
        check_sigterm_on_the_failure_box(root)
    finally:
        if pulse is not None:
            pulse.terminate()
            pulse.wait(10)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    bench.run(main)
