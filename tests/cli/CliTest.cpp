// The built agent as the broker sees it: arguments, standard input, output, error and status.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#ifndef __APPLE__
#include <elf.h>
#endif

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "AgentProcess.h"

namespace quillfen {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

const std::string kAgent = QF_AGENT_PATH;
const std::string kVersionLine = "brimlet.driver_broker.v1\n";

// No display, no session bus: the agent must not reach a desktop from these tests.
test::ProcessOptions isolated(std::string input = {}) {
  test::ProcessOptions options;
  options.input = std::move(input);
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "AT_SPI_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    options.environment[name] = std::nullopt;
  }
  return options;
}

test::ProcessResult agent(const std::vector<std::string>& arguments, std::string input = {}) {
  test::ProcessResult result = test::runProcess(kAgent, arguments, isolated(std::move(input)));
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.signal, 0);
  return result;
}

// Keys of the top-level object in the order the text lists them.
std::vector<std::string> keysInTextOrder(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) {
    keys.push_back(item.key());
  }
  return keys;
}

TEST(ModeTest, SelectionTable) {
  enum Answer { kVersion, kSelfCheck, kRegister, kRun, kUnknown };
  struct Case {
    std::vector<std::string> arguments;
    Answer answer;
    std::string unknownMode;
  };
  const std::vector<Case> cases = {
      {{"version"}, kVersion, ""},
      {{"--version"}, kVersion, ""},
      {{"ver--sion--"}, kVersion, ""},
      {{"version", "register"}, kVersion, ""},
      {{"self-check"}, kSelfCheck, ""},
      {{"--self-check"}, kSelfCheck, ""},
      {{"register"}, kRegister, ""},
      {{"--register"}, kRegister, ""},
      {{}, kRun, ""},
      {{"run"}, kRun, ""},
      {{"--run"}, kRun, ""},
      {{"run--"}, kRun, ""},
      {{"r--un"}, kRun, ""},
      {{"----run", "version"}, kRun, ""},
      {{"--"}, kUnknown, ""},
      {{""}, kUnknown, ""},
      {{"Version"}, kUnknown, "Version"},
      {{"self--check"}, kUnknown, "selfcheck"},
      {{"selfcheck"}, kUnknown, "selfcheck"},
      {{"---run"}, kUnknown, "-run"},
      {{"-run"}, kUnknown, "-run"},
      {{"run "}, kUnknown, "run "},
      {{"help", "run"}, kUnknown, "help"},
      {{"v\xC3\xA9rsion"}, kUnknown, "v\xC3\xA9rsion"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) {
      shown += "[" + a + "]";
    }
    SCOPED_TRACE("arguments " + shown);
    // Input that is not a request: run mode answers 3, the other modes ignore it.
    const test::ProcessResult r = agent(c.arguments, "not a request");
    switch (c.answer) {
      case kVersion:
        EXPECT_EQ(r.out, kVersionLine);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        break;
      case kSelfCheck:
        EXPECT_TRUE(json::parse(r.out).contains("healthy"));
        // Outside a desktop: the reasons only (AdministrativeModeTest).
        EXPECT_TRUE(r.err.starts_with("self-check: no display")) << r.err;
        EXPECT_EQ(r.status, 0);
        break;
      case kRegister:
        EXPECT_EQ(json::parse(r.out).value("kind", ""), "native_gui");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        break;
      case kRun:
        EXPECT_EQ(json::parse(r.out).value("sessionId", ""), "unknown");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 3);
        break;
      case kUnknown:
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "unknown mode: " + c.unknownMode + "\n");
        EXPECT_EQ(r.status, 64);
        break;
    }
  }
}

TEST(AdministrativeModeTest, VersionIsOneExactLine) {
  const test::ProcessResult r = agent({"version"}, std::string(100000, '{'));
  EXPECT_EQ(r.out, kVersionLine);
  EXPECT_EQ(r.status, 0);
}

