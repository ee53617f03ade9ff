"""The Browse dialog as a screen reader gets it, driven by keys only, over a loopback Radio
Browser: it opens with the dialog role, "Clicks" chosen and "Reverse" checked, the focus on
"Directories"; type-ahead and Shift+Right walk down to a country, which shows "Loading" and
then its stations; End reaches "Load More", Enter pages, and the next page's first station
takes that row with the focus on it; Escape closes."""

import json
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pyatspi
from gi.repository import GLib

import atspi_bench as bench

COUNTRIES = "/json/countries?order=name&hidebroken=true"


def de_page(offset):
    return ("/json/stations/bycountrycodeexact/DE?order=clickcount&reverse=true&hidebroken=true"
            "&limit=100&offset=%d" % offset)


def records(prefix, name, n):
    return json.dumps([{"stationuuid": "%s%d" % (prefix, k), "name": "%s %d" % (name, k),
                        "url_resolved": "http://127.0.0.1:9/%d" % k} for k in range(n)])


ANSWERS = {
    COUNTRIES: json.dumps([{"name": "France", "iso_3166_1": "FR", "stationcount": 3},
                           {"name": "Germany", "iso_3166_1": "DE", "stationcount": 150}]),
    de_page(0): records("de", "Welle", 100),
    de_page(100): records("dx", "Zweite", 5),
}
# A page's answer waits until the check has seen its "Loading" row: however loaded the machine,
# the row is there to be seen.
RELEASE = {de_page(0): threading.Event(), de_page(100): threading.Event()}
SEEN = []


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        SEEN.append(self.path)
        if self.path in RELEASE:
            RELEASE[self.path].wait(60)
        body = ANSWERS.get(self.path)
        self.send_response(200 if body is not None else 404)
        data = (body or "").encode()
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def focused(cell):
    try:
        return cell.getState().contains(pyatspi.STATE_FOCUSED)
    except GLib.GError:
        return False


def find(root_fn, role=None, name=None):
    """As bench.wait_find, but a row that goes away during the walk (the "Loading" placeholder
    does) only means: look again."""
    def look():
        try:
            return (bench.find_all(root_fn(), role, name) or [None])[0]
        except GLib.GError:
            return None
    return bench.wait_for(look, "%s named %r" % (role, name))


def focus_on(tree, name):
    """Waits for the tree's cell of that name to hold the focus (looked up afresh each time:
    a rebuilt level gives its rows new cells)."""
    def look():
        try:
            return any(focused(c) for c in bench.find_all(tree, pyatspi.ROLE_TABLE_CELL, name))
        except GLib.GError:
            return False
    bench.wait_for(look, "focus on " + name)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    data = tempfile.TemporaryDirectory()
    app = bench.App([sys.argv[1]])
    try:
        acc = app.accessible()
        app.send("browse-dialog http://127.0.0.1:%d/ %s" % (server.server_address[1], data.name))
        dialog = find(lambda: acc, pyatspi.ROLE_DIALOG, "Browse")
        reverse = find(lambda: dialog, pyatspi.ROLE_CHECK_BOX, "Reverse")
        assert reverse.getState().contains(pyatspi.STATE_CHECKED), "Reverse is not checked"
        find(lambda: dialog, pyatspi.ROLE_COMBO_BOX, "Clicks")
        tree = find(lambda: dialog, pyatspi.ROLE_TREE_TABLE)
        bench.focus_window("Browse")
        focus_on(tree, "Directories")

        def walk_into(wanted_child, letter, target):
            bench.key("shift+Right")
            find(lambda: tree, pyatspi.ROLE_TABLE_CELL, wanted_child)
            bench.key("Down")
            bench.type_text(letter)
            focus_on(tree, target)

        walk_into("Radio Browser", "r", "Radio Browser")
        walk_into("By Country", "b", "By Country")
        walk_into("Germany", "g", "Germany")

        bench.key("shift+Right")
        find(lambda: tree, pyatspi.ROLE_TABLE_CELL, "Loading")
        RELEASE[de_page(0)].set()
        find(lambda: tree, pyatspi.ROLE_TABLE_CELL, "Welle 0")
        bench.key("Down")
        focus_on(tree, "Welle 0")
        bench.key("End")
        focus_on(tree, "Load More")
        bench.key("Return")
        find(lambda: tree, pyatspi.ROLE_TABLE_CELL, "Loading")
        RELEASE[de_page(100)].set()
        focus_on(tree, "Zweite 0")  # the next page's first station took the row
        assert not bench.find_all(tree, pyatspi.ROLE_TABLE_CELL, "Load More"), "a Load More row stayed"
        assert SEEN.count(de_page(100)) == 1, SEEN

        bench.key("Escape")
        app.expect("browse-dialog closed")
    finally:
        for release in RELEASE.values():
            release.set()
        status = app.close()
        server.shutdown()
        data.cleanup()
    assert status == 0, "the program ended with status %s" % status


if __name__ == "__main__":
    bench.run(main)
