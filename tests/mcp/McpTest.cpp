// The MCP mode's decisions: the tools' schemas against the request's own fields, the mapping
// of a call's arguments to the one action of a request, the refusals, and the JSON-RPC answers
// over a host that records the requests instead of running them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Contract.h"
#include "McpProtocol.h"
#include "McpServer.h"
#include "McpTools.h"

namespace quillfen::mcp {
namespace {

using nlohmann::json;

std::set<std::string> keysOf(const json& object) {
  std::set<std::string> keys;
  for (const auto& item : object.items()) {
    keys.insert(item.key());
  }
  return keys;
}

const json& toolNamed(std::string_view name) {
  for (const json& tool : toolDefinitions()) {
    if (tool.at("name") == name) {
      return tool;
    }
  }
  throw std::runtime_error("no tool " + std::string(name));
}

TEST(McpToolsTest, OneToolPerKindWithTheFieldsItReads) {
  const struct {
    ActionKind kind;
    std::set<std::string> fields;
    std::set<std::string> required;
  } cases[] = {
      {ActionKind::launch, {"label"}, {}},
      {ActionKind::focus, {"label"}, {}},
      {ActionKind::click, {"selector", "point", "label"}, {}},
      {ActionKind::doubleClick, {"selector", "point", "label"}, {}},
      {ActionKind::typeText, {"text", "label"}, {"text"}},
      {ActionKind::keyPress, {"keys", "label"}, {"keys"}},
      {ActionKind::scroll, {"scroll", "label"}, {"scroll"}},
      {ActionKind::query, {"selector", "label"}, {}},
      {ActionKind::assert, {"selector", "expect", "label"}, {}},
      {ActionKind::screenshot, {"scope", "selector", "label"}, {}},
      {ActionKind::frontmost, {"label"}, {}},
      {ActionKind::healthTick, {"label"}, {}},
      {ActionKind::rightClick, {"selector", "point", "label"}, {}},
      {ActionKind::hover, {"selector", "point", "label"}, {}},
      {ActionKind::drag, {"selector", "point", "to", "label"}, {"to"}},
      {ActionKind::press, {"selector", "label"}, {"selector"}},
      {ActionKind::setValue, {"selector", "text", "label"}, {"selector", "text"}},
  };
  ASSERT_EQ(toolDefinitions().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const json& tool = toolDefinitions()[i];
    SCOPED_TRACE(tool.dump());
    EXPECT_EQ(tool.at("name"), rawValue(c.kind));
    EXPECT_EQ(toolKind(tool.at("name").get<std::string>()), c.kind);
    EXPECT_GT(tool.at("description").get<std::string>().size(), 40U);
    const json& schema = tool.at("inputSchema");
    EXPECT_EQ(schema.at("type"), "object");
    EXPECT_EQ(schema.at("additionalProperties"), false);
    EXPECT_EQ(keysOf(schema.at("properties")), c.fields);
    const std::set<std::string> required = schema.contains("required")
                                               ? schema.at("required").get<std::set<std::string>>()
                                               : std::set<std::string>{};
    EXPECT_EQ(required, c.required);
    EXPECT_EQ(tool.at("annotations").at("readOnlyHint"),
              !isWrite(c.kind) && c.kind != ActionKind::launch && c.kind != ActionKind::focus);
    EXPECT_EQ(tool.at("annotations").at("destructiveHint"), isWrite(c.kind));
  }
  EXPECT_EQ(toolKind("Click"), std::nullopt);
  EXPECT_EQ(toolKind(""), std::nullopt);
}

// Every key that the request's records carry has its schema, so a field the reader learns is
// not silently out of the model's reach (or refused as unknown).
TEST(McpToolsTest, TheSchemasHoldEveryKeyOfTheRecords) {
  DriverAction full;
  full.selector = ElementSelector{"AXButton", "OK", "ok", "v", 1};
  full.point = Point{1, 2};
  full.to = Point{3, 4};
  full.text = "t";
  full.keys = std::vector<std::string>{"return"};
  full.scroll = ScrollSpec{1, 2, Point{5, 6}};
  full.expect = Expectation{true, "a", "b", 2};
  full.label = "l";
  full.scope = ScreenshotScope::element;
  const json written = toJson(full);
  std::set<std::string> offered;
  for (const json& tool : toolDefinitions()) {
    for (const auto& [field, schema] : tool.at("inputSchema").at("properties").items()) {
      offered.insert(field);
      if (schema.contains("properties")) {
        EXPECT_EQ(keysOf(schema.at("properties")), keysOf(written.at(field))) << field;
        EXPECT_EQ(schema.at("additionalProperties"), false) << field;
      }
    }
  }
  std::set<std::string> fields = keysOf(written);
  fields.erase("kind");
  EXPECT_EQ(offered, fields);
  EXPECT_EQ(keysOf(toolNamed("scroll")
                       .at("inputSchema")
                       .at("properties")
                       .at("scroll")
                       .at("properties")
                       .at("at")
                       .at("properties")),
            (std::set<std::string>{"x", "y"}));
}

TEST(McpToolsTest, ArgumentsBecomeTheAction) {
  const struct {
    ActionKind kind;
    const char* arguments;  // nullptr: none given
    const char* action;
  } cases[] = {
      {ActionKind::healthTick, nullptr, R"({"kind":"healthTick"})"},
      {ActionKind::healthTick, "null", R"({"kind":"healthTick"})"},
      {ActionKind::launch, R"({"label":"start"})", R"({"kind":"launch","label":"start"})"},
      {ActionKind::click, R"({"selector":{"role":"AXButton","index":0}})",
       R"({"kind":"click","selector":{"role":"AXButton","index":0}})"},
      {ActionKind::drag, R"({"point":{"x":1,"y":2},"to":{"x":3.5,"y":4}})",
       R"({"kind":"drag","point":{"x":1,"y":2},"to":{"x":3.5,"y":4}})"},
      {ActionKind::screenshot, R"({"scope":"window"})",
       R"({"kind":"screenshot","scope":"window"})"},
      // A null is absent, as for the reader.
      {ActionKind::query, R"({"selector":null,"label":null})",
       R"({"kind":"query","selector":null,"label":null})"},
      {ActionKind::setValue, R"({"selector":{"title":"Name"},"text":"x"})",
       R"({"kind":"setValue","selector":{"title":"Name"},"text":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments == nullptr ? "none" : c.arguments);
    const json arguments = c.arguments == nullptr ? json() : json::parse(c.arguments);
    const json action = actionForCall(c.kind, c.arguments == nullptr ? nullptr : &arguments);
    EXPECT_EQ(action, json::parse(c.action));
    EXPECT_NO_THROW((void)fromJson<DriverAction>(action));
  }
}

TEST(McpToolsTest, ArgumentsOutsideTheToolAreRefused) {
  const struct {
    ActionKind kind;
    const char* arguments;
    const char* message;
  } cases[] = {
      // What the session fixed: the application, the lists, consent, the kind.
      {ActionKind::launch, R"({"targetBundleId":"gnome-calculator"})",
       "arguments.targetBundleId: fixed by the session for the server's life"},
      {ActionKind::query, R"({"approvedApps":["*"]})",
       "arguments.approvedApps: fixed by the session"},
      {ActionKind::query, R"({"deniedApps":[]})", "arguments.deniedApps: fixed by the session"},
      {ActionKind::screenshot, R"({"consent":{"allowScreenshots":true}})",
       "arguments.consent: fixed by the session"},
      {ActionKind::click, R"({"kind":"typeText"})", "arguments.kind: fixed by the session"},
      {ActionKind::query, R"({"actions":[]})", "arguments.actions: fixed by the session"},
      // Keys the tool does not take, at any level: the reader would ignore them.
      {ActionKind::query, R"({"selector":{"name":"OK"}})",
       "arguments.selector.name: not an argument of query; it takes identifier, index, role, "
       "title, valueContains"},
      {ActionKind::typeText, R"({"selector":{"role":"AXTextField"},"text":"x"})",
       "arguments.selector: not an argument of typeText; it takes label, text"},
      {ActionKind::scroll, R"({"scroll":{"dx":0,"dy":1,"at":{"x":1,"y":2,"z":3}}})",
       "arguments.scroll.at.z: not an argument of scroll"},
      {ActionKind::healthTick, R"({"point":{"x":1,"y":2}})",
       "arguments.point: not an argument of healthTick; it takes label"},
      // Required by the tool.
      {ActionKind::typeText, R"({})", "arguments.text: required by typeText"},
      {ActionKind::drag, R"({"point":{"x":1,"y":2},"to":null})", "arguments.to: required by drag"},
      {ActionKind::scroll, R"({"scroll":{"dx":1}})", "arguments.scroll.dy: required by scroll"},
      // Types, as the request reader judges them.
      {ActionKind::click, R"({"point":{"x":"left","y":1}})", "arguments.point.x: "},
      {ActionKind::query, R"({"selector":{"index":1.5}})", "arguments.selector.index: "},
      {ActionKind::screenshot, R"({"scope":"Window"})",
       "arguments.scope: \"Window\" is not a screenshot scope"},
      {ActionKind::keyPress, R"({"keys":"return"})", "arguments.keys: "},
      {ActionKind::query, R"([1])", "arguments: expected an object, got array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const json arguments = json::parse(c.arguments);
    try {
      (void)actionForCall(c.kind, &arguments);
      ADD_FAILURE() << "accepted";
    } catch (const InvalidArguments& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
    }
  }
}

TEST(McpSessionTest, ASessionIsARequestWithoutActions) {
  const json session = readSession(
      R"({"sessionId":"s","seatLease":"l","targetBundleId":"app","actions":[],"future":1})");
  EXPECT_EQ(session.at("future"), 1);  // kept as written, for the run-mode process to read
  const struct {
    const char* bytes;
    const char* message;
  } refused[] = {
      {R"({"sessionId":"s","seatLease":"l","targetBundleId":"app","actions":[{"kind":"query"}]})",
       "actions: a session holds no actions (each tool call is one action), got 1"},
      {R"({"sessionId":"s","seatLease":"l","targetBundleId":"app"})",
       "actions: required key is missing"},
      {R"({"sessionId":"s","seatLease":"l","targetBundleId":"app","actions":[],"actions":[]})",
       "actions: duplicate key"},
      {R"({"sessionId":"s","seatLease":"l","targetBundleId":7,"actions":[]})", "targetBundleId: "},
      {"", ""},
  };
  for (const auto& c : refused) {
    try {
      (void)readSession(c.bytes);
      ADD_FAILURE() << c.bytes;
    } catch (const DecodeError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
    }
  }
}

// A server over a host that answers every request with `reply` and records what it was given.
struct Fixture {
  std::vector<std::string> requests;
  std::string reply;
  std::string failure;
  Server server{json::parse(R"({"sessionId":"mcp","seatLease":"lease","targetBundleId":"app",
                                "deniedApps":["calc"],"screenshotDir":"/shots","actions":[]})"),
                Host{[this](const std::string& request) {
                       requests.push_back(request);
                       return RunOutcome{reply, failure.empty() ? 0 : -1, failure};
                     },
                     [](const std::string& path) -> std::optional<std::string> {
                       if (path == "/shots/a.png") {
                         return "iVBORw0KGgo=";
                       }
                       return std::nullopt;
                     }}};

  json ask(const std::string& line) {
    const std::optional<std::string> answer = server.answerLine(line);
    return answer ? json::parse(*answer) : json();
  }
  void initialize(const char* revision) {
    const json answer = ask(std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize",)") +
                            R"("params":{"protocolVersion":")" + revision +
                            R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
  }
};

std::string call(const char* name, const char* arguments) {
  return std::string(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":")") +
         name + R"(","arguments":)" + arguments + "}}";
}

