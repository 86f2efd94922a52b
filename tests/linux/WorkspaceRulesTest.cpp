// The workspace's pure rules: which IDs name a process.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/ApplicationMatching.h"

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

}  // namespace
}  // namespace quillfen::platform::linux_desktop
