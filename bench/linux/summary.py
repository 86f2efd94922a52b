#!/usr/bin/python3
"""Prints the tree-read figures of one benchmark run side by side: the agent's time per element
(Google Benchmark's JSON output) against the pyatspi walk of the same tree, and the ratios.

    summary.py WORK_DIR   (agent-*.json, pyatspi.txt, rss-*.txt, written by run-benchmarks)
"""
import glob
import json
import os
import sys


def main():
    work = sys.argv[1]
    agent = {}
    for path in sorted(glob.glob(os.path.join(work, "agent-*.json"))):
        try:
            with open(path) as f:
                for b in json.load(f)["benchmarks"]:
                    name = b["name"].replace("/min_time:1.000", "").replace("/real_time", "")
                    if name.startswith("BM_TreeRead/") and "per_node" in b:
                        _, label, kind = name.split("/")
                        agent[(label, kind)] = (b["nodes"], b["real_time"], b["per_node"] * 1e6,
                                                b.get("elements", 0))
        except (OSError, ValueError, KeyError):
            pass
    walks = {}
    with open(os.path.join(work, "pyatspi.txt")) as f:
        for line in f:
            label, mode, result = line.split(" ", 2)
            try:
                r = json.loads(result)
                walks[(label, mode)] = (r["elements"], r["seconds"])
            except (ValueError, KeyError):
                pass
    print("\nTree reads, per element (agent: median of Google Benchmark's iterations; "
          "pyatspi: median of 3 walks)")
    print("%-22s %-11s %9s %11s %11s %12s %8s" % ("tree", "read", "elements", "agent ms",
                                                  "agent us/el", "pyatspi us/el", "ratio"))
    per = {}
    per_distinct = {}
    for (label, kind), (nodes, ms, us, distinct) in agent.items():
        if kind == "select":
            continue
        if distinct:
            per_distinct[(label, kind)] = ms * 1e3 / distinct
        mode = "roles" if kind == "structural" else "all"
        walk = walks.get((label, mode))
        py_us = walk[1] * 1e6 / walk[0] if walk and walk[0] else None
        ratio = "%.1fx" % (py_us / us) if py_us else "-"
        per[(label, kind)] = us
        print("%-22s %-11s %9d %11.1f %11.1f %12s %8s" % (
            label, kind, nodes, ms, us, "%.1f" % py_us if py_us else "-", ratio))
    # The walk records the windows' subtrees twice (from the application, then from its window
    # list), the second time from the answers already read: the small grid's 205 elements
    # give 409 records, where the budget ends the large grid's walk before its window list.
    for kind in ("structural", "query"):
        small, large = per_distinct.get(("grid-180", kind)), per_distinct.get(("grid-3000", kind))
        small_r, large_r = per.get(("grid-180", kind)), per.get(("grid-3000", kind))
        if small and large:
            print("per element at 3000 / at about 200 elements (%s): %.2f (elements read: %d / "
                  "%d; per record %.2f)" % (
                      kind, large / small, agent[("grid-3000", kind)][3],
                      agent[("grid-180", kind)][3], large_r / small_r))
    # A query that selects (the first button) walks the tree reading what its criteria test,
    # then its match's other fields: beside the query of everything on the same tree.
    selects = [(label, v) for (label, kind), v in sorted(agent.items()) if kind == "select"]
    if selects:
        print("\nA query that selects (the first button), against the query of everything")
        print("%-22s %9s %11s %11s %8s" % ("tree", "elements", "select ms", "query ms", "ratio"))
        for label, (nodes, ms, us, distinct) in selects:
            whole = agent.get((label, "query"))
            print("%-22s %9d %11.1f %11s %8s" % (
                label, distinct, ms, "%.1f" % whole[1] if whole else "-",
                "%.2fx" % (whole[1] / ms) if whole and ms else "-"))
    for kind in ("healthTick", "query"):
        try:
            with open(os.path.join(work, "rss-%s.txt" % kind)) as f:
                kib = int(f.read().split()[-1])
            print("agent peak memory, one %s request on 3000 elements: %.1f MiB" %
                  (kind, kib / 1024))
        except (OSError, ValueError, IndexError):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