TEST(McpServerTest, ProtocolErrors) {
  const struct {
    const char* line;
    json id;
    int code;
    const char* message;
  } cases[] = {
      {"{", nullptr, kParseError, "parse error: "},
      {R"({"a":1,"a":2})", nullptr, kParseError, "parse error: a: duplicate key"},
      {"[]", nullptr, kInvalidRequest, "invalid request: batches are not supported"},
      {"3", nullptr, kInvalidRequest, "invalid request: a message is an object"},
      {R"({"id":1,"method":"ping"})", 1, kInvalidRequest, "invalid request: jsonrpc must be"},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 1, kInvalidRequest, "invalid request: "},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr, kInvalidRequest,
       "invalid request: id must be"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr, kInvalidRequest,
       "invalid request"},
      {R"({"jsonrpc":"2.0","id":2})", 2, kInvalidRequest, "invalid request: method is missing"},
      {R"({"jsonrpc":"2.0","id":2,"method":7})", 2, kInvalidRequest,
       "invalid request: method must"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})", 3, kMethodNotFound,
       "method not found: resources/list"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":[]})", 4, kInvalidParams,
       "params: expected an object, got array"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/list","params":{"cursor":"x"}})", 5,
       kInvalidParams, "params.cursor: "},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{}})", 6, kInvalidParams,
       "params.protocolVersion: "},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})", 7, kInvalidParams,
       "params.name: "},
      {R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"format"}})", "s",
       kInvalidParams, "unknown tool: format"},
  };
  Fixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const json answer = fixture.ask(c.line);
    EXPECT_EQ(answer.at("jsonrpc"), "2.0");
    EXPECT_EQ(answer.at("id"), c.id);
    EXPECT_EQ(answer.at("error").at("code"), c.code);
    EXPECT_TRUE(answer.at("error").at("message").get<std::string>().starts_with(c.message))
        << answer.dump();
  }
  EXPECT_TRUE(fixture.requests.empty());
}

