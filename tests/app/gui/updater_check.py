"""The self-updater on the program under Xvfb, openbox and AT-SPI, against the loopback code
host (tests/support/code_host_stub) serving a release v0.2.71: a tarball whose program logs
its arguments and environment, signed at test time with minisign (key A; key B is another
maker's). The program is a copy of updater_app in a folder of the check's own, so the update
replaces it there.

- Started plainly while another window is active: the focus stays there. Then Check for
  Updates, with the release changed between checks: key B's signature gives "Security Error",
  a missing signature answers 404 (the tarball never asked), a release without ".minisig" says
  no asset matches, v0.2.70 is up to date; each time nothing is unpacked or run, the program
  folder stays byte for byte and the cache keeps nothing of the refused file.
- Started with HARNWICK_RELAUNCHED empty while another window is active, as the install script
  starts it after a refused install: the frame becomes the active window, the install script's
  marker goes once the window has shown, and a box says, where a screen reader reads it, that
  this folder's file system cannot replace the program in one step and where the verified
  release is kept. Check for Updates then shows "Update to v0.2.71" with the notes as plain
  text; Yes downloads, verifies and hands over; the program ends with status 0 although its
  close hangs; the script then installs the tarball's files with their modes (the swap done by
  the old program itself) and the new program logs HARNWICK_RELAUNCHED=1."""

import hashlib
import json
import os
import platform
import shutil
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import pyatspi  # noqa: E402

import atspi_bench as bench  # noqa: E402
import tone_peers  # noqa: E402

APP, STUB = sys.argv[1], sys.argv[2]
TARBALL = "Sundermere-linux-%s.tar.gz" % platform.machine()
LATEST = os.path.join("repos", "Dunmarrow", "Sundermere", "releases", "latest")
NOTES = "## Fixes\n\n- The *tray* icon [returns](https://example.invalid/1).\n- `Ctrl+P` plays.\n\n<!-- hidden -->"
PLAIN_NOTES = "Fixes\n\n- The tray icon returns.\n- Ctrl+P plays."
EXIT_DELAY_MS = 3000