#ifndef __APPLE__
// What the program headers of an ELF executable say about where and how it is loaded.
struct LoadedImage {
  bool elf = false;
  std::uint16_t type = 0;    // ET_EXEC: one fixed address; ET_DYN: placed anew at each start
  bool interpreter = false;  // a PT_INTERP: linked against shared libraries
  bool textRelocations = false;
};

LoadedImage loadedImage(const std::string& path) {
  LoadedImage image;
  std::ifstream in(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!in.read(reinterpret_cast<char*>(&header), sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return image;
  }
  image.elf = true;
  image.type = header.e_type;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  in.read(reinterpret_cast<char*>(segments.data()),
          static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)));
  for (const auto& segment : segments) {
    if (segment.p_type == PT_INTERP) {
      image.interpreter = true;
    }
    if (segment.p_type == PT_DYNAMIC) {
      std::vector<Elf64_Dyn> entries(segment.p_filesz / sizeof(Elf64_Dyn));
      in.seekg(static_cast<std::streamoff>(segment.p_offset));
      in.read(reinterpret_cast<char*>(entries.data()),
              static_cast<std::streamsize>(entries.size() * sizeof(Elf64_Dyn)));
      for (const auto& entry : entries) {
        if (entry.d_tag == DT_TEXTREL ||
            (entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_TEXTREL) != 0)) {
          image.textRelocations = true;
        }
      }
    }
  }
  return image;
}

// The modes program parses what other processes write (the request, applications' replies):
// it and the entry point that starts it are placed at an address of their own at every start,
// position-independent, with no code to patch where they are loaded. The entry point carries
// no program interpreter outside the sanitizers (it is linked statically); the modes program
// loads a few shared libraries.
TEST(AdministrativeModeTest, BothProgramsArePlacedAnewAtEachStart) {
  const std::string modes =
      std::filesystem::path(kAgent).replace_filename("QuillfenDriverAgentModes").string();
  for (const std::string& program : {kAgent, modes}) {
    const LoadedImage image = loadedImage(program);
    ASSERT_TRUE(image.elf) << program;
    EXPECT_EQ(image.type, ET_DYN) << program;
    EXPECT_FALSE(image.textRelocations) << program;
  }
#if QF_AGENT_STATIC
  EXPECT_FALSE(loadedImage(kAgent).interpreter);
#endif
  EXPECT_TRUE(loadedImage(modes).interpreter);
}

// The executable alone, without the modes program beside it (Linux; on macOS all is one
// executable): `version` and unknown modes still answer; the other modes say what is missing
// and end with status 70.
TEST(AdministrativeModeTest, TheModesProgramIsNeededOnlyBeyondVersion) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qf-cli-alone-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path alone = dir / "QuillfenDriverAgent";
  fs::copy_file(kAgent, alone, fs::copy_options::overwrite_existing);

  const test::ProcessResult version = test::runProcess(alone.string(), {"version"}, isolated());
  EXPECT_EQ(version.out, kVersionLine);
  EXPECT_EQ(version.status, 0);
  const test::ProcessResult unknown = test::runProcess(alone.string(), {"help"}, isolated());
  EXPECT_EQ(unknown.err, "unknown mode: help\n");
  EXPECT_EQ(unknown.status, 64);
  for (const char* mode : {"self-check", "register", "run"}) {
    const test::ProcessResult r = test::runProcess(alone.string(), {mode}, isolated("{}"));
    EXPECT_EQ(r.status, 70) << mode;
    EXPECT_EQ(r.out, "") << mode;
    EXPECT_TRUE(r.err.starts_with("cannot load the agent's modes:")) << mode << ": " << r.err;
    EXPECT_NE(r.err.find("QuillfenDriverAgentModes: No such file or directory"), std::string::npos)
        << mode << ": " << r.err;
  }
  fs::remove_all(dir);
}

