"""What a screen reader reads of a window, through AT-SPI, and the faults that make it read the
wrong thing. Orca reads a window by its name, its description and the labels in it that carry no
relation; a label that is another object's label (LABEL_FOR) is read only as that object's name.
wx on GTK makes every static text the label of the next focusable control after it, so a question
placed before Yes and No, or a heading placed before a check box, names the control and is never
read as itself. Run with Debian's /usr/bin/python3 (pyatspi)."""

import pyatspi

import atspi_bench as bench

LABELS = (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)


def _plain(text):
    """A name as compared: without the spaces around it and a label's closing colon."""
    text = (text or "").strip()
    while text.endswith(":"):
        text = text[:-1].rstrip()
    return text


def _targets(node, relation_type):
    out = []
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == relation_type:
                out += [relation.getTarget(i) for i in range(relation.getNTargets())]
    except Exception:  # objects can vanish while being read
        pass
    return [t for t in out if t is not None]


def _has_relations(node):
    try:
        return len(node.getRelationSet()) > 0
    except Exception:
        return False


def _showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def _role(node):
    try:
        return node.getRoleName()
    except Exception:
        return "?"


def loose_labels(window):
    """The texts of the showing labels that carry no relation: what a reader adds to a window's
    name and description when it opens."""
    out = []
    for node in bench.walk(window):
        try:
            if node.getRole() in LABELS and node.name and _showing(node) and not _has_relations(node):
                out.append(node.name)
        except Exception:
            continue
    return out


def spoken_on_open(window):
    """What a reader says of the window when it opens, in order: its name, its description and
    its loose labels."""
    texts = [window.name or ""]
    if window.description:
        texts.append(window.description)
    return texts + loose_labels(window)


def _named_by_its_value(control):
    """A combo box that nothing named carries the text of its chosen item as its name: a reader
    reads its label, then that text."""
    try:
        if control.getRole() != pyatspi.ROLE_COMBO_BOX:
            return False
        return any(item.name == control.name for item in bench.find_all(control, pyatspi.ROLE_MENU_ITEM))
    except Exception:
        return False


def adopted_labels(window):
    """Each label that is the label of an object it does not name, as a text: the label's own
    text is lost, and the object is read by it. An object with no name of its own takes the
    label's name, so it counts as named by it. The window's own LABELLED_BY counts too (GTK can
    give a new window a label of the window under it)."""
    faults = []
    for target in _targets(window, pyatspi.RELATION_LABELLED_BY):
        if _plain(target.name) != _plain(window.name):
            faults.append("the window %r is labelled by %r" % (window.name, target.name))
    seen = set()
    for node in bench.walk(window):
        try:
            role = node.getRole()
        except Exception:
            continue
        pairs = []
        if role in LABELS:
            pairs = [(node, t) for t in _targets(node, pyatspi.RELATION_LABEL_FOR)]
        else:
            pairs = [(t, node) for t in _targets(node, pyatspi.RELATION_LABELLED_BY)]
        for label, control in pairs:
            try:
                text, name = label.name, control.name
            except Exception:
                continue
            if not name or _plain(text) == _plain(name) or _named_by_its_value(control):
                continue
            fault = "the label %r names the %s %r" % (text, _role(control), name)
            if fault not in seen:
                seen.add(fault)
                faults.append(fault)
    return faults


def check_window(window, says=()):
    """Raises when a label of the window is taken by an object it does not name, or when one
    of the texts in `says` (a question, what the window is) is not in the window's name or
    description."""
    faults = adopted_labels(window)
    heard = " ".join(t for t in (window.name, window.description) if t)
    for text in says:
        if text not in heard:
            faults.append("%r is not in the window's name or description (%r)" % (text, heard))
    if faults:
        raise bench.BenchError("%s %r: %s" % (_role(window), window.name, "; ".join(faults)))


