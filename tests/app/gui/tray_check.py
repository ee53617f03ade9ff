"""The tray icon, the help pages and About on the real program under Xvfb, openbox and AT-SPI,
with PulseAudio's null sink, an icecast2 tone mount, trayer as the XEmbed tray host, and a
logging xdg-open stub first on PATH (it ends with the status written in a file).

- No tray host: F1 writes the guide into the private folder and the stub logs it; About reads
  its three lines and opens the licence page, quietly when the stub fails; Escape closes it;
  Alt+F4 ends the program with status 0 and settings.json written, "close_to_tray" on or not.
- trayer running, "close_to_tray" on: "Exit" from the icon's menu while recording asks the Exit
  question; Alt+F4 hides the window while the station plays on; a click on the icon brings it
  back with the focus; SIGTERM ends the hidden program with status 0.
- trayer killed after the start: Alt+F4 ends the program with status 0.
- trayer started 10 s after the program: the icon docks, and again when trayer is restarted;
  what a screen reader reads of it (the accessible the icon offers the host that embeds it)
  is an icon named "Sundermere - " and the playing station; Alt+F4 then hides the window."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "packages", "gui"))
sys.path.insert(0, HERE)

import pyatspi  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

import atspi_bench as bench  # noqa: E402
import tone_peers  # noqa: E402

PROGRAM = sys.argv[1]
SOURCE = os.path.join(HERE, "..", "..", "..", "data", "help")
HZ = 700


class Desktop:
    """openbox, the xdg-open stub, and trayer on demand."""

    def __init__(self, root):
        self.root = root
        self.trayer = None
        self.openbox = tone_peers.spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        bench.wait_for(lambda: self._wm_running(), "openbox")
        stub_dir = os.path.join(root, "stub")
        os.makedirs(stub_dir)
        self.log = os.path.join(stub_dir, "log")
        self.status = os.path.join(stub_dir, "status")
        with open(os.path.join(stub_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\nexit \"$(cat '%s' 2>/dev/null || echo 0)\"\n"
                    % (self.log, self.status))
        os.chmod(os.path.join(stub_dir, "xdg-open"), 0o755)
        self.stub_dir = stub_dir

    @staticmethod
    def _wm_running():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
        return out.returncode == 0 and "window id" in out.stdout

    def stub_fails(self, fails):
        with open(self.status, "w") as f:
            f.write("1" if fails else "0")

    def logged(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def start_trayer(self):
        self.trayer = tone_peers.spawn(
            ["trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
             "--SetDockType", "true", "--SetPartialStrut", "false", "--transparent", "false"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        bench.wait_for(lambda: self.tray_window(), "trayer's window")

    def tray_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "trayer"],
                             capture_output=True, text=True)
        ids = out.stdout.split()
        return ids[0] if ids else None

    def icon_spot(self):
        """The middle of the icon, once trayer shows one (it grows to hold it)."""
        wid = self.tray_window()
        if not wid:
            return None
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True)
        geo = dict(line.split("=", 1) for line in out.stdout.split() if "=" in line)
        width, height = int(geo.get("WIDTH", 0)), int(geo.get("HEIGHT", 0))
        if width < 8:
            return None
        return int(geo["X"]) + min(width, height) // 2, int(geo["Y"]) + height // 2

    def click_icon(self, button):
        spot = bench.wait_for(self.icon_spot, "the icon in trayer")
        bench.xdotool("mousemove", str(spot[0]), str(spot[1]), "sleep", "0.1", "click", str(button))

    def stop_trayer(self):
        if self.trayer is not None:
            tone_peers.end_process(self.trayer)
            self.trayer = None

    def stop(self):
        self.stop_trayer()
        tone_peers.end_process(self.openbox)


def a11y_bus():
    """The accessibility bus, where screen readers read the program's accessible objects."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                              GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, -1, None)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(reply.unpack()[0], flags, None, None)


def embedded_accessible(pid):
    """The (bus name, path) of the accessible that the program's tray icon offers the host that
    embeds it (the plug window's _XEMBED_AT_SPI_PATH); None while it offers none."""
    out = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True)
    for wid in out.stdout.split():
        prop = subprocess.run(["xprop", "-id", wid, "-notype", "_XEMBED_AT_SPI_PATH"], capture_output=True,
                              text=True).stdout
        if "=" not in prop:
            continue
        text = bytes(int(x, 16) for x in prop.split("=", 1)[1].split(",")).decode()
        name, path = text.split(":/", 1)
        return name, "/" + path
    return None