// The modes program answers only the modes the entry point hands it, exactly as selected there.
TEST(AdministrativeModeTest, TheModesProgramAnswersOnlyItsModes) {
  const std::string modes =
      std::filesystem::path(kAgent).replace_filename("QuillfenDriverAgentModes").string();
  const struct {
    std::vector<std::string> arguments;
    const char* err;
  } cases[] = {
      {{"version"}, "unknown mode: version\n"},
      {{"--run"}, "unknown mode: --run\n"},
      {{}, "unknown mode: \n"},
      {{"run", "register"}, "unknown mode: \n"},
      {{"register", "session.json"}, "unknown mode: \n"},
      {{"mcp", "session.json", "more"}, "unknown mode: \n"},
  };
  for (const auto& c : cases) {
    const test::ProcessResult r = test::runProcess(modes, c.arguments, isolated("{}"));
    EXPECT_EQ(r.status, 64) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  const test::ProcessResult registered = test::runProcess(modes, {"register"}, isolated());
  EXPECT_EQ(registered.status, 0);
  EXPECT_EQ(registered.out, agent({"register"}).out);
}
#endif

TEST(AdministrativeModeTest, OnlyRunModeWaitsForTheEndOfInput) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"version"}, {"self-check"}, {"register"}, {"unknown"}}) {
    test::ProcessOptions options = isolated("{");
    options.closeInput = false;
    const test::ProcessResult r = test::runProcess(kAgent, arguments, options);
    EXPECT_FALSE(r.timedOut) << arguments[0];
    EXPECT_NE(r.status, -1) << arguments[0];
  }
  test::ProcessOptions options = isolated("{}");
  options.closeInput = false;
  options.timeLimit = std::chrono::milliseconds(300);
  EXPECT_TRUE(test::runProcess(kAgent, {"run"}, options).timedOut);
}

TEST(AdministrativeModeTest, RegisterPrintsTheDefaultManifest) {
  const test::ProcessResult r = agent({"register"});
  ASSERT_EQ(r.status, 0);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n");
  const ordered_json manifest = ordered_json::parse(r.out);
  EXPECT_EQ(keysInTextOrder(manifest),
            (std::vector<std::string>{"bundleIdentifier", "capabilities", "endpoint", "kind",
                                      "platform", "protocolVersion", "requiresLease", "surface"}));
  EXPECT_EQ(manifest["bundleIdentifier"], "org.quillfen.DriverAgent");
  EXPECT_EQ(manifest["capabilities"], ordered_json({"read", "write", "destructive"}));
  EXPECT_EQ(manifest["endpoint"], "loopback://quillfen-driver-agent/exec");
  EXPECT_EQ(manifest["platform"], "darwin");
  EXPECT_EQ(manifest["requiresLease"], true);
  EXPECT_EQ(manifest["surface"], "desktop_app");
  EXPECT_EQ(manifest["protocolVersion"].get<std::string>() + "\n", agent({"version"}).out);
}

TEST(AdministrativeModeTest, SelfCheckWithoutADesktopGrantsNothing) {
  const test::ProcessResult r = agent({"self-check"});
  ASSERT_EQ(r.status, 0);
  // Why, on standard error: one line for each thing missing, the document unchanged.
  EXPECT_EQ(r.err,
            "self-check: no display: DISPLAY is not set\n"
            "self-check: no session bus: DBUS_SESSION_BUS_ADDRESS is not set and "
            "$XDG_RUNTIME_DIR/bus is absent\n"
            "self-check: no accessibility bus: neither AT_SPI_BUS_ADDRESS, the display's "
            "AT_SPI_BUS nor the session bus names one\n");
  const ordered_json report = ordered_json::parse(r.out);
  EXPECT_EQ(keysInTextOrder(report),
            (std::vector<std::string>{"accessibilityTrusted", "healthy", "protocolVersion",
                                      "screenRecordingGranted"}));
  EXPECT_EQ(report["accessibilityTrusted"], false);
  EXPECT_EQ(report["screenRecordingGranted"], false);
  EXPECT_EQ(report["healthy"], false);
  EXPECT_EQ(report["protocolVersion"], "brimlet.driver_broker.v1");
}