class _Landings:
    """The objects the focus lands on while it is open, each as (role name, name as read, object)."""

    def __init__(self):
        self.landed = []
        pyatspi.Registry.registerEventListener(self._on_event, "object:state-changed:focused")

    def _on_event(self, event):
        try:
            if event.detail1 == 1:
                self.landed.append((_role(event.source), read_as_stop(event.source), event.source))
        except Exception:  # the source can be gone already
            pass

    def close(self):
        pyatspi.Registry.deregisterEventListener(self._on_event, "object:state-changed:focused")


def _move(window, key, what, away_from=None):
    """Presses the key and gives where the focus lands: the first landing on something other than
    `away_from` (a (role name, name as read) pair; GTK tells of a landing twice, the second one
    late). Unnamed parts of two combo boxes in a row differ by their boxes' names."""
    bench.pump()
    landings = _Landings()
    try:
        bench.key(key)
        return bench.wait_for(
            lambda: next((l for l in landings.landed if away_from is None or l[:2] != away_from), None),
            "%s to move the focus in %r from %r" % (what, window.name, away_from))
    finally:
        landings.close()


def _focused_now(window):
    """(role name, name as read) of the object of the window that shows as focused, or None."""
    for node in bench.walk(window):
        try:
            if node.getState().contains(pyatspi.STATE_FOCUSED):
                return (_role(node), read_as_stop(node))
        except Exception:
            continue
    return None


def settle(window):
    """Returns once the program has taken a key in the window (Tab, which moves the focus to a
    control that AT-SPI shows; then Shift+Tab back): by then wx has laid out its tab order, and
    with it which label names which control. The window must have the keyboard and two controls
    to move between."""
    before = _focused_now(window)
    bench.key("Tab")
    there = bench.wait_for(lambda: (lambda f: f if f is not None and f != before else None)(_focused_now(window)),
                           "Tab to move the focus in %r from %r" % (window.name, before))
    bench.key("shift+Tab")
    bench.wait_for(lambda: _focused_now(window) != there, "Shift+Tab to move the focus in %r" % window.name)


def read_as(node):
    """The name a reader gives an object: the text of the labels that label it, else its own."""
    labels = [t.name for t in _targets(node, pyatspi.RELATION_LABELLED_BY) if t.name]
    return " ".join(labels) if labels else (node.name or "")


def read_as_stop(node):
    """What a reader calls a Tab stop: its own name, else that of the control it is part of (the
    button inside a combo box)."""
    while node is not None:
        try:
            name = read_as(node)
            if name:
                return name
            node = node.parent
        except Exception:
            return ""
    return ""


def tab_landings(window, last_role, last_name, key="Tab", limit=24):
    """Presses Tab (or the key given, Shift+Tab) from where the focus is until it reaches the
    object of that role and name; gives each object the focus lands on, the last one included."""
    landings = []
    here = _focused_now(window)
    for _ in range(limit):
        landed = _move(window, key, key, away_from=here)
        here = landed[:2]
        landings.append(landed[2])
        try:
            if landed[2].getRole() == last_role and landed[1] == last_name:
                return landings
        except Exception:
            continue
    raise bench.BenchError("%s never reached %s %r in %r: %r" % (key, pyatspi.Role(last_role), last_name,
                                                                  window.name, [read_as_stop(l) for l in landings]))


def tab_stops(window, last_role, last_name, key="Tab", limit=24):
    """As tab_landings, each stop as (role name, name as read)."""
    return [(_role(l), read_as_stop(l)) for l in tab_landings(window, last_role, last_name, key, limit)]


def within(node, role):
    """The objects from node up to its nearest ancestor of that role, both included; [] when it
    has none."""
    chain = []
    while node is not None and len(chain) < 12:
        chain.append(node)
        try:
            if node.getRole() == role:
                return chain
            node = node.parent
        except Exception:
            return []
    return []


def showing_window(app, title, roles=(pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME, pyatspi.ROLE_ALERT)):
    """The showing top-level window of the application with that name, waited for."""
    def find():
        root = app.accessible()
        for i in range(root.childCount):
            w = root.getChildAtIndex(i)
            try:
                if w is not None and w.name == title and w.getRole() in roles and _showing(w):
                    return w
            except Exception:
                continue
        return None
    return bench.wait_for(find, "a window %r showing" % title)