def accessible_tree(bus, name, path, depth=0):
    """(role, name) of the accessible and of everything under it, as a screen reader reads them."""
    def call(interface, method, args=None):
        return bus.call_sync(name, path, interface, method, args, None, Gio.DBusCallFlags.NONE, -1,
                             None).unpack()

    def prop(key):
        return call("org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", key)))[0]

    found = [(call("org.a11y.atspi.Accessible", "GetRoleName")[0], prop("Name"))]
    if depth < 5:
        for i in range(prop("ChildCount")):
            child = call("org.a11y.atspi.Accessible", "GetChildAtIndex", GLib.Variant("(i)", (i,)))[0]
            found += accessible_tree(bus, child[0], child[1], depth + 1)
    return found


def icon_read_as(bus, pid):
    where = embedded_accessible(pid)
    return accessible_tree(bus, *where) if where else []


@contextlib.contextmanager
def tone_desktop(prefix, mounts):
    """A temporary folder, icecast2 with these tone mounts and PulseAudio's null sink, and
    openbox with the xdg-open stub: gives (folder, peers, desktop), all stopped and removed after."""
    root = tempfile.mkdtemp(prefix=prefix)
    peers = desktop = None
    try:
        peers = tone_peers.Peers(root, mounts)
        desktop = Desktop(root)
        yield root, peers, desktop
    finally:
        if desktop is not None:
            desktop.stop()
        if peers is not None:
            peers.stop()
        shutil.rmtree(root, ignore_errors=True)


def station(peers):
    return {"id": "ice:tone", "name": "Tone & Co", "url": peers.url("/tone.mp3")}


def write_data(data, peers, root, playing):
    os.makedirs(data)
    tone = station(peers)
    with open(os.path.join(data, "library.json"), "w") as f:
        json.dump({"favorites": [tone], "fav_folders": [], "recent": [], "collections": []}, f)
    settings = {"close_to_tray": True, "play_last_at_startup": playing, "last_station": tone,
                "recording": {"dir": os.path.join(root, "recordings")}}
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump(settings, f)


def program_env(root, peers, desktop, data, user):
    run = os.path.join(root, "run-" + user)
    os.makedirs(run, mode=0o700)
    env = dict(os.environ, SUNDERMERE_DATA=data, XDG_RUNTIME_DIR=run,
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_DATA_HOME=os.path.join(root, "share"), USERNAME=user,
               PATH=desktop.stub_dir + ":" + os.environ["PATH"])
    env.update(peers.pulse_env)
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(proxy, None)
    env["no_proxy"] = "127.0.0.1,localhost"
    return env


def start_program(root, peers, desktop, user, playing):
    """The program with data of its own under `user`; gives it, its data folder and environment."""
    data = os.path.join(root, "data-" + user)
    write_data(data, peers, root, playing)
    env = program_env(root, peers, desktop, data, user)
    return bench.App([PROGRAM], ready=None, env=env), data, env


def active_title():
    out = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], capture_output=True, text=True)
    return out.stdout.strip()


