#!/usr/bin/python3
"""What a real application's menus and tool bars cost the agent's walk, in elements.

    scripts/virtual-desktop bench/linux/chrome_cost.py APP

APP is one of: gtk3, gtk4, qt5 (the gallery), qt5-application, writer, calc, firefox,
chromium. Starts the application (the LibreOffice and Firefox ones through
tests/desktop/support/start-app, with their profiles under a temporary folder), waits until
the agent sees its content, and then, with the agent's own `query`
(build/default/src/QuillfenDriverAgent/QuillfenDriverAgent run):

- reads the whole tree with a raised `nodeBudget` and notes, in the walk's order, where the
  content starts (the first element inside the document's scope: the AXTable of Calc, the
  AXTextArea of Writer, the AXWebArea of a browser; the first AXCheckBox of a widget gallery,
  the text field of Qt's `application` example);
- reads the subtree of every menu bar, menu and tool bar with `within` and marks the elements
  of the outermost ones in the walk's order (the walk is depth first, so a subtree is a run of
  the list);
- reads the content three ways: with the default budget of 3000, scoped by `within`, and with
  the raised budget, each with its element count, whether the read was cut and its time.

Prints one JSON line. Ends the application it started and removes its folder.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
AGENT = os.path.join(ROOT, "build/default/src/QuillfenDriverAgent/QuillfenDriverAgent")
START_APP = os.path.join(ROOT, "tests/desktop/support/start-app")
PAGES = os.path.join(ROOT, "tests/desktop/pages")
QT_GALLERY = "/usr/lib/x86_64-linux-gnu/qt5/examples/widgets/gallery/gallery"
QT_APPLICATION = ("/usr/lib/x86_64-linux-gnu/qt5/examples/widgets/mainwindows/application/"
                  "application")
CHROME_ROLES = ("AXMenuBar", "AXToolbar", "AXMenu")
# The raised budget: enough for the largest tree here, but not for Calc's sheet, which counts
# 2147483647 cells and answers each the walk visits one by one (about 0.5 ms each).
RAISED = 50000
RAISED_CALC = 8000


def apps(folder):
    """APP: (target identifier, command, scope role or None, content role, environment)."""
    answer = "file://" + os.path.join(PAGES, "answer.html")
    data_home = os.path.join(folder, "data")
    return {
        "gtk3": ("gtk3-widget-factory", ["gtk3-widget-factory"], None, "AXCheckBox", {}),
        "gtk4": ("org.gtk.WidgetFactory4", ["gtk4-widget-factory"], None, "AXCheckBox", {}),
        "qt5": ("org.quillfen.QtGallery", [QT_GALLERY], None, "AXCheckBox",
                {"XDG_DATA_HOME": data_home}),
        "qt5-application": ("org.quillfen.QtApplication", [QT_APPLICATION], None, "AXTextField",
                            {"XDG_DATA_HOME": data_home}),
        "writer": ("libreoffice-writer",
                   [START_APP, "libreoffice", folder, "--writer",
                    os.path.join(PAGES, "document.fodt")], "AXTextArea", None, {}),
        "calc": ("libreoffice-calc",
                 [START_APP, "libreoffice", folder, "--calc", os.path.join(PAGES, "sheet.fods")],
                 "AXTable", None, {}),
        "firefox": ("firefox-esr", [START_APP, "firefox", folder, answer], "AXWebArea", None, {}),
        "chromium": ("chromium",
                     ["/usr/lib/chromium/chromium", "--no-sandbox",
                      "--force-renderer-accessibility",
                      "--no-first-run", "--no-default-browser-check", "--disable-sync",
                      "--password-store=basic", "--class=chromium",
                      "--user-data-dir=" + os.path.join(folder, "chromium"), answer],
                     "AXWebArea", None, {}),
    }


def run_agent(target, actions, environment, budget=None):
    request = {"protocolVersion": "brimlet.driver_broker.v1", "sessionId": "chrome-cost",
               "seatLease": "chrome-cost", "targetBundleId": target, "reportDurations": True,
               "reportTruncation": True, "actions": actions}
    if budget is not None:
        request["nodeBudget"] = budget
    done = subprocess.run([AGENT, "run"], input=json.dumps(request), capture_output=True,
                          text=True, env=environment, timeout=600)
    return json.loads(done.stdout)["receipts"]


def query(selector):
    return {"kind": "query", "selector": selector}


def content_index(roles, scope, content):
    """Where the content starts in the walk's order: the element after the scope's first one."""
    want = scope if scope else content
    if want not in roles:
        return None
    return roles.index(want) + (1 if scope else 0)


def read(receipt):
    return {"elements": len(receipt.get("queryResult", [])),
            "truncated": receipt.get("truncated", "no"), "seconds": receipt.get("duration")}


def measure(name):
    folder = tempfile.mkdtemp(prefix="chrome-cost.")
    target, command, scope, content, extra = apps(folder)[name]
    environment = dict(os.environ, **extra)
    global RAISED
    if name == "calc":
        RAISED = RAISED_CALC
    if name.startswith("qt5"):
        # The agent names a Qt example by a desktop entry of its own.
        os.makedirs(os.path.join(folder, "data/applications"))
        with open(os.path.join(folder, "data/applications", target + ".desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n"
                        % (target, command[0]))
    app = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           start_new_session=True)
    try:
        # Wait (with a deadline) until the agent sees the content, then once more until the
        # tree's size stays the same between two reads: a toolkit fills its tree in bursts.
        deadline = time.monotonic() + 90
        roles, last = [], None
        while True:
            if time.monotonic() > deadline:
                raise SystemExit("%s: no content seen within 90 s; roles read: %s"
                                 % (name, sorted(set(roles))))
            try:
                receipt = run_agent(target, [query({})], environment, RAISED)[0]
            except (json.JSONDecodeError, KeyError, subprocess.TimeoutExpired):
                continue
            roles = [e["role"] for e in receipt.get("queryResult", [])]
            if content_index(roles, scope, content) is not None and len(roles) == last:
                break
            last = len(roles)
        full = receipt
        first = content_index(roles, scope, content)

        # The outermost chrome: in the order of CHROME_ROLES, those not inside one already read.
        chrome = [False] * len(roles)
        pending = []
        positions = {role: [i for i, r in enumerate(roles) if r == role] for role in CHROME_ROLES}
        for role in CHROME_ROLES:
            pending += [(role, n, p) for n, p in enumerate(positions[role])]
        subtrees = run_agent(target, [query({"within": {"role": r, "index": n}})
                                      for r, n, _ in pending], environment, RAISED)
        mismatches = 0
        outermost = {role: 0 for role in CHROME_ROLES}
        covered = set()
        for (role, _, position), sub in sorted(zip(pending, subtrees), key=lambda x: x[0][2]):
            if position in covered:
                continue
            sub_roles = [e["role"] for e in sub.get("queryResult", [])]
            if roles[position:position + len(sub_roles)] != sub_roles:
                mismatches += 1
            outermost[role] += 1
            for i in range(position, min(position + len(sub_roles), len(roles))):
                chrome[i] = True
                covered.add(i)

        reads = {}
        if scope:
            inside = {"within": {"role": scope}}
            default = run_agent(target, [query({"role": scope}), query(inside)], environment)
            raised = run_agent(target, [query(inside)], environment, RAISED)
            reads = {"defaultBudget": dict(read(default[0]), scopeFound=read(default[0])[
                "elements"] > 0), "within": read(default[1]), "raisedBudget": read(raised[0])}
        histogram = full["postActionStructuralState"]["roleHistogram"]
        return {
            "app": name, "elements": len(roles), "truncated": full.get("truncated", "no"),
            "wholeReadSeconds": full.get("duration"),
            "chromeElements": sum(chrome),
            "outermostChrome": outermost,
            "menuAndToolbarRoles": {r: histogram.get(r, 0)
                                    for r in ("AXMenuBar", "AXMenu", "AXMenuItem", "AXToolbar")},
            "contentAt": first,
            "chromeBeforeContent": sum(chrome[:first]),
            "subtreesNotContiguous": mismatches,
            "reads": reads,
        }
    finally:
        try:
            os.killpg(app.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            app.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait()
        shutil.rmtree(folder, ignore_errors=True)


def end_on_signal(number, _frame):
    # The desktop ends its command with TERM: the application and its folder go too.
    raise SystemExit(128 + number)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    signal.signal(signal.SIGTERM, end_on_signal)
    signal.signal(signal.SIGHUP, end_on_signal)
    print(json.dumps(measure(sys.argv[1])))
