#!/usr/bin/python3
"""The reference for the tree-read benchmarks: the same walk as the agent's, through pyatspi.

    pyatspi_walk.py PID all|roles REPETITIONS

Walks the application of process PID as the agent does (pre-order from the application, then
its windows again at depth 1; 3000 elements at most, 60 levels), reading per element its role
and children and, with "all", its name, accessible id, value as the role gives it, position and
size. libatspi keeps its default cache (with the cache off, its first child lookup never
returns), emptied before each walk so that each starts afresh as the agent's reads do; what it
caches within a walk favours this side. Prints one JSON line: elements per walk and the median
seconds of a walk. The benchmark asks for one walk per process: after the cache is emptied once
more, libatspi asks GTK 3 about twice the requests of a first walk (23 059 against 47 732 for
the 3000-element grid), so later walks measure pyatspi at its slowest.
"""
import json
import statistics
import sys
import time

import pyatspi
from gi.repository import Atspi

BUDGET = 3000
MAX_DEPTH = 60
# The agent reads these as their text: entries and text documents, labels and static text.
TEXT_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_EDITBAR,
              pyatspi.ROLE_TERMINAL, pyatspi.ROLE_DOCUMENT_TEXT, pyatspi.ROLE_LABEL,
              pyatspi.ROLE_ACCELERATOR_LABEL, pyatspi.ROLE_CAPTION, Atspi.Role.STATIC}
NUMBER_ROLES = {pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_PROGRESS_BAR,
                pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_LEVEL_BAR, pyatspi.ROLE_DIAL,
                pyatspi.ROLE_RATING}
CHECK_ROLES = {pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_RADIO_BUTTON,
               pyatspi.ROLE_PAGE_TAB}


def read_element(acc, everything):
    role = acc.getRole()
    if not everything:
        return
    acc.name
    acc.get_accessible_id()
    try:
        if role in TEXT_ROLES:
            acc.queryText().getText(0, -1)
        elif role in NUMBER_ROLES:
            acc.queryValue().currentValue
        elif role in CHECK_ROLES:
            acc.getState().contains(pyatspi.STATE_CHECKED)
    except NotImplementedError:
        pass
    try:
        acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass


def walk(acc, depth, everything, budget):
    if budget[0] < 1 or depth > MAX_DEPTH:
        return
    budget[0] -= 1
    read_element(acc, everything)
    for child in acc:
        if budget[0] <= 0:
            break
        if child is not None:
            walk(child, depth + 1, everything, budget)


def read_tree(app, everything):
    budget = [BUDGET]
    walk(app, 0, everything, budget)
    for window in app:
        if window is not None:
            walk(window, 1, everything, budget)
    return BUDGET - budget[0]


def main():
    pid, mode, repetitions = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in desktop if a is not None and a.get_process_id() == pid), None)
    if app is None:
        print(json.dumps({"error": "no application of process %d" % pid}))
        return 1
    everything = mode == "all"
    times = []
    elements = 0
    for _ in range(repetitions):
        app.clear_cache()
        start = time.perf_counter()
        elements = read_tree(app, everything)
        times.append(time.perf_counter() - start)
    print(json.dumps({"elements": elements, "seconds": statistics.median(times)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