TEST(AdministrativeModeTest, SelfCheckNamesADisplayThatCannotBeOpened) {
  test::ProcessOptions options = isolated();
  options.environment["DISPLAY"] = ":4321";  // no server listens there
  const test::ProcessResult r = test::runProcess(kAgent, {"self-check"}, options);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(ordered_json::parse(r.out)["healthy"], false);
  EXPECT_NE(r.err.find("self-check: the display :4321 cannot be opened or read\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("DISPLAY is not set"), std::string::npos) << r.err;
}

const json kBaseRequest = json::parse(R"({
  "sessionId": "sess-1", "seatLease": "lease", "targetBundleId": "com.t",
  "consent": {"allowScreenshots": true},
  "actions": [
    {"kind": "click", "point": {"x": 1, "y": 2}},
    {"kind": "scroll", "scroll": {"dx": 1, "dy": -1, "at": {"x": 0, "y": 0}}},
    {"kind": "query", "selector": {"index": 0, "title": "t"}, "expect": {"exists": true}}
  ]})");

TEST(RunModeTest, UnreadableInputGetsTheFallbackResponse) {
  const test::ProcessResult r = agent({"run"}, "{\"sessionId\": \"sess-1\"}");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
  const ordered_json response = ordered_json::parse(r.out);
  EXPECT_EQ(keysInTextOrder(response),
            (std::vector<std::string>{"error", "ok", "protocolVersion", "receipts", "sessionId"}));
  EXPECT_EQ(response["error"], "decode: seatLease: required key is missing");
  EXPECT_EQ(response["ok"], false);
  EXPECT_EQ(response["protocolVersion"], "brimlet.driver_broker.v1");
  EXPECT_EQ(response["receipts"], ordered_json::array());
  EXPECT_EQ(response["sessionId"], "unknown");
}

TEST(RunModeTest, StatusThreeForEveryUnreadableInput) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;  // the whole "error" text, or empty to check the prefix only
  };
  std::vector<Case> cases = {
      {"empty input", "", ""},
      {"not JSON", "hello", ""},
      {"array at top", "[]", "decode: expected an object, got array"},
      {"number at top", "3", "decode: expected an object, got number"},
      {"string at top", "\"x\"", "decode: expected an object, got string"},
      {"trailing text", kBaseRequest.dump() + " {}", ""},
      {"100000 nested arrays", std::string(100000, '[') + std::string(100000, ']'),
       "decode: arrays and objects nest deeper than 64 levels"},
      {"unclosed nesting", std::string(100000, '['),
       "decode: arrays and objects nest deeper than 64 levels"},
      {"ill-formed UTF-8", "{\"sessionId\": \"a\xFF\"}", ""},
      {"overlong UTF-8", "{\"sessionId\": \"\xC0\xAF\"}", ""},
      {"lone high surrogate", R"({"sessionId": "\uD83D"})", ""},
      {"lone low surrogate", R"({"sessionId": "\uDE00"})", ""},
      {"reversed surrogates", R"({"sessionId": "\uDE00\uD83D"})", ""},
  };
  struct Change {
    const char* pointer;
    std::optional<json> value;  // nullopt: remove the key
    const char* error;
  };
  const std::vector<Change> changes = {
      {"/sessionId", std::nullopt, "sessionId: required key is missing"},
      {"/sessionId", nullptr, "sessionId: required key is null"},
      {"/seatLease", std::nullopt, "seatLease: required key is missing"},
      {"/seatLease", nullptr, "seatLease: required key is null"},
      {"/targetBundleId", std::nullopt, "targetBundleId: required key is missing"},
      {"/targetBundleId", nullptr, "targetBundleId: required key is null"},
      {"/actions", std::nullopt, "actions: required key is missing"},
      {"/actions", nullptr, "actions: required key is null"},
      {"/actions/0/kind", std::nullopt, "actions[0].kind: required key is missing"},
      {"/actions/0/kind", nullptr, "actions[0].kind: required key is null"},
      {"/actions/0/point/x", std::nullopt, "actions[0].point.x: required key is missing"},
      {"/actions/0/point/y", nullptr, "actions[0].point.y: required key is null"},
      {"/actions/1/scroll/dx", std::nullopt, "actions[1].scroll.dx: required key is missing"},
      {"/actions/1/scroll/dy", nullptr, "actions[1].scroll.dy: required key is null"},
      {"/sessionId", 7, "sessionId: expected a string, got number"},
      {"/seatLease", json::array(), "seatLease: expected a string, got array"},
      {"/targetBundleId", false, "targetBundleId: expected a string, got boolean"},
      {"/actions", "click", "actions: expected an array, got string"},
      {"/consent/allowScreenshots", "true",
       "consent.allowScreenshots: expected a boolean, got string"},
      {"/actions/2/expect/exists", "yes",
       "actions[2].expect.exists: expected a boolean, got string"},
      {"/actions/2/selector/index", 1.5,
       "actions[2].selector.index: must be a whole number, got 1.5"},
      {"/actions/1/scroll/dx", json::parse("9223372036854775808"),
       "actions[1].scroll.dx: must be a whole number within the signed 64-bit range, got "
       "9223372036854775808"},
      {"/actions/0/point", "1,2", "actions[0].point: expected an object, got string"},
      {"/actions/1/scroll/at", json::array({0, 0}),
       "actions[1].scroll.at: expected an object, got array"},
      {"/actions/0/point/x", "1", "actions[0].point.x: expected a number, got string"},
      {"/actions/1/kind", "Click", R"(actions[1].kind: "Click" is not an action kind)"},
      {"/actions/1/kind", "double_click",
       R"(actions[1].kind: "double_click" is not an action kind)"},
      {"/actions/2/kind", "QUERY", R"(actions[2].kind: "QUERY" is not an action kind)"},
  };
  for (const auto& change : changes) {
    json document = kBaseRequest;
    const json::json_pointer pointer(change.pointer);
    if (change.value) {
      document[pointer] = *change.value;
    } else {
      document[pointer.parent_pointer()].erase(pointer.back());
    }
    cases.push_back({std::string(change.pointer) + " " +
                         (change.value ? change.value->dump() : std::string("removed")),
                     document.dump(), std::string("decode: ") + change.error});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProcessResult r = agent({}, c.bytes);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    json response;
    ASSERT_NO_THROW(response = json::parse(r.out)) << r.out;
    EXPECT_EQ(response["sessionId"], "unknown");
    EXPECT_EQ(response["ok"], false);
    EXPECT_EQ(response["receipts"], json::array());
    const std::string error = response.value("error", "");
    if (c.error.empty()) {
      EXPECT_EQ(error.rfind("decode: ", 0), 0u) << error;
      EXPECT_GT(error.size(), std::string("decode: ").size());
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(RunModeTest, ReadingRulesAndLimits) {
  // Built as text: a document of a million actions is slow to build as values.
  const auto withActions = [](std::size_t count) {
    std::string text =
        R"({"sessionId": "s", "seatLease": "l", "targetBundleId": "t", "actions": [)";
    for (std::size_t i = 0; i < count; ++i) {
      text += i == 0 ? R"({"kind": "healthTick"})" : R"(, {"kind": "healthTick"})";
    }
    return text + "]}";
  };
  std::string request = kBaseRequest.dump();
  request.pop_back();  // the closing brace, to add keys after the others
  const struct {
    std::string name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"a denial said twice", request + R"(, "deniedApps": ["x"], "deniedApps": []})",
       "decode: deniedApps: duplicate key"},
      {"a key said twice in an action",
       R"({"sessionId": "s", "seatLease": "l", "targetBundleId": "t",
           "actions": [{"kind": "healthTick"}, {"kind": "click", "kind": "healthTick"}]})",
       "decode: actions[1].kind: duplicate key"},
      {"a NUL byte after the document", kBaseRequest.dump() + std::string(1, '\0') + "anything",
       "decode: parse error at line 1, column " + std::to_string(kBaseRequest.dump().size() + 1) +
           ": syntax error - unexpected NUL byte (U+0000) outside a string"},
      {"one action too many", withActions(10'001), "decode: actions: more than 10000 elements"},
      {"a million actions", withActions(1'000'000), "decode: actions: more than 10000 elements"},
      {"one byte beyond 64 MiB", std::string((std::size_t{64} << 20) + 1, ' ') + "{}",
       "decode: standard input holds more than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ProcessResult r = agent({}, c.bytes);
    EXPECT_EQ(r.status, 3);
    json response;
    ASSERT_NO_THROW(response = json::parse(r.out)) << r.out;
    EXPECT_EQ(response.value("error", ""), c.error);
    EXPECT_EQ(response["sessionId"], "unknown");
  }
  // The largest readable request is answered.
  json document = json::parse(withActions(10'000));
  document["protocolVersion"] = "brimlet.driver_broker.v0";
  const test::ProcessResult r = agent({}, document.dump());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(json::parse(r.out).value("error", ""),
            "unsupported protocol: brimlet.driver_broker.v0");
}

TEST(RunModeTest, AStandardInputLeftOpenIsAnswered) {
  json refused = kBaseRequest;
  refused["protocolVersion"] = "brimlet.driver_broker.v0";  // answered without a desktop
  const struct {
    std::string name;
    std::string bytes;
    int status;
    std::string error;
  } cases[] = {
      {"a whole request", refused.dump() + "\n", 2,
       "unsupported protocol: brimlet.driver_broker.v0"},
      {"bytes after the request", refused.dump() + " x", 3, ""},
      {"a request cut short", refused.dump().substr(0, 40), 3,
       "decode: standard input held no whole document within 10 s (40 bytes read, still open)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ProcessOptions options = isolated(c.bytes);
    options.closeInput = false;
    options.timeLimit = std::chrono::seconds(30);  // far beyond the agent's own bound
    const test::ProcessResult r = test::runProcess(kAgent, {}, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, c.status);
    json response;
    ASSERT_NO_THROW(response = json::parse(r.out)) << r.out;
    if (c.error.empty()) {
      EXPECT_EQ(response.value("error", "").rfind("decode: parse error", 0), 0u);
    } else {
      EXPECT_EQ(response.value("error", ""), c.error);
    }
  }
}

TEST(RunModeTest, ReadableRequestIsAnsweredNotRejected) {
  // Refused for its protocol, so no desktop is touched however run mode is wired.
  json document = kBaseRequest;
  document["protocolVersion"] = "brimlet.driver_broker.v0";
  const test::ProcessResult r = agent({"run"}, document.dump());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  const json response = json::parse(r.out);
  EXPECT_EQ(response["sessionId"], "sess-1");
  EXPECT_EQ(response["ok"], false);
  EXPECT_EQ(response["protocolVersion"], "brimlet.driver_broker.v1");
  EXPECT_TRUE(response.contains("error"));
  EXPECT_EQ(response.value("error", "").rfind("decode: ", 0), std::string::npos);
}

// The MCP mode reads its second argument, a session file, and serves only a session that
// reads and is admitted; it ends with status 0 when its input closes.
TEST(McpModeTest, ServesOnlyAnAdmittedSession) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qf-cli-mcp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto session = [&dir](const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  };
  const std::string base = R"("sessionId":"s","seatLease":"l","targetBundleId":"app")";
  const std::string admitted = session("admitted.json", "{" + base + R"(,"actions":[]})");
  const std::string withActions =
      session("actions.json", "{" + base + R"(,"actions":[{"kind":"query"}]})");
  const std::string mistyped = session("mistyped.json", R"({"sessionId":1,"actions":[]})");
  const std::string refused =
      session("refused.json",
              "{" + base + R"(,"protocolVersion":"brimlet.driver_broker.v0","actions":[]})");
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;  // how standard error begins
  } cases[] = {
      {{"mcp"}, 3, "mcp: a session file is required: QuillfenDriverAgent mcp SESSION.json\n"},
      {{"mcp", (dir / "none.json").string()},
       3,
       "mcp: cannot open the session " + (dir / "none.json").string() +
           ": No such file or directory\n"},
      {{"mcp", mistyped},
       3,
       "mcp: the session " + mistyped + " is not a request: sessionId: expected a string"},
      {{"mcp", withActions},
       3,
       "mcp: the session " + withActions +
           " is not a request: actions: a session holds no actions"},
      {{"mcp", refused}, 2, "mcp: the session " + refused + " is refused: unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const test::ProcessResult r = agent(c.arguments, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
  }
  for (const char* mode : {"mcp", "--mcp"}) {
    const test::ProcessResult r =
        agent({mode, admitted},
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n\n"
              "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
              "{\"jsonrpc\":\"2.0\",\"id\":\"two\",\"method\":\"ping\"}");
    EXPECT_EQ(r.status, 0) << mode;
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_EQ(r.out,
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":\"two\",\"jsonrpc\":\"2.0\","
              "\"result\":{}}\n")
        << mode;
  }
  std::filesystem::remove_all(dir);
}

TEST(RunModeTest, TheRequestDigestIsOfTheBytesAsRead) {
  json document = kBaseRequest;
  document["protocolVersion"] = "brimlet.driver_broker.v0";
  // Whitespace around the document and a key order of the writer's own: the digest is of the
  // bytes, not of the document read from them.
  document["reportDigests"] = true;
  const std::string bytes = " \n" + document.dump(1) + "\n\t\n";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr),
            1);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  const test::ProcessResult asked = agent({"run"}, bytes);
  EXPECT_EQ(asked.status, 2);
  EXPECT_EQ(json::parse(asked.out).value("requestSha256", ""), hex) << asked.out;

  document.erase("reportDigests");
  const test::ProcessResult plain = agent({"run"}, document.dump());
  EXPECT_FALSE(json::parse(plain.out).contains("requestSha256")) << plain.out;
  // Unreadable input has no request to digest.
  const test::ProcessResult unreadable = agent({"run"}, R"({"reportDigests": true})");
  EXPECT_EQ(unreadable.status, 3);
  EXPECT_FALSE(json::parse(unreadable.out).contains("requestSha256")) << unreadable.out;
}

TEST(AgentProcessTest, EnvironmentInputAndTimeLimit) {
  test::ProcessOptions options;
  options.input = "abc";
  options.environment["QF_PROBE"] = "value with spaces";
  options.environment["HOME"] = std::nullopt;
  const test::ProcessResult env = test::runProcess("/usr/bin/env", {}, options);
  EXPECT_EQ(env.status, 0);
  EXPECT_NE(env.out.find("QF_PROBE=value with spaces\n"), std::string::npos);
  EXPECT_EQ(("\n" + env.out).find("\nHOME="), std::string::npos);

  const test::ProcessResult cat = test::runProcess("/bin/cat", {}, options);
  EXPECT_EQ(cat.out, "abc");

  test::ProcessOptions brief;
  brief.timeLimit = std::chrono::milliseconds(200);
  const test::ProcessResult slow = test::runProcess("/bin/sleep", {"30"}, brief);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_EQ(slow.signal, SIGKILL);

  const test::ProcessResult failing = test::runProcess("/bin/sh", {"-c", "echo e >&2; exit 7"});
  EXPECT_EQ(failing.status, 7);
  EXPECT_EQ(failing.err, "e\n");
  EXPECT_THROW(test::runProcess("/nonexistent/program", {}), std::system_error);
}

}  // namespace
}  // namespace quillfen
