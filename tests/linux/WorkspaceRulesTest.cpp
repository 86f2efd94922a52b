// The workspace's pure rules: which IDs name a process, and which processes of a launch's
// process tree are the application's instance.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rules/ApplicationMatching.h"
#include "rules/ProcessTree.h"

namespace quillfen::platform::linux_desktop {
namespace {

const DesktopEntry kFactory{"gtk3-widget-factory",
                            "/usr/share/applications/gtk3-widget-factory.desktop",
                            "/usr/bin/gtk3-widget-factory", std::nullopt};
const DesktopEntry kDemo{"gtk3-demo", "/usr/share/applications/gtk3-demo.desktop",
                         "/usr/bin/gtk3-demo", "Gtk3-demo"};
const DesktopEntry kScript{"qf-script", "/home/u/.local/share/applications/qf-script.desktop",
                           "/usr/bin/python3.11", std::nullopt};

WindowFacts window(std::optional<std::string> applicationId,
                   std::optional<std::string> wmClass = std::nullopt,
                   std::optional<std::string> wmInstance = std::nullopt) {
  return {1, std::move(applicationId), std::move(wmInstance), std::move(wmClass)};
}

TEST(ApplicationMatching, InstancesOfAnId) {
  ProcessFacts factory{10, "/usr/bin/gtk3-widget-factory", std::nullopt, {}, {}};
  factory.windows = {window("org.gtk.WidgetFactory", "Gtk3-widget-factory")};
  ProcessFacts python{11, "/usr/bin/python3.11", std::nullopt, {}, {}};
  ProcessFacts launchedPython = python;
  launchedPython.launchedDesktopFile = kScript.filename;
  ProcessFacts launchedHere = python;
  launchedHere.launchedHere = {kScript.filename};
  ProcessFacts demoByClass{
      12, "/opt/demo/bin/demo", std::nullopt, {}, {window(std::nullopt, "Other", "Gtk3-demo")}};
  ProcessFacts windowless{13, "/usr/bin/gtk3-demo", std::nullopt, {}, {}};

  const struct {
    const char* name;
    const ProcessFacts& process;
    std::string id;
    const DesktopEntry* entry;
    bool instance;
  } cases[] = {
      {"published ID, no entry", factory, "org.gtk.WidgetFactory", nullptr, true},
      {"entry's executable", factory, "gtk3-widget-factory", &kFactory, true},
      {"another entry", factory, "gtk3-demo", &kDemo, false},
      {"published IDs compare exactly", factory, "org.gtk.widgetfactory", nullptr, false},
      {"no ID", factory, "", &kFactory, false},
      {"an interpreter proves nothing", python, "qf-script", &kScript, false},
      {"launched from the entry by GIO", launchedPython, "qf-script", &kScript, true},
      {"launched from the entry here", launchedHere, "qf-script", &kScript, true},
      {"WM_CLASS instance against StartupWMClass", demoByClass, "gtk3-demo", &kDemo, true},
      {"executable without a window", windowless, "gtk3-demo", &kDemo, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isInstance(c.process, c.id, c.entry), c.instance);
  }
}

TEST(ApplicationMatching, PrimaryIdPrefersTheLaunchEntryThenPublishedEntryThenClass) {
  const std::vector<DesktopEntry> entries = {
      kFactory,
      kDemo,
      kScript,
      {"org.example.Editor", "/usr/share/applications/org.example.Editor.desktop",
       "/usr/bin/editor", std::nullopt},
      {"editor-alias", "/usr/share/applications/editor-alias.desktop", "/usr/bin/editor",
       "EditorClass"},
      {"b-viewer", "/usr/share/applications/b-viewer.desktop", "/usr/bin/viewer", std::nullopt},
      {"a-viewer", "/usr/share/applications/a-viewer.desktop", "/usr/bin/viewer", std::nullopt},
  };
  const struct {
    const char* name;
    ProcessFacts process;
    std::optional<std::string> primary;
  } cases[] = {
      {"executable before published ID",
       {10, "/usr/bin/gtk3-widget-factory", std::nullopt, {}, {window("org.gtk.WidgetFactory")}},
       "gtk3-widget-factory"},
      {"launch entry first",
       {11,
        "/usr/bin/editor",
        "/usr/share/applications/editor-alias.desktop",
        {},
        {window("org.example.Editor")}},
       "editor-alias"},
      {"published ID that names an entry",
       {12, "/usr/bin/editor", std::nullopt, {}, {window("org.example.Editor", "EditorClass")}},
       "org.example.Editor"},
      {"StartupWMClass before executable",
       {13, "/usr/bin/editor", std::nullopt, {}, {window(std::nullopt, "EditorClass")}},
       "editor-alias"},
      {"first entry by ID among equal matches",
       {14, "/usr/bin/viewer", std::nullopt, {}, {}},
       "a-viewer"},
      {"published ID without entry",
       {15, "/usr/bin/python3.11", std::nullopt, {}, {window("org.example.Tool", "Tool")}},
       "org.example.Tool"},
      {"WM_CLASS class last",
       {16, "/opt/x/bin/x", std::nullopt, {}, {window(std::nullopt, "X")}},
       "X"},
      {"nothing to go by", {17, std::nullopt, std::nullopt, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(primaryApplicationId(c.process, entries), c.primary);
  }
}

TEST(ApplicationMatching, DesktopFileIds) {
  const std::vector<std::string> dirs = {"/home/u/.local/share", "/usr/share/", "/usr/local/share"};
  const struct {
    const char* filename;
    const char* id;
  } cases[] = {
      {"/usr/share/applications/gtk3-demo.desktop", "gtk3-demo"},
      {"/usr/local/share/applications/kde/konsole.desktop", "kde-konsole"},
      {"/home/u/.local/share/applications/a/b/c.desktop", "a-b-c"},
      {"/tmp/elsewhere/tool.desktop", "tool"},
      {"/usr/share/other/applications/x.desktop", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    EXPECT_EQ(desktopFileId(c.filename, dirs), c.id);
  }
}

TEST(ApplicationMatching, EveryIdentifierOfAnApplication) {
  const DesktopEntry alias{"org.gtk.WidgetFactory",
                           "/u/share/applications/org.gtk.WidgetFactory.desktop",
                           "/usr/bin/gtk3-widget-factory", std::nullopt};
  const DesktopEntry byClass{"factory-launcher", "/u/share/applications/factory-launcher.desktop",
                             "/opt/launcher", "Gtk3-widget-factory"};
  const DesktopEntry otherScript{"qf-other-script", "/u/share/applications/qf-other-script.desktop",
                                 "/usr/bin/python3.11", std::nullopt};
  ProcessFacts running{10, "/usr/bin/gtk3-widget-factory", std::nullopt, {}, {}};
  running.windows = {window("org.gtk.WidgetFactory", "Gtk3-widget-factory")};
  const std::vector<DesktopEntry> entries{kFactory, kDemo, kScript, byClass, otherScript};
  const std::vector<DesktopEntry> withAlias{kFactory, alias, kDemo};
  const std::vector<ProcessFacts> none;
  const std::vector<ProcessFacts> factoryRuns{running};

  const struct {
    const char* name;
    std::string id;
    const std::vector<DesktopEntry>& entries;
    const std::vector<ProcessFacts>& processes;
    std::vector<std::string> identifiers;
  } cases[] = {
      {"the published ID leads to the running instance's entries",
       "org.gtk.WidgetFactory",
       entries,
       factoryRuns,
       {"org.gtk.WidgetFactory", "gtk3-widget-factory", "factory-launcher", "Gtk3-widget-factory"}},
      {"the entry ID leads to the published ID",
       "gtk3-widget-factory",
       entries,
       factoryRuns,
       {"gtk3-widget-factory", "org.gtk.WidgetFactory", "factory-launcher", "Gtk3-widget-factory"}},
      {"not running: entries that run the same program",
       "gtk3-widget-factory",
       withAlias,
       none,
       {"gtk3-widget-factory", "org.gtk.WidgetFactory"}},
      {"not running: StartupWMClass", "gtk3-demo", entries, none, {"gtk3-demo", "Gtk3-demo"}},
      {"an interpreter links no entries", "qf-script", entries, none, {"qf-script"}},
      {"an unknown ID names only itself",
       "org.example.None",
       entries,
       factoryRuns,
       {"org.example.None"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applicationIdentifiers(c.id, c.entries, c.processes), c.identifiers);
  }
}

// A process tree: each process's parent.
ParentOf parents(std::map<std::int32_t, std::int32_t> tree) {
  return [tree = std::move(tree)](std::int32_t pid) -> std::optional<std::int32_t> {
    const auto found = tree.find(pid);
    return found != tree.end() ? std::optional(found->second) : std::nullopt;
  };
}

// LibreOffice: a desktop launcher (1000) started oosplash (2000, the launched process), which
// runs soffice.bin (2001), which runs a helper (2002). A terminal (3000) was launched from its
// entry too; a shell (3001) in it runs a program (3002). 4000 merely inherited an old launch.
const ParentOf kTree = parents({{1000, 1},
                                {2000, 1000},
                                {2001, 2000},
                                {2002, 2001},
                                {3000, 1000},
                                {3001, 3000},
                                {3002, 3001},
                                {4000, 1}});

TEST(ProcessTree, WhatLiesBelowALaunchedProcess) {
  const struct {
    const char* name;
    std::int32_t pid;
    std::int32_t root;
    bool below;
  } cases[] = {
      {"the process itself", 2000, 2000, true},
      {"its child", 2001, 2000, true},
      {"its grandchild", 2002, 2000, true},
      {"its parent", 1000, 2000, false},
      {"a sibling", 3000, 2000, false},
      {"an unrelated process", 4000, 2000, false},
      {"a process that has gone", 9999, 2000, false},
      {"everything lies below the first process", 2002, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inProcessTree(c.pid, c.root, kTree), c.below);
  }
}

TEST(ProcessTree, AChainThatNeverEndsIsGivenUp) {
  // A cycle cannot happen in /proc, but a table that says so must not hang the walk.
  EXPECT_FALSE(inProcessTree(10, 30, parents({{10, 20}, {20, 10}})));
  int asked = 0;
  const ParentOf deep = [&](std::int32_t pid) -> std::optional<std::int32_t> {
    ++asked;
    return pid + 1;
  };
  EXPECT_FALSE(inProcessTree(2, 1, deep));
  EXPECT_LE(asked, kDeepestProcessTree + 1);
}

TEST(ProcessTree, WhoseLaunchAnInheritedVariableIs) {
  const struct {
    const char* name;
    std::int32_t pid;
    std::int32_t launcher;  // what GIO_LAUNCHED_DESKTOP_FILE_PID names
    bool launcherShowsWindow;
    bool owns;
  } cases[] = {
      {"the launched process", 2000, 2000, false, true},
      {"the launched process with its window", 3000, 3000, true, true},
      {"the program below a windowless launcher", 2001, 2000, false, true},
      {"deeper below a windowless launcher", 2002, 2000, false, true},
      {"a program started in a launched terminal", 3002, 3000, true, false},
      {"the named process is no ancestor", 4000, 2000, false, false},
      {"the named process has gone", 2001, 5555, false, false},
      {"the first process names everyone's ancestor", 2001, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ownsInheritedLaunch(c.pid, c.launcher, c.launcherShowsWindow, kTree), c.owns);
  }
}

TEST(ProcessTree, InstancesWithAWindowComeFirstThenTheOldest) {
  const struct {
    const char* name;
    std::vector<InstanceCandidate> candidates;
    std::vector<std::int32_t> order;
  } cases[] = {
      {"a windowless launcher after its program",
       {{2000, 100, false}, {2001, 110, true}},
       {2001, 2000}},
      {"two with windows: the oldest", {{7, 300, true}, {5, 200, true}}, {5, 7}},
      {"none with a window: the oldest", {{7, 300, false}, {5, 200, false}}, {5, 7}},
      {"the same start: by process id", {{9, 100, true}, {8, 100, true}}, {8, 9}},
      {"mixed", {{1, 10, false}, {2, 40, true}, {3, 20, true}, {4, 5, false}}, {3, 2, 4, 1}},
      {"none", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(instanceOrder(c.candidates), c.order);
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
