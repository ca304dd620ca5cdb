#!/usr/bin/python3
"""Velumo's windows as a screen reader sees them, through the AT-SPI tree of the session bus.

    atspi_velumo.py ready             waits until the accessibility bus and its registry answer
    atspi_velumo.py PID tree          the window's fields and links
    atspi_velumo.py PID press NAME    does the press action of the link NAME and reports the box
                                      that opens
    atspi_velumo.py PID list ROWS     the messenger's list: its table with the column headers and
                                      the cells of the first ROWS rows, and the search field
    atspi_velumo.py PID box           the messenger's box, once it is there: its role, name and
                                      description, as a screen reader announces it

Prints one JSON object. Exits with 77 when AT-SPI cannot be reached at all, 1 when Velumo's
window or what was asked for does not appear before the deadline.
"""

import json
import sys
import time

DEADLINE = 30  # seconds


def fail(message, status=1):
    print(json.dumps({"error": message}))
    sys.exit(status)


try:
    import pyatspi
except Exception as error:  # the bindings or the GObject introspection behind them are missing
    fail("pyatspi cannot be loaded: %s" % error, 77)


def poll(find, what):
    """find() again and again until it gives something other than None, or fails at the deadline."""
    end = time.monotonic() + DEADLINE
    while True:
        try:
            found = find()
        except Exception:  # a part of the tree that went away while it was read
            found = None
        if found is not None:
            return found
        if time.monotonic() > end:
            fail("no %s after %d seconds" % (what, DEADLINE))
        time.sleep(0.1)


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def labelled_by(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def role(node):
    return node.getRoleName()


try:
    desktop = pyatspi.Registry.getDesktop(0)
    # Asking the desktop for its applications starts the accessibility bus and the registry
    # when they are not running yet, and answers once the registry does.
    desktop.childCount
except Exception as error:
    fail("the AT-SPI registry does not answer: %s" % error, 77)

if sys.argv[1] == "ready":
    print(json.dumps({"ready": True}))
    sys.exit(0)

pid = int(sys.argv[1])
command = sys.argv[2]


def application():
    for app in desktop:
        if app is not None and app.get_process_id() == pid:
            return app
    return None


app = poll(application, "Velumo in the AT-SPI tree")

if command == "box":
    def messenger_box():
        for window in app:
            if window is not None and window.name == "Velumo Messenger" and window.description:
                return window
        return None

    box = poll(messenger_box, "box of the messenger")
    print(json.dumps({"role": role(box), "name": box.name, "description": box.description}))
    sys.exit(0)


def with_table():
    for candidate in app:
        if candidate is not None and any(role(node) == "table" for node in descendants(candidate)):
            return candidate
    return None


if command == "list":
    rows = int(sys.argv[3])
    window = poll(with_table, "window with a table")
    table = poll(
        lambda: next((node for node in descendants(window) if role(node) == "table"), None),
        "table",
    )
    # The rows are there once the table says so.
    poll(lambda: True if table.queryTable().nRows >= rows else None, "%d rows" % rows)
    cells = table.queryTable()
    headers = [cells.getColumnHeader(c).name for c in range(cells.nColumns)]
    shown = []
    for r in range(rows):
        row = []
        for c in range(cells.nColumns):
            cell = cells.getAccessibleAt(r, c)
            row.append({"name": cell.name, "description": cell.description})
        shown.append(row)
    field = poll(
        lambda: next((node for node in descendants(window) if role(node) == "text"), None),
        "search field",
    )
    print(
        json.dumps(
            {
                "window": window.name,
                "table": {"name": table.name, "rows": cells.nRows, "columns": cells.nColumns},
                "headers": headers,
                "cells": shown,
                "search": {"name": field.name, "labelledBy": labelled_by(field)},
            }
        )
    )
    sys.exit(0)


def main_window():
    for window in app:
        if window is not None and window.name.startswith("Velumo") and any(
            role(node) == "combo box" for node in descendants(window)
        ):
            return window
    return None


window = poll(main_window, "main window with its fields")


def control(kind, name=None):
    for node in descendants(window):
        if role(node) == kind and (name is None or node.name == name):
            return node
    return None


if command == "tree":
    combo = poll(lambda: control("combo box"), "combo box")
    # The message editor: the text directly in the window (the combo box has one of its own).
    memo = poll(
        lambda: next((node for node in window if node is not None and role(node) == "text"), None),
        "message editor",
    )
    links = {}
    for name in ("Help", "About"):
        link = control("link", name)
        links[name] = None if link is None else {"actions": actions(link)}
    print(
        json.dumps(
            {
                "window": window.name,
                "combo": {"name": combo.name, "labelledBy": labelled_by(combo)},
                "memo": {"name": memo.name, "labelledBy": labelled_by(memo)},
                "links": links,
            }
        )
    )
elif command == "press":
    name = sys.argv[3]
    link = poll(lambda: control("link", name), "link %s" % name)
    names = actions(link)
    if "Press" not in names:
        fail("the link %s has no Press action, only %s" % (name, names))
    before = {w.name for w in app if w is not None}
    count = app.childCount
    if not link.queryAction().doAction(names.index("Press")):
        fail("the Press action of %s was refused" % name)

    def box():
        if app.childCount <= count:
            return None
        for candidate in app:
            if candidate is None or candidate == window:
                continue
            if role(candidate) in ("dialog", "alert", "frame", "window", "filler"):
                texts = [node.name for node in descendants(candidate) if role(node) == "label"]
                buttons = [node.name for node in descendants(candidate)
                           if role(node) == "push button"]
                if texts:
                    return {"role": role(candidate), "title": candidate.name,
                            "labels": texts, "buttons": buttons}
        return None

    print(json.dumps({"before": sorted(before), "box": poll(box, "box after pressing %s" % name)}))
else:
    fail("unknown command %s" % command, 2)
