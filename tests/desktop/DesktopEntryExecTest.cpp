// Exec lines of desktop entries: each launches exactly the argument vector the Desktop Entry
// Specification gives it, or is refused; nothing ever runs through a shell.
#include <filesystem>

#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

class DesktopEntryExecTest : public DesktopTest {};

struct Record {
  pid_t pid = -1;
  std::vector<std::string> argv;
};

std::optional<Record> readRecord(const std::string& path) {
  if (!std::filesystem::exists(path)) {
    return std::nullopt;
  }
  const std::string contents = readFile(path);
  Record record;
  std::size_t start = 0;
  bool first = true;
  while (start < contents.size()) {
    const std::size_t end = contents.find('\0', start);
    const std::string field = contents.substr(start, end - start);
    if (first) {
      record.pid = std::stoi(field);
      first = false;
    } else {
      record.argv.push_back(field);
    }
    start = end + 1;
  }
  return record;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(DesktopEntryExecTest, ExecLinesLaunchExactlyTheirArgumentsWithoutAShell) {
  // In the Exec values below, RECORDER stands for the recording program, CANARY for a file that
  // only a shell would create, ENTRY for the entry's own path. The file's string escapes (\\ for
  // one backslash) come first, then the Exec quoting rules.
  struct Case {
    const char* name;
    std::string exec;
    // The arguments after the program; nullopt when the launch must be refused. With `prefix`
    // only the first arguments are fixed (the rest is text a shell would have read as commands).
    std::optional<std::vector<std::string>> arguments;
    bool prefix = false;
    // Reserved characters left unquoted make the line invalid: refusing it is right too.
    bool mayRefuse = false;
  };
  const std::vector<Case> cases = {
      {"plain words", "RECORDER alpha beta", {{"alpha", "beta"}}},
      {"quotes and escaped quotes",
       R"(RECORDER "two words" "say \\"hi\\"" "")",
       {{"two words", "say \"hi\"", ""}}},
      {"escapes inside quotes",
       R"(RECORDER "\\$HOME" "\\`id\\`" "back\\\\slash")",
       {{"$HOME", "`id`", "back\\slash"}}},
      {"percent signs", "RECORDER 100%% %%u", {{"100%", "%u"}}},
      {"field codes without files",
       "RECORDER %f %F %u %U --name %c --file %k %i",
       {{"--name", "Exec Case", "--file", "ENTRY", "--icon", "qf-exec-icon"}}},
      {"shell metacharacters",
       R"(RECORDER "a;touch CANARY" "b|touch CANARY" "c>CANARY" $(touch CANARY) `touch CANARY` ;touch CANARY)",
       {{"a;touch CANARY", "b|touch CANARY", "c>CANARY"}},
       true},
      {"unquoted glob and tilde", "RECORDER * ~ ~/x", {{"*", "~", "~/x"}}, false, true},
      {"equals sign and a quoted percent",
       R"(RECORDER --opt=value "100%%")",
       {{"--opt=value", "100%"}}},
      {"unclosed quote", R"(RECORDER "never closed)", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Every other entry is found over XDG_DATA_DIRS instead of XDG_DATA_HOME.
    const bool inDataDirs = i % 2 == 1;
    SCOPED_TRACE(std::string(c.name) + (inDataDirs ? " (XDG_DATA_DIRS)" : " (XDG_DATA_HOME)"));
    const TempDir dataHome;
    const TempDir emptyHome;
    const std::string canary = dataHome.path() + "/CANARY";
    const std::string recordPath = dataHome.path() + "/argv";
    const std::string entryPath = dataHome.path() + "/applications/qf-exec-case.desktop";
    const std::string exec =
        replaceAll(replaceAll(c.exec, "RECORDER", QF_ARGV_RECORDER_PATH), "CANARY", canary);
    ASSERT_EQ(writeDesktopEntry(dataHome.path(), "qf-exec-case",
                                "Name=Exec Case\nIcon=qf-exec-icon\nExec=" + exec + "\n"),
              entryPath);

    const AgentRun run =
        runAgent(makeRequest("qf-exec-case", json::array({action("launch")})),
                 inDataDirs ? EnvironmentChange()
                                  .set("XDG_DATA_HOME", emptyHome.path())
                                  .set("XDG_DATA_DIRS", dataHome.path() + ":/usr/share")
                                  .set("QUILLFEN_ARGV_RECORD", recordPath)
                            : EnvironmentChange()
                                  .set("XDG_DATA_HOME", dataHome.path())
                                  .set("QUILLFEN_ARGV_RECORD", recordPath));
    ASSERT_TRUE(run.response.is_object()) << run.transcript();
    std::optional<Record> record;
    if (c.mayRefuse && run.process.exitStatus == 2) {
      EXPECT_FALSE(run.receipt(0).value("errorMessage", "").empty());
      EXPECT_FALSE(readRecord(recordPath)) << "a refused entry ran";
    } else if (c.arguments) {
      EXPECT_EQ(run.process.exitStatus, 0) << run.transcript();
      ASSERT_TRUE(waitUntil([&] { return (record = readRecord(recordPath)).has_value(); }))
          << "the program never ran\n"
          << run.transcript();
      endProcess(record->pid);
      ASSERT_FALSE(record->argv.empty());
      EXPECT_EQ(record->argv[0], QF_ARGV_RECORDER_PATH);
      std::vector<std::string> expected = *c.arguments;
      for (std::string& argument : expected) {
        argument = replaceAll(replaceAll(argument, "CANARY", canary), "ENTRY", entryPath);
      }
      std::vector<std::string> actual(record->argv.begin() + 1, record->argv.end());
      if (c.prefix) {
        ASSERT_GE(actual.size(), expected.size());
        actual.resize(expected.size());
      }
      EXPECT_EQ(actual, expected);
    } else {
      EXPECT_EQ(run.process.exitStatus, 2) << run.transcript();
      EXPECT_FALSE(run.receipt(0).value("errorMessage", "").empty());
      EXPECT_FALSE(readRecord(recordPath)) << "a refused entry ran";
    }
    EXPECT_FALSE(std::filesystem::exists(canary)) << "a shell ran part of the Exec line";
  }
}

}  // namespace
}  // namespace quillfen::desktop_test
