#!/usr/bin/python3
"""Prints the tree-read figures of one benchmark run side by side: the agent's time per element
(Google Benchmark's JSON output) against the pyatspi walk of the same tree, and the ratios.

    summary.py WORK_DIR   (agent-LABEL.ROUND.json, pyatspi.txt, rss-*.txt, written by
                           run-benchmarks)

The agent's reads and pyatspi's walks of a tree alternate, round by round; each round's ratio
compares the two made within seconds of each other, and the figures printed are the medians of
the rounds, with each round's ratio beside them. "app busy" is the share of the agent's reads
during which the application's main thread ran: near 100 %, the application's own cost per
request bounds the read, not the agent.
"""
import glob
import json
import os
import statistics
import sys


def load_agent(work):
    """{(label, kind): {round: (records, ms, us per record, distinct elements, the application's
    main thread's run time as a share of the reads, in %, or 0)}}, and errors."""
    agent, errors = {}, []
    for path in glob.glob(os.path.join(work, "agent-*.json")):
        round_name = os.path.basename(path)[len("agent-"):-len(".json")].rsplit(".", 1)[-1]
        try:
            with open(path) as f:
                benchmarks = json.load(f)["benchmarks"]
        except (OSError, ValueError, KeyError):
            errors.append("%s: no results" % os.path.basename(path))
            continue
        # With repetitions, a read's repetitions (or, reported alone, their median) count as
        # one, by their median.
        runs = {}
        for b in benchmarks:
            name = b.get("run_name", b["name"]).replace("/min_time:1.000", "")
            name = name.replace("/real_time", "")
            if not name.startswith("BM_TreeRead/"):
                continue
            if b.get("error_occurred"):
                errors.append("%s: %s" % (name, b.get("error_message", "failed")))
            elif "per_node" in b and (b.get("run_type") != "aggregate" or
                                      b.get("aggregate_name") == "median"):
                runs.setdefault(name, {}).setdefault(b.get("run_type", "iteration"), []).append(
                    (b["nodes"], b["real_time"], b["per_node"] * 1e6, b.get("elements", 0),
                     b.get("app_busy_pct", 0)))
        for name, by_type in runs.items():
            _, label, kind = name.split("/")
            found = by_type.get("iteration") or by_type["aggregate"]
            agent.setdefault((label, kind), {})[round_name] = tuple(
                statistics.median(values) for values in zip(*found))
    return agent, errors


def load_walks(work, errors):
    """{(label, mode): {round: (records, seconds)}}"""
    walks = {}
    with open(os.path.join(work, "pyatspi.txt")) as f:
        for line in f:
            label, mode, round_name, result = line.rstrip("\n").split(" ", 3)
            try:
                r = json.loads(result)
                walks.setdefault((label, mode), {})[round_name] = (r["elements"], r["seconds"])
            except (ValueError, KeyError, TypeError):
                errors.append("pyatspi %s %s, round %s: %s" % (label, mode, round_name,
                                                                result or "no output"))
    return walks


def load_child_lists(work, errors):
    """{label: seconds of the application's answer to its widest child list}"""
    lists = {}
    try:
        with open(os.path.join(work, "child-lists.txt")) as f:
            for line in f:
                label, result = line.rstrip("\n").split(" ", 1)
                try:
                    lists[label] = json.loads(result)["seconds"]
                except (ValueError, KeyError, TypeError):
                    errors.append("child list %s: %s" % (label, result or "no output"))
    except OSError:
        pass
    return lists


def in_order(rounds):
    """A read's rounds, by their number ("select", the query's single run, last)."""
    return sorted(rounds.items(),
                  key=lambda item: (0, int(item[0])) if item[0].isdigit() else (1, 0))


def median(values):
    return statistics.median(values) if values else None