def run(argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Release:
    """Keys, the tarball and its signatures, and what the code host serves."""

    def __init__(self, root):
        self.root = root
        self.served = os.path.join(root, "served")
        os.makedirs(os.path.join(self.served, os.path.dirname(LATEST)))
        os.makedirs(os.path.join(self.served, "dl"))
        keys = os.path.join(root, "keys")
        os.makedirs(keys)
        self.keys = {}
        for name in ("a", "b"):
            pub, sec = os.path.join(keys, name + ".pub"), os.path.join(keys, name + ".key")
            run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
            with open(pub) as f:
                self.keys[name] = (f.read().splitlines()[1], sec)
        files = os.path.join(root, "release")
        os.makedirs(os.path.join(files, "data"))
        self.relaunch_log = os.path.join(root, "relaunched.log")
        with open(os.path.join(files, "sundermere"), "w") as f:
            # As every release does at the top of main, it first says that it runs.
            f.write("#!/bin/sh\nrm -f \"$HARNWICK_STARTED\"\n{ printf 'args=%%s\\n' \"$#\"; printf 'HARNWICK_RELAUNCHED=%%s\\n' "
                    "\"${HARNWICK_RELAUNCHED-unset}\"; } > '%s.part' && mv '%s.part' '%s'\n"
                    % (self.relaunch_log, self.relaunch_log, self.relaunch_log))
        os.chmod(os.path.join(files, "sundermere"), 0o750)
        with open(os.path.join(files, "data", "readme.txt"), "w") as f:
            f.write("new data\n")
        os.chmod(os.path.join(files, "data", "readme.txt"), 0o604)
        self.files = files
        self.tarball = os.path.join(self.served, "dl", TARBALL)
        run(["tar", "-czf", self.tarball, "-C", files, "."])

    def sign(self, key):
        sig = self.tarball + ".minisig"
        run(["minisign", "-S", "-s", self.keys[key][1], "-m", self.tarball, "-x", sig])

    def unsign(self):
        os.remove(self.tarball + ".minisig")

    def publish(self, base, tag, with_signature_asset=True):
        assets = [{"name": TARBALL, "browser_download_url": base + "/dl/" + TARBALL}]
        if with_signature_asset:
            assets.append({"name": TARBALL + ".minisig", "browser_download_url": base + "/dl/" + TARBALL + ".minisig"})
        with open(os.path.join(self.served, LATEST), "w") as f:
            json.dump({"tag_name": tag, "body": NOTES, "assets": assets}, f)


class Stub:
    def __init__(self, root, served):
        self.log = os.path.join(root, "requests.log")
        self.proc = tone_peers.spawn_with_input([STUB, served, self.log])
        self.base = self.proc.stdout.readline().strip()
        self.ca = self.proc.stdout.readline().strip()
        assert self.base.startswith("https://"), "the code host stub did not start"

    def requested(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def stop(self):
        self.proc.stdin.close()
        tone_peers.end_process(self.proc)


def snapshot(folder):
    """Every file under the folder with its mode and a digest of its bytes."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            digest = ""
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            out[os.path.relpath(path, folder)] = (stat.S_IMODE(st.st_mode), digest)
    return out


class Run:
    """One start of the program from its own folder."""

    def __init__(self, root, pulse_env, stub, key, relaunched=False, extra=(), started=None):
        self.folder = os.path.join(root, "app")
        self.program = os.path.join(self.folder, "sundermere")
        if not os.path.exists(self.program):
            os.makedirs(self.folder)
            shutil.copy2(APP, self.program)
        data = os.path.join(root, "data")
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"check_updates": False}, f)  # only the checks the test asks for
        self.cache = os.path.join(root, "cache")
        run_dir = os.path.join(root, "run")
        os.makedirs(run_dir, mode=0o700, exist_ok=True)
        env = dict(os.environ, SUNDERMERE_DATA=data, XDG_RUNTIME_DIR=run_dir, XDG_CACHE_HOME=self.cache,
                   XDG_CONFIG_HOME=os.path.join(root, "config"), USERNAME="updater")
        env.update(pulse_env)
        for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(proxy, None)
        env["no_proxy"] = "127.0.0.1,localhost"
        env.pop("HARNWICK_RELAUNCHED", None)
        if relaunched:
            env["HARNWICK_RELAUNCHED"] = ""
        env.pop("HARNWICK_STARTED", None)
        if started:
            env["HARNWICK_STARTED"] = started
        argv = [self.program, "--api-root", stub.base, "--ca", stub.ca, "--key", key, *extra]
        self.app = bench.App(argv, name="sundermere", ready=None, env=env)

    def frame_id(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sundermere$"],
                             capture_output=True, text=True)
        ids = out.stdout.split()
        return ids[0] if ids else None

    def check_for_updates(self):
        bench.key("alt+h")
        bench.wait_for(lambda: bench.find_all(self.app.accessible(), pyatspi.ROLE_MENU_ITEM, "Check for Updates"),
                       "the Help menu")
        bench.key("u")

    def box(self, caption):
        """The message box with that caption, and its text."""
        def find():
            try:  # windows come and go while the tree is walked
                for node in bench.find_all(self.app.accessible(), None, caption):
                    if node.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
                        return node
            except Exception:
                pass
            return None
        box = bench.wait_for(find, "a box captioned %r" % caption)
        texts = [n.name for n in bench.find_all(box, pyatspi.ROLE_LABEL) if n.name]
        return box, texts

    def box_open(self, caption):
        try:
            return bool(bench.find_all(self.app.accessible(), None, caption))
        except Exception:
            return True

    def close(self):
        if self.app.proc.poll() is None:
            tone_peers.end_process(self.app.proc)


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True)
    return out.stdout.strip()


def other_window(root):
    """Another client's window, made active."""
    proc = tone_peers.spawn(["xmessage", "-name", "other", "-title", "Other Window", "another window"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wid = bench.wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Other Window$"],
                                                capture_output=True, text=True).stdout.split(), "the other window")[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], capture_output=True)
    bench.wait_for(lambda: active_window() == wid, "the other window active")
    return proc, wid


def check_refusals(root, pulse_env, release, stub):
    """Focus stays elsewhere without the marker; every refused update leaves everything as it was."""
    other, other_id = other_window(root)
    release.sign("b")
    release.publish(stub.base, "v0.2.71")
    r = Run(root, pulse_env, stub, release.keys["a"][0])
    try:
        frame = bench.wait_for(r.frame_id, "the main window on screen")
        bench.pump(1.0)
        assert active_window() == other_id, "the plain start took the focus"
        tone_peers.end_process(other)
        subprocess.run(["xdotool", "windowactivate", "--sync", frame], capture_output=True)
        bench.wait_for(lambda: active_window() == frame, "the main window active")
        before = snapshot(r.folder)

        cases = [
            ("key B", lambda: None, "Security Error",
             "Security verification failed. The update might have been tampered with: Signature verification failed: "),
            ("signature 404", release.unsign, "Error", "The update server returned HTTP error 404."),
            ("no signature asset", lambda: release.publish(stub.base, "v0.2.71", with_signature_asset=False), "Error",
             "Update is available but no matching download asset or signature was found."),
            ("up to date", lambda: release.publish(stub.base, "v0.2.70"), "Info",
             "No updates available. Latest version: v0.2.70"),
        ]
        for what, arrange, caption, text in cases:
            arrange()
            offered = what in ("key B", "signature 404")
            r.check_for_updates()
            if offered:
                bench.wait_find(r.app.accessible, pyatspi.ROLE_DIALOG, "Update to v0.2.71")
                bench.key("alt+y")
            box, texts = r.box(caption)
            assert any(t.startswith(text) for t in texts), "%s: the box reads %r" % (what, texts)
            bench.key("Return")
            bench.wait_for(lambda: not r.box_open(caption), "%s: the box closed" % what)
            assert snapshot(r.folder) == before, "%s: the program folder changed" % what
            update = os.path.join(r.cache, "sundermere", "update")
            left = sorted(os.listdir(update)) if os.path.isdir(update) else []
            assert left == [], "%s: the cache holds %r" % (what, left)
            assert not os.path.exists(release.relaunch_log), "%s: a script ran" % what
        tarball_path = "/dl/" + TARBALL
        assert stub.requested().count(tarball_path) == 1, "the tarball asked %r" % stub.requested()
    finally:
        r.close()


def check_install(root, pulse_env, release, stub):
    """The marker brings the frame forward and the refusal is said; an accepted update replaces
    the program."""
    other, other_id = other_window(root)
    release.sign("a")
    release.publish(stub.base, "v0.2.71")
    # As the install script leaves it where the folder's file system cannot swap: its note, and
    # the marker that it waits on.
    update = os.path.join(root, "cache", "sundermere", "update")
    os.makedirs(update, mode=0o700)
    open(os.path.join(update, "install-refused"), "w").close()
    os.makedirs(root, exist_ok=True)
    started = os.path.join(root, "started")
    open(started, "w").close()
    r = Run(root, pulse_env, stub, release.keys["a"][0], relaunched=True,
            extra=("--exit-delay-ms", str(EXIT_DELAY_MS), "--block-close"), started=started)
    try:
        frame = bench.wait_for(r.frame_id, "the main window on screen")
        bench.wait_for(lambda: not os.path.exists(started), "the install marker gone once the window shows")
        box, texts = r.box("Error")
        said = ("The update was not installed: the file system of %s cannot replace the program in one step.\n\n"
                "The verified new release is kept at %s. Unpack it into that folder by hand."
                % (r.folder, os.path.join(update, TARBALL)))
        labels = [n for n in bench.find_all(box, pyatspi.ROLE_LABEL) if n.name == said]
        assert labels, "the refusal box reads %r" % texts
        # A label that another control adopts is not read out with the box.
        assert not labels[0].getRelationSet(), "the refusal's text is tied to another control"
        bench.key("Return")
        bench.wait_for(lambda: not r.box_open("Error"), "the refusal box closed")
        assert not os.path.exists(os.path.join(update, "install-refused")), "the refusal note stays"
        bench.wait_for(lambda: active_window() == frame, "the relaunched frame active")
        tone_peers.end_process(other)

        r.check_for_updates()
        dialog = bench.wait_find(r.app.accessible, pyatspi.ROLE_DIALOG, "Update to v0.2.71")
        for relation in dialog.getRelationSet():
            assert relation.getRelationType() != pyatspi.RELATION_LABELLED_BY, "the offer is labelled by another"
        notes = bench.wait_for(lambda: [n for n in bench.find_all(dialog) if n.getState().contains(pyatspi.STATE_FOCUSED)
                                        and n.getRole() == pyatspi.ROLE_TEXT], "the focus on the notes")[0]
        text = notes.queryText().getText(0, -1)
        assert text == PLAIN_NOTES, "the notes read %r" % text
        assert bench.find_all(dialog, pyatspi.ROLE_LABEL, "A new version of Sundermere is available. Here's what's new:")
        folder_mode = stat.S_IMODE(os.stat(r.folder).st_mode)
        started = time.monotonic()
        bench.key("alt+y")
        status = r.app.proc.wait(20)
        assert status == 0, "the program ended with %s" % status
        assert time.monotonic() - started < 15, "the program took %.1f s to end" % (time.monotonic() - started)

        bench.wait_for(lambda: os.path.exists(release.relaunch_log), "the relaunched program's log")
        with open(release.relaunch_log) as f:
            log = f.read().splitlines()
        assert log == ["args=0", "HARNWICK_RELAUNCHED=1"], "the new program logged %r" % log
        # The script lets the staging, the release and the old folder go once the new program
        # has started, and ends.
        bench.wait_for(lambda: not os.listdir(update), "nothing left in the cache")
        beside = lambda: [n for n in os.listdir(os.path.dirname(r.folder)) if n.startswith(".app.")]
        bench.wait_for(lambda: not beside(), "nothing left beside the program folder")
        got, want = snapshot(r.folder), snapshot(release.files)
        assert got == want, "the program folder holds %r, the tarball %r" % (got, want)
        assert stat.S_IMODE(os.stat(r.folder).st_mode) == folder_mode, "the program folder's mode changed"
        assert not os.path.exists(os.path.join(r.cache, "sundermere", "update", TARBALL)), "the tarball stays"
    finally:
        r.close()


def main():
    root = tempfile.mkdtemp(prefix="sm-updater-")
    pulse = openbox = stub = None
    try:
        pulse = tone_peers.PulseOnly(os.path.join(root, "peers"))
        # New windows are not given the focus, as a desktop that prevents focus stealing does:
        # only the relaunch marker brings the frame forward.
        rc = os.path.join(root, "openbox.xml")
        with open(rc, "w") as f:
            f.write('<?xml version="1.0"?>\n<openbox_config xmlns="http://openbox.org/3.4/rc">'
                    '<focus><focusNew>no</focusNew></focus></openbox_config>\n')
        openbox = tone_peers.spawn(["openbox", "--sm-disable", "--config-file", rc],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bench.wait_for(lambda: "window id" in subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                                              capture_output=True, text=True).stdout, "openbox")
        release = Release(root)
        stub = Stub(root, release.served)
        check_refusals(os.path.join(root, "first"), pulse.pulse_env, release, stub)
        check_install(os.path.join(root, "second"), pulse.pulse_env, release, stub)
    finally:
        if stub:
            stub.stop()
        tone_peers.end_process(openbox)
        if pulse:
            pulse.stop()
        shutil.rmtree(root, ignore_errors=True)


bench.run(main)