def main_window_id():
    """The main window's X id while it is on screen. The icon's plug carries the same title as
    its tooltip: the frame is the large one."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Sundermere( - .*)?$"],
                         capture_output=True, text=True)
    for wid in out.stdout.split():
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True)
        size = dict(line.split("=", 1) for line in geo.stdout.split() if "=" in line)
        if int(size.get("WIDTH", 0)) >= 200:
            return wid
    return None


def focus_main():
    wid = bench.wait_for(main_window_id, "the main window on screen")
    if not active_title().startswith("Sundermere"):
        subprocess.run(["xdotool", "windowactivate", wid], capture_output=True)
    bench.wait_for(lambda: active_title().startswith("Sundermere"), "the main window active")


def ends(app, what, timeout=10):
    try:
        status = app.proc.wait(timeout)
    except subprocess.TimeoutExpired:
        app.proc.kill()
        raise bench.BenchError("%s: the program did not end" % what)
    assert status == 0, "%s: status %s" % (what, status)


def settings_written(data, what):
    with open(os.path.join(data, "settings.json")) as f:
        saved = json.load(f)
    assert saved.get("last_station", {}).get("id") == "ice:tone", "%s: settings.json %r" % (what, saved)


def spoken(log):
    return [e["name"] for e in log.events if e["detail1"] == 1 and e["role"] == pyatspi.ROLE_NOTIFICATION]


def check_without_tray_host(root, peers, desktop):
    log = bench.EventLog("object:state-changed:showing")
    app, data, env = start_program(root, peers, desktop, "none", playing=False)
    try:
        bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        focus_main()

        # F1: the guide, byte for byte, in the private folder, and the stub given its path.
        bench.key("F1")
        page = os.path.join(env["XDG_RUNTIME_DIR"], "sundermere", "help", "readme.html")
        bench.wait_for(lambda: page in desktop.logged(), "the stub to log the guide")
        with open(page, "rb") as got, open(os.path.join(SOURCE, "readme.html"), "rb") as want:
            assert got.read() == want.read(), "readme.html differs from its source"
        assert os.stat(os.path.dirname(page)).st_mode & 0o777 == 0o700

        # About, from the Help menu.
        bench.key("alt+h")
        bench.wait_for(lambda: bench.find_all(app.accessible(), pyatspi.ROLE_MENU_ITEM, "About Sundermere"),
                       "the Help menu")
        bench.key("a")
        about = bench.wait_find(app.accessible, pyatspi.ROLE_DIALOG, "About Sundermere")
        texts = [n.name for n in bench.find_all(about, pyatspi.ROLE_LABEL)]
        lines = "\n".join(texts).split("\n")
        for want in ("Sundermere 0.2.70", "Screen-reader-first internet radio.",
                     "https://github.com/Dunmarrow/Sundermere"):
            assert want in lines, "About reads %r" % lines
        bench.pump(1.0)
        for relation in about.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                targets = [relation.getTarget(i) for i in range(relation.getNTargets())]
                raise bench.BenchError("About is labelled by %r" % [(t.getRoleName(), t.name) for t in targets])
        licenses = bench.wait_find(lambda: about, pyatspi.ROLE_PUSH_BUTTON, "Licenses…")
        bench.wait_for(lambda: licenses.getState().contains(pyatspi.STATE_FOCUSED), "the focus on Licenses…")
        bench.find_all(about, pyatspi.ROLE_PUSH_BUTTON, "Close")[0]  # there, without its "&"

        licence_page = os.path.join(os.path.dirname(page), "licenses.html")
        bench.key("Return")
        bench.wait_for(lambda: licence_page in desktop.logged(), "the stub to log the licence page")
        desktop.stub_fails(True)
        before = len(spoken(log))
        bench.key("Return")
        bench.wait_for(lambda: desktop.logged().count(licence_page) == 2, "the licence page opened again")
        bench.pump(1.0)
        assert spoken(log)[before:] == [], "a failed licence page said %r" % spoken(log)[before:]
        desktop.stub_fails(False)

        bench.key("Escape")
        bench.wait_for(lambda: not bench.find_all(app.accessible(), pyatspi.ROLE_DIALOG, "About Sundermere"),
                       "About to close on Escape")
        assert app.proc.poll() is None

        # No tray host, no icon: the close goes on although "close_to_tray" is on.
        focus_main()
        bench.key("alt+F4")
        ends(app, "Alt+F4 without a tray host")
        settings_written(data, "no tray host")
    finally:
        log.close()
        if app.proc.poll() is None:
            app.proc.kill()


def check_with_tray_host(root, peers, desktop):
    app, data, _ = start_program(root, peers, desktop, "tray", playing=True)
    try:
        frame = bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        bench.wait_for(lambda: peers.tone(seconds=0.5)[0] == HZ, "the tone on the sink")
        focus_main()

        # Exit from the icon's menu while recording: the Exit question; No keeps everything.
        bench.key("ctrl+r")
        bench.wait_for(lambda: active_title().endswith(" - Recording"), "the recording in the title")
        desktop.click_icon(3)
        bench.wait_for(lambda: bench.find_all(app.accessible(), pyatspi.ROLE_MENU_ITEM, "Exit"), "the icon's menu")
        bench.key("x")
        question = bench.wait_find(app.accessible, pyatspi.ROLE_DIALOG, "Recording in Progress")
        assert question is not None
        bench.key("Escape")
        bench.wait_for(lambda: not bench.find_all(app.accessible(), pyatspi.ROLE_DIALOG, "Recording in Progress"),
                       "the question to close")
        assert app.proc.poll() is None, "No to the Exit question ended the program"
        focus_main()
        bench.key("ctrl+r")
        bench.wait_for(lambda: not active_title().endswith(" - Recording"), "the recording to stop")

        # Alt+F4 hides the window; the station plays on.
        bench.key("alt+F4")
        bench.wait_for(lambda: main_window_id() is None or app.proc.poll() is not None, "the window hidden")
        assert app.proc.poll() is None, "Alt+F4 with the icon in trayer ended the program"

        assert peers.tone(seconds=0.5)[0] == HZ, "the station stopped with the window hidden"

        # A click on the icon brings it back with the focus.
        desktop.click_icon(1)
        bench.wait_for(lambda: active_title().startswith("Sundermere"), "the window back and active")
        assert frame.getState().contains(pyatspi.STATE_SHOWING)

        # Hidden again, SIGTERM still ends it.
        bench.key("alt+F4")
        bench.wait_for(lambda: main_window_id() is None, "the window hidden again")
        app.proc.send_signal(signal.SIGTERM)
        ends(app, "SIGTERM while hidden to the tray")
        settings_written(data, "SIGTERM")
    finally:
        if app.proc.poll() is None:
            app.proc.kill()


def check_tray_host_gone(root, peers, desktop):
    app, data, _ = start_program(root, peers, desktop, "gone", playing=False)
    try:
        bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        bench.wait_for(desktop.icon_spot, "the icon in trayer")
        desktop.stop_trayer()
        focus_main()
        bench.key("alt+F4")
        ends(app, "Alt+F4 after the tray host went away")
        settings_written(data, "tray host gone")
    finally:
        if app.proc.poll() is None:
            app.proc.kill()


def check_tray_host_later(root, peers, desktop):
    app, data, _ = start_program(root, peers, desktop, "later", playing=True)
    bus = a11y_bus()
    named = ("icon", "Sundermere - Tone & Co")
    try:
        bench.wait_find(app.accessible, pyatspi.ROLE_FRAME, "Sundermere")
        bench.wait_for(lambda: peers.tone(seconds=0.5)[0] == HZ, "the tone on the sink")
        # The desktop's panel comes 10 s after the program.
        bench.pump(10.0)
        assert desktop.icon_spot() is None
        desktop.start_trayer()
        bench.wait_for(desktop.icon_spot, "the icon in trayer started after the program")
        bench.wait_for(lambda: named in icon_read_as(bus, app.proc.pid), "the icon's name")

        # The panel restarted: the icon docks again, still named.
        desktop.stop_trayer()
        desktop.start_trayer()
        bench.wait_for(desktop.icon_spot, "the icon in trayer started again")
        tree = bench.wait_for(lambda: icon_read_as(bus, app.proc.pid), "the icon's accessible")
        assert named in tree, "the icon reads %r" % tree
        assert all(name for role, name in tree if role == "icon"), "an icon without a name: %r" % tree

        # It is a working icon: the window hides into it, with close_to_tray on.
        focus_main()
        bench.key("alt+F4")
        bench.wait_for(lambda: main_window_id() is None or app.proc.poll() is not None, "the window hidden")
        assert app.proc.poll() is None, "Alt+F4 with the icon in trayer ended the program"
        app.proc.send_signal(signal.SIGTERM)
        ends(app, "SIGTERM while hidden to the tray that came later")
    finally:
        if app.proc.poll() is None:
            app.proc.kill()
        desktop.stop_trayer()


def main():
    with tone_desktop("sm-tray-", {"/tone.mp3": HZ}) as (root, peers, desktop):
        check_without_tray_host(root, peers, desktop)
        desktop.start_trayer()
        check_with_tray_host(root, peers, desktop)
        check_tray_host_gone(root, peers, desktop)
        check_tray_host_later(root, peers, desktop)


if __name__ == "__main__":
    bench.run(main)