TEST(McpServerTest, NotificationsAndResponsesGetNoAnswer) {
  Fixture fixture;
  for (const char* line : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                           R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})",
                           R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"click"}})",
                           R"({"jsonrpc":"2.0","id":9,"result":{}})"}) {
    EXPECT_EQ(fixture.server.answerLine(line), std::nullopt) << line;
  }
  EXPECT_TRUE(fixture.requests.empty());
}

TEST(McpServerTest, InitializeAgreesOnARevision) {
  const struct {
    const char* asked;
    const char* agreed;
  } cases[] = {{"2025-11-25", "2025-11-25"},
               {"2025-06-18", "2025-06-18"},
               {"2024-11-05", "2024-11-05"},
               {"2099-01-01", "2025-11-25"},
               {"", "2025-11-25"}};
  for (const auto& c : cases) {
    Fixture fixture;
    const json answer =
        fixture.ask(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") +
                    R"({"protocolVersion":")" + c.asked + R"(","capabilities":{}}})");
    const json& result = answer.at("result");
    EXPECT_EQ(result.at("protocolVersion"), c.agreed) << c.asked;
    EXPECT_EQ(result.at("capabilities"), json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(result.at("serverInfo").at("name"), "QuillfenDriverAgent");
  }
  Fixture fixture;
  EXPECT_EQ(fixture.ask(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
            json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
  EXPECT_EQ(fixture.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").at("result"),
            (json{{"tools", toolDefinitions()}}));
}

// Since 2025-11-25 a bad argument is the tool's failure, which the model reads; before, the
// protocol's.
TEST(McpServerTest, BadArgumentsByRevision) {
  const char* bad = R"({"targetBundleId":"calc"})";
  Fixture current;
  current.initialize("2025-11-25");
  const json result = current.ask(call("launch", bad)).at("result");
  EXPECT_EQ(result.at("isError"), true);
  EXPECT_TRUE(result.at("content").at(0).at("text").get<std::string>().starts_with(
      "arguments.targetBundleId: fixed by the session"));
  Fixture older;
  older.initialize("2025-06-18");
  const json error = older.ask(call("launch", bad)).at("error");
  EXPECT_EQ(error.at("code"), kInvalidParams);
  EXPECT_TRUE(error.at("message").get<std::string>().starts_with("arguments.targetBundleId"));
  EXPECT_TRUE(current.requests.empty());
  EXPECT_TRUE(older.requests.empty());
}

// A receipt as the run-mode process writes it.
std::string response(bool ok, const char* receiptFields, const char* error = nullptr) {
  std::string receipts = "[]";
  if (receiptFields != nullptr) {
    receipts = std::string(R"([{"schema":"brimlet.native_app_runtime_receipt.v1","action":"x",)") +
               R"("bundleIdentifier":"app","binarySha256":"unavailable",)" +
               R"("frontmostTargetMatch":true,"postActionStructuralState":{"elementCount":0,)" +
               R"("roleHistogram":{}},"reversible":true,"ts":"t","receiptId":"r",)" +
               receiptFields + "}]";
  }
  return std::string(R"({"protocolVersion":"brimlet.driver_broker.v1","sessionId":"mcp","ok":)") +
         (ok ? "true" : "false") + R"(,"receipts":)" + receipts +
         (error ? std::string(R"(,"error":")") + error + "\"" : "") + "}";
}

TEST(McpServerTest, ACallIsOneRequestOfOneAction) {
  Fixture fixture;
  fixture.reply = response(true, R"("succeeded":true,"queryResult":[])");
  const json answer = fixture.ask(call("query", R"({"selector":{"role":"AXButton"}})"));
  ASSERT_EQ(fixture.requests.size(), 1U);
  // The session as written, its actions the one action.
  EXPECT_EQ(json::parse(fixture.requests[0]),
            json::parse(R"({"sessionId":"mcp","seatLease":"lease","targetBundleId":"app",
                            "deniedApps":["calc"],"screenshotDir":"/shots",
                            "actions":[{"kind":"query","selector":{"role":"AXButton"}}]})"));
  EXPECT_EQ(answer.at("id"), "c");
  const json& result = answer.at("result");
  EXPECT_EQ(result.at("isError"), false);
  EXPECT_EQ(result.at("structuredContent").at("receiptId"), "r");
  EXPECT_EQ(result.at("structuredContent").at("queryResult"), json::array());
  ASSERT_EQ(result.at("content").size(), 1U);
  EXPECT_EQ(json::parse(result.at("content").at(0).at("text").get<std::string>()),
            result.at("structuredContent"));
}

TEST(McpServerTest, ResultsOfTheRunModeProcess) {
  const struct {
    const char* name;
    std::string reply;
    std::string failure;
    bool isError;
    std::vector<std::string> content;  // each item's type, and its text when a message
  } cases[] = {
      {"failed action",
       response(false, R"("succeeded":false,"errorMessage":"element not found: x")"),
       "",
       true,
       {"text:element not found: x", "text"}},
      {"refused request",
       response(false, nullptr, "consent denied for app: app"),
       "",
       true,
       {"text:consent denied for app: app", "text"}},
      {"screenshot",
       response(true, R"("succeeded":true,"screenshotPath":"/shots/a.png")"),
       "",
       false,
       {"text", "image"}},
      {"unreadable screenshot",
       response(true, R"("succeeded":true,"screenshotPath":"/shots/gone.png")"),
       "",
       false,
       {"text", "text:the screenshot /shots/gone.png could not be read"}},
      {"killed", "", "killed", true, {"text:the action was not answered: killed"}},
      {"no response", "{", "", true, {"text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    fixture.reply = c.reply;
    fixture.failure = c.failure;
    const json result = fixture.ask(call("screenshot", "{}")).at("result");
    EXPECT_EQ(result.at("isError"), c.isError);
    ASSERT_EQ(result.at("content").size(), c.content.size()) << result.dump();
    for (std::size_t i = 0; i < c.content.size(); ++i) {
      const json& item = result.at("content").at(i);
      const std::string& expected = c.content[i];
      const std::size_t colon = expected.find(':');
      EXPECT_EQ(item.at("type"), expected.substr(0, colon));
      if (colon != std::string::npos) {
        EXPECT_EQ(item.at("text"), expected.substr(colon + 1));
      }
      if (item.at("type") == "image") {
        EXPECT_EQ(item.at("data"), "iVBORw0KGgo=");
        EXPECT_EQ(item.at("mimeType"), "image/png");
      }
    }
    EXPECT_EQ(result.contains("structuredContent"), c.failure.empty() && c.reply != "{");
  }
}

// The child's pipes: a request far larger than a pipe holds goes in while its echo comes out;
// a child past its bound is killed; one that cannot start says why.
TEST(McpServerTest, RunsTheRequestInAChild) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qf-mcp-child-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string echo = (dir / "echo").string();
  std::ofstream(echo) << "#!/bin/sh\nexec cat\n";
  std::filesystem::permissions(echo, std::filesystem::perms::owner_all);
  const std::string large(std::size_t{3} << 20, 'q');
  const RunOutcome echoed = runInChild(echo, large, std::chrono::seconds(60));
  EXPECT_EQ(echoed.failure, "");
  EXPECT_EQ(echoed.status, 0);
  EXPECT_TRUE(echoed.output == large) << echoed.output.size();

  const RunOutcome late = runInChild(echo, "x", std::chrono::milliseconds(0));
  EXPECT_EQ(late.failure, "the run-mode process took more than 0 s and was killed");
  EXPECT_EQ(late.status, -1);

  const RunOutcome missing = runInChild((dir / "none").string(), "x", std::chrono::seconds(60));
  EXPECT_EQ(missing.failure,
            "cannot start " + (dir / "none").string() + ": No such file or directory");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillfen::mcp
