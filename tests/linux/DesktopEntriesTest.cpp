#include "workspace/DesktopEntries.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Two data directories (high above low) and a bin directory first on PATH holding the one
// installed program, qf-entry-tool.
class DesktopEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qf-entries-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = fs::canonical(pattern).string();
    dataDirs_ = {root_ + "/high", root_ + "/low"};
    fs::create_directories(root_ + "/bin");
    tool_ = root_ + "/bin/qf-entry-tool";
    std::ofstream(tool_) << "#!/bin/sh\n";
    ::chmod(tool_.c_str(), 0755);
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    ::setenv("PATH", (root_ + "/bin:" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(root_);
  }

  // Writes `body` under "[Desktop Entry]" as DATA/applications/RELATIVE.
  std::string write(const std::string& data, const std::string& relative, const std::string& body,
                    const std::string& group = "Desktop Entry") {
    const std::string file = root_ + "/" + data + "/applications/" + relative;
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file) << "[" << group << "]\n" << body;
    return file;
  }
  static std::string app(const std::string& more = "") {
    return "Type=Application\nName=Tool\nExec=qf-entry-tool %U\n" + more;
  }

  std::string root_;
  std::vector<std::string> dataDirs_;
  std::string tool_;
  std::string savedPath_;
};

TEST_F(DesktopEntriesTest, IdsJoinSubdirectoriesWithHyphens) {
  write("high", "gtk3-demo.desktop", app());
  write("high", "kde/konsole.desktop", app());
  write("high", "a/b/c.desktop", app());
  write("high", "notes.txt", app());
  write("high", "a-b/c.desktop", app());  // the same ID as a/b/c: read after it
  fs::create_directory_symlink(root_ + "/high/applications", root_ + "/high/applications/a/up");

  const auto files = applicationsIn(root_ + "/high/applications");
  const std::string dir = root_ + "/high/applications/";
  std::map<std::string, std::string> expected = {
      {"a-b-c.desktop", dir + "a/b/c.desktop"},
      {"gtk3-demo.desktop", dir + "gtk3-demo.desktop"},
      {"kde-konsole.desktop", dir + "kde/konsole.desktop"},
  };
  // The link leads back to a directory being read: nothing under it is found again.
  for (const auto& [id, file] : files) {
    if (!expected.contains(id)) {
      ADD_FAILURE() << "unexpected " << id << " -> " << file;
    }
  }
  for (const auto& [id, file] : expected) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(files.contains(id));
    EXPECT_EQ(files.at(id), file);
  }
  EXPECT_TRUE(applicationsIn(root_ + "/no-such-dir").empty());
}

TEST_F(DesktopEntriesTest, WhichFileAnIdFindsAndWhichEntriesAreInstalled) {
  write("high", "same.desktop", app());
  write("low", "same.desktop", app());
  write("high", "hidden-above.desktop", app("Hidden=true\n"));
  write("low", "hidden-above.desktop", app());
  write("high", "link-above.desktop", "Type=Link\nURL=https://example.invalid\n");
  write("low", "link-above.desktop", app());
  write("low", "only-low.desktop", app("NoDisplay=true\n"));
  write("high", "no-try-exec.desktop", app("TryExec=qf-no-such-program\n"));
  write("high", "no-exec-program.desktop", "Type=Application\nExec=qf-no-such-program\n");
  write("high", "unparsed-exec.desktop", "Type=Application\nExec=qf-entry-tool \"open\n");
  write("high", "other-group-first.desktop", app(), "Desktop Action new");
  write("high", "kde/konsole.desktop", app());
  write("high", "no-exec.desktop", "Type=Application\nName=Nothing to run\n");

  const std::string high = root_ + "/high/applications/";
  const std::string low = root_ + "/low/applications/";
  const struct {
    const char* id;
    std::optional<std::string> found;  // the file findDesktopEntry answers
    bool installed;                    // among installedDesktopEntries
  } cases[] = {
      {"same", high + "same.desktop", true},
      {"hidden-above", std::nullopt, false},
      // An entry above that does not load leaves the lookup to the one below, but still hides
      // it from the installed entries.
      {"link-above", low + "link-above.desktop", false},
      {"only-low", low + "only-low.desktop", true},
      {"no-try-exec", std::nullopt, false},
      {"no-exec-program", std::nullopt, false},
      {"unparsed-exec", std::nullopt, false},
      {"other-group-first", std::nullopt, false},
      {"kde-konsole", high + "kde/konsole.desktop", true},
      {"no-exec", high + "no-exec.desktop", true},
      {"kde/konsole", std::nullopt, false},
      {"", std::nullopt, false},
      {"absent", std::nullopt, false},
  };
  const auto installed = installedDesktopEntries(dataDirs_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto entry = findDesktopEntry(c.id, dataDirs_);
    EXPECT_EQ(entry ? std::optional(entry->filename) : std::nullopt, c.found);
    if (entry) {
      EXPECT_EQ(entry->id, c.id);
    }
    const auto listed = std::ranges::find(installed, std::string(c.id), &DesktopEntry::id);
    EXPECT_EQ(listed != installed.end(), c.installed);
    if (listed != installed.end() && c.found) {
      EXPECT_EQ(listed->filename, *c.found);
    }
  }
  EXPECT_EQ(installed.size(), 4u);
  EXPECT_TRUE(std::ranges::is_sorted(installed, {}, &DesktopEntry::id));
}

TEST_F(DesktopEntriesTest, WhatAnEntrySaysAboutItsProgram) {
  const fs::path sh = fs::canonical("/bin/sh");
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> executable;  // canonical, as matching compares it
    std::optional<std::string> onPath;      // desktopEntryExecutable
    std::optional<std::string> wmClass;
  } cases[] = {
      {"exec", app(), tool_, tool_, std::nullopt},
      {"try exec first", app("TryExec=sh\n"), sh.string(), std::nullopt, std::nullopt},
      {"leading spaces", "Type=Application\nExec=  qf-entry-tool --x\n", tool_, tool_,
       std::nullopt},
      // The first word as it stands, as GIO names the program: env, not the tool.
      {"env first", "Type=Application\nExec=env A=1 qf-entry-tool\n",
       fs::canonical("/usr/bin/env").string(), std::nullopt, std::nullopt},
      {"no exec", "Type=Application\n", std::nullopt, std::nullopt, std::nullopt},
      {"window class", app("StartupWMClass=Tool-Window\n"), tool_, tool_, "Tool-Window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write("high", "entry.desktop", c.body);
    const auto entry = loadDesktopEntry(file, dataDirs_);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->id, "entry");
    EXPECT_EQ(entry->executable, c.executable);
    EXPECT_EQ(entry->startupWMClass, c.wmClass);
    const auto program = desktopEntryExecutable(file);
    if (c.onPath) {
      EXPECT_EQ(program, c.onPath);
    } else if (c.executable) {
      ASSERT_TRUE(program.has_value());
      EXPECT_EQ(fs::canonical(*program).string(), *c.executable);
    } else {
      EXPECT_EQ(program, std::nullopt);
    }
  }
  // Anywhere, Hidden or not: the file is what was asked for.
  const std::string elsewhere = root_ + "/elsewhere/tool.desktop";
  fs::create_directories(root_ + "/elsewhere");
  std::ofstream(elsewhere) << "[Desktop Entry]\n" << app("Hidden=true\n");
  const auto entry = loadDesktopEntry(elsewhere, dataDirs_);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->id, "tool");
  EXPECT_EQ(loadDesktopEntry(root_ + "/elsewhere/none.desktop", dataDirs_), std::nullopt);
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