def main():
    work = sys.argv[1]
    agent, errors = load_agent(work)
    walks = load_walks(work, errors)
    print("\nTree reads, per element (agent: the mean of Google Benchmark's iterations in a "
          "round; pyatspi: one walk in a round; medians of the rounds)")
    print("%-20s %-10s %8s %9s %11s %8s %13s %7s  %s" % (
        "tree", "read", "elements", "agent ms", "agent us/el", "app busy", "pyatspi us/el",
        "ratio", "each round's ratio"))
    per, per_distinct = {}, {}
    for (label, kind), rounds in sorted(agent.items()):
        if kind == "select":
            continue
        mode = "roles" if kind == "structural" else "all"
        walk = walks.get((label, mode), {})
        ratios = []
        for round_name, (_, _, us, _, _) in in_order(rounds):
            records, seconds = walk.get(round_name, (0, 0.0))
            if records and us:
                ratios.append(seconds * 1e6 / records / us)
        nodes = median([r[0] for r in rounds.values()])
        ms = median([r[1] for r in rounds.values()])
        us = median([r[2] for r in rounds.values()])
        per[(label, kind)] = us
        distinct = [r[1] * 1e3 / r[3] for r in rounds.values() if r[3]]
        if distinct:
            per_distinct[(label, kind)] = (median(distinct), in_order(rounds)[-1][1][3])
        busy = median([r[4] for r in rounds.values() if r[4]])
        py = median([s * 1e6 / n for n, s in walk.values() if n])
        ratio = median(ratios)
        print("%-20s %-10s %8d %9.1f %11.1f %8s %13s %7s  %s" % (
            label, kind, nodes, ms, us, "%.0f%%" % busy if busy else "-",
            "%.1f" % py if py else "-",
            "%.1fx" % ratio if ratio else "-", " ".join("%.1f" % r for r in ratios)))
    # The walk records the windows' subtrees twice (from the application, then from its window
    # list), the second time from the answers already read: the small grid's 205 elements
    # give 409 records, where the budget ends the large grid's walk before its window list.
    for kind in ("structural", "query"):
        small, large = per_distinct.get(("grid-180", kind)), per_distinct.get(("grid-3000", kind))
        small_r, large_r = per.get(("grid-180", kind)), per.get(("grid-3000", kind))
        if small and large:
            print("per element at 3000 / at about 200 elements (%s): %.2f (elements read: %d / "
                  "%d; per record %.2f)" % (kind, large[0] / small[0], large[1], small[1],
                                            large_r / small_r))
    # One container of many children, per distinct element (the small boxes' windows are
    # recorded twice, the largest's walk ends at the budget first), against 100 children; and
    # the agent's time less the application's answer to the box's one child list, timed alone.
    lists = load_child_lists(work, errors)
    for kind in ("structural", "query"):
        mode = "roles" if kind == "structural" else "all"
        figures = {}
        for n in (100, 1000, 3000):
            rounds = agent.get(("box-%d" % n, kind), {})
            if not rounds:
                continue
            ms = median([r[1] for r in rounds.values()])
            distinct = in_order(rounds)[-1][1][3]
            walk = walks.get(("box-%d" % n, mode), {})
            py = median([s for _, s in walk.values()])
            listed = lists.get("box-%d" % n)
            figures[n] = (ms * 1e3 / distinct,
                          (ms - listed * 1e3) * 1e3 / distinct if listed is not None else None,
                          py * 1e6 / distinct if py else None, listed)
        if 100 not in figures:
            continue
        print("\none box of N children, %s, per distinct element: agent us (less the child "
              "list us), pyatspi us; the child list alone ms; against 100" % kind)
        base = figures[100]
        for n, (us, less, py, listed) in sorted(figures.items()):
            ratio = lambda value, of: "%.2f" % (value / of) if value and of else "-"
            print("  %5d  agent %6.1f (%6s)  pyatspi %7s  child list %6s ms   x%s (x%s), "
                  "pyatspi x%s" % (
                      n, us, "%.1f" % less if less is not None else "-",
                      "%.1f" % py if py else "-",
                      "%.1f" % (listed * 1e3) if listed is not None else "-",
                      ratio(us, base[0]), ratio(less, base[1]), ratio(py, base[2])))
    # A query that selects (the first button) walks the tree reading what its criteria test,
    # then its match's other fields: beside the query of everything on the same tree.
    selects = [(label, rounds) for (label, kind), rounds in sorted(agent.items())
               if kind == "select"]
    if selects:
        print("\nA query that selects (the first button), against the query of everything")
        print("%-20s %9s %11s %11s %8s" % ("tree", "elements", "select ms", "query ms", "ratio"))
        for label, rounds in selects:
            distinct = median([r[3] for r in rounds.values()])
            ms = median([r[1] for r in rounds.values()])
            whole = median([r[1] for r in agent.get((label, "query"), {}).values()])
            print("%-20s %9d %11.1f %11s %8s" % (
                label, distinct, ms, "%.1f" % whole if whole else "-",
                "%.2fx" % (whole / ms) if whole and ms else "-"))
    for kind in ("healthTick", "query"):
        try:
            with open(os.path.join(work, "rss-%s.txt" % kind)) as f:
                kib = int(f.read().split()[-1])
            print("agent peak memory, one %s request on 3000 elements: %.1f MiB" %
                  (kind, kib / 1024))
        except (OSError, ValueError, IndexError):
            pass
    for error in sorted(errors):
        print("error: %s" % error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
