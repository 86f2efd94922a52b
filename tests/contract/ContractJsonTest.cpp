#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Contract.h"
#include "DecodeTesting.h"
#include "JsonReader.h"
#include "Text.h"

namespace quillfen {
namespace {

using testing::decodeFailure;

using nlohmann::json;

DriverAction only(ActionKind kind) {
  DriverAction action;
  action.kind = kind;
  return action;
}

// A request with the four required keys and one action; `actions` replaces the action list.
std::string request(const std::string& actions = R"([{"kind": "click"}])",
                    const std::string& extra = "") {
  return R"({"sessionId": "s1", "seatLease": "lease", "targetBundleId": "com.t", )" + extra +
         R"("actions": )" + actions + "}";
}

TEST(RequestReadingTest, MinimalRequestTakesTheDefaults) {
  const DriverRequest r = decodeRequest(request("[]"));
  EXPECT_EQ(r.protocolVersion, "brimlet.driver_broker.v1");
  EXPECT_EQ(r.sessionId, "s1");
  EXPECT_EQ(r.seatLease, "lease");
  EXPECT_EQ(r.targetBundleId, "com.t");
  EXPECT_EQ(r.approvedApps, std::vector<std::string>{"com.t"});
  EXPECT_TRUE(r.deniedApps.empty());
  EXPECT_TRUE(r.actions.empty());
  EXPECT_EQ(r.targetAppName, std::nullopt);
  EXPECT_EQ(r.consent, std::nullopt);
  EXPECT_EQ(r.screenshotDir, std::nullopt);
  EXPECT_FALSE(r.reportDurations);
}

TEST(RequestReadingTest, OptionalKeysAndDefaults) {
  struct Case {
    const char* name;
    std::string document;
    std::function<void(const DriverRequest&)> check;
  };
  const std::vector<Case> cases = {
      {"empty approvedApps stays empty", request("[]", R"("approvedApps": [], )"),
       [](const DriverRequest& r) { EXPECT_TRUE(r.approvedApps.empty()); }},
      {"null approvedApps defaults", request("[]", R"("approvedApps": null, )"),
       [](const DriverRequest& r) {
         EXPECT_EQ(r.approvedApps, std::vector<std::string>{"com.t"});
       }},
      {"null protocolVersion defaults", request("[]", R"("protocolVersion": null, )"),
       [](const DriverRequest& r) { EXPECT_EQ(r.protocolVersion, kDriverBrokerProtocol); }},
      {"other protocolVersion kept", request("[]", R"("protocolVersion": "x.v2", )"),
       [](const DriverRequest& r) { EXPECT_EQ(r.protocolVersion, "x.v2"); }},
      {"empty consent", request("[]", R"("consent": {}, )"),
       [](const DriverRequest& r) {
         EXPECT_EQ(r.consent, (ConsentScope{true, false}));
       }},
      {"consent with nulls",
       request("[]", R"("consent": {"allowScreenshots": null, "trainingCorpus": null}, )"),
       [](const DriverRequest& r) {
         EXPECT_EQ(r.consent, (ConsentScope{true, false}));
       }},
      {"consent refusing screenshots", request("[]", R"("consent": {"allowScreenshots": false}, )"),
       [](const DriverRequest& r) {
         EXPECT_EQ(r.consent, (ConsentScope{false, false}));
       }},
      {"null consent absent", request("[]", R"("consent": null, )"),
       [](const DriverRequest& r) { EXPECT_EQ(r.consent, std::nullopt); }},
      {"blank texts are not checked",
       R"({"sessionId": "", "seatLease": " ", "targetBundleId": "", "actions": []})",
       [](const DriverRequest& r) { EXPECT_EQ(r.seatLease, " "); }},
      {"unknown keys ignored at every level",
       request(
           R"([{"kind": "scroll", "scroll": {"dx": 1, "dy": 2, "zz": [1], "at": {"x": 1, "y": 2, "z": 3}}, "extra": {}}])",
           R"("future": {"a": [null]}, "consent": {"x": 1}, )"),
       [](const DriverRequest& r) {
         ASSERT_EQ(r.actions.size(), 1u);
         EXPECT_EQ(r.actions[0].scroll, (ScrollSpec{1, 2, Point{1, 2}}));
       }},
      {"kind only", request(R"([{"kind": "click"}])"),
       [](const DriverRequest& r) { EXPECT_EQ(r.actions.at(0), only(ActionKind::click)); }},
      {"typeText without text", request(R"([{"kind": "typeText"}])"),
       [](const DriverRequest& r) { EXPECT_EQ(r.actions.at(0).text, std::nullopt); }},
      {"null optionals in an action",
       request(
           R"([{"kind": "query", "selector": null, "text": null, "keys": null, "point": null, "scroll": null, "expect": null, "label": null}])"),
       [](const DriverRequest& r) { EXPECT_EQ(r.actions.at(0), only(ActionKind::query)); }},
      {"integer coordinates read as numbers",
       request(R"([{"kind": "click", "point": {"x": 10, "y": 20}}])"),
       [](const DriverRequest& r) {
         EXPECT_EQ(r.actions.at(0).point, (Point{10.0, 20.0}));
       }},
      {"negative index reads", request(R"([{"kind": "query", "selector": {"index": -1}}])"),
       [](const DriverRequest& r) { EXPECT_EQ(r.actions.at(0).selector->index, -1); }},
      {"actions keep their order",
       request(R"([{"kind": "focus"}, {"kind": "healthTick"}, {"kind": "launch"}])"),
       [](const DriverRequest& r) {
         ASSERT_EQ(r.actions.size(), 3u);
         EXPECT_EQ(r.actions[0].kind, ActionKind::focus);
         EXPECT_EQ(r.actions[1].kind, ActionKind::healthTick);
         EXPECT_EQ(r.actions[2].kind, ActionKind::launch);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverRequest r;
    ASSERT_NO_THROW(r = decodeRequest(c.document)) << decodeFailure(c.document);
    c.check(r);
  }
}

TEST(RequestReadingTest, FailuresNameTheKeyPath) {
  struct Case {
    std::string document;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"seatLease": "l", "targetBundleId": "t", "actions": []})",
       "sessionId: required key is missing"},
      {R"({"sessionId": null, "seatLease": "l", "targetBundleId": "t", "actions": []})",
       "sessionId: required key is null"},
      {R"({"sessionId": "s", "seatLease": 7, "targetBundleId": "t", "actions": []})",
       "seatLease: expected a string, got number"},
      {R"({"sessionId": "s", "seatLease": "l", "actions": []})",
       "targetBundleId: required key is missing"},
      {R"({"sessionId": "s", "seatLease": "l", "targetBundleId": "t"})",
       "actions: required key is missing"},
      {R"({"sessionId": "s", "seatLease": "l", "targetBundleId": "t", "actions": {}})",
       "actions: expected an array, got object"},
      {request("[]", R"("protocolVersion": 1, )"),
       "protocolVersion: expected a string, got number"},
      {request("[]", R"("approvedApps": "com.t", )"),
       "approvedApps: expected an array of strings, got string"},
      {request("[]", R"("deniedApps": ["a", 2], )"),
       "deniedApps[1]: expected a string, got number"},
      {request("[]", R"("consent": {"allowScreenshots": "yes"}, )"),
       "consent.allowScreenshots: expected a boolean, got string"},
      {request("[]", R"("consent": [], )"), "consent: expected an object, got array"},
      {request("[]", R"("screenshotDir": false, )"),
       "screenshotDir: expected a string, got boolean"},
      {request("[]", R"("reportDurations": 1, )"),
       "reportDurations: expected a boolean, got number"},
      {request(R"([{"kind": "click"}, {"kind": "Click"}])"),
       R"(actions[1].kind: "Click" is not an action kind)"},
      {request(R"([{"kind": "scrol"}])"), R"(actions[0].kind: "scrol" is not an action kind)"},
      {request(R"([{}])"), "actions[0].kind: required key is missing"},
      {request(R"([{"kind": null}])"), "actions[0].kind: required key is null"},
      {request(R"([{"kind": 3}])"), "actions[0].kind: expected a string, got number"},
      {request(R"(["click"])"), "actions[0]: expected an object, got string"},
      {request(R"([{"kind": "query", "selector": {"index": 1.5}}])"),
       "actions[0].selector.index: must be a whole number, got 1.5"},
      {request(R"([{"kind": "query", "selector": {"title": 1}}])"),
       "actions[0].selector.title: expected a string, got number"},
      {request(R"([{"kind": "typeText", "text": true}])"),
       "actions[0].text: expected a string, got boolean"},
      {request(R"([{"kind": "keyPress", "keys": [["cmd"]]}])"),
       "actions[0].keys[0]: expected a string, got array"},
      {request(R"([{"kind": "click", "point": "10,20"}])"),
       "actions[0].point: expected an object, got string"},
      {request(R"([{"kind": "click", "point": {"x": 10}}])"),
       "actions[0].point.y: required key is missing"},
      {request(R"([{"kind": "click", "point": {"x": "10", "y": 1}}])"),
       "actions[0].point.x: expected a number, got string"},

      {request(R"([{"kind": "scroll", "scroll": {"dy": 1}}])"),
       "actions[0].scroll.dx: required key is missing"},
      {request(R"([{"kind": "scroll", "scroll": {"dx": 1, "dy": 1, "at": {"y": 1}}}])"),
       "actions[0].scroll.at.x: required key is missing"},
      {request(R"([{"kind": "assert", "expect": {"exists": "true"}}])"),
       "actions[0].expect.exists: expected a boolean, got string"},
      {request(R"([{"kind": "assert", "expect": {"minCount": 9223372036854775808}}])"),
       "actions[0].expect.minCount: must be a whole number within the signed 64-bit range, got "
       "9223372036854775808"},
      {request(R"([{"kind": "click", "label": {}}])"),
       "actions[0].label: expected a string, got object"},

      // The extension's keys read like the others.
      {request(R"([{"kind": "rightclick"}])"),
       R"(actions[0].kind: "rightclick" is not an action kind)"},
      {request(R"([{"kind": "SetValue"}])"),
       R"(actions[0].kind: "SetValue" is not an action kind)"},
      {request(R"([{"kind": "drag", "to": {"x": 1}}])"),
       "actions[0].to.y: required key is missing"},
      {request(R"([{"kind": "drag", "to": [1, 2]}])"),
       "actions[0].to: expected an object, got array"},
      {request(R"([{"kind": "screenshot", "scope": "Window"}])"),
       R"(actions[0].scope: "Window" is not a screenshot scope)"},
      {request(R"([{"kind": "healthTick"}, {"kind": "screenshot", "scope": ""}])"),
       R"(actions[1].scope: "" is not a screenshot scope)"},
      {request(R"([{"kind": "screenshot", "scope": 1}])"),
       "actions[0].scope: expected a string, got number"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeFailure(c.document), c.message) << c.document;
  }
}

TEST(RequestReadingTest, WholeNumbers) {
  struct Case {
    const char* literal;
    std::optional<std::int64_t> value;  // nullopt: reading fails
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"10", 10},
      {"10.0", 10},
      {"-0.0", 0},
      {"1e3", 1000},
      {"-3", -3},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
      {"1.5", std::nullopt},
      {"-0.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"9223372036854775808.0", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1e300", std::nullopt},
      {"\"1\"", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string document = request(std::string(R"([{"kind": "scroll", "scroll": {"dx": )") +
                                         c.literal + R"(, "dy": 0}}])");
    if (c.value) {
      DriverRequest r;
      ASSERT_NO_THROW(r = decodeRequest(document)) << c.literal << ": " << decodeFailure(document);
      EXPECT_EQ(r.actions.at(0).scroll->dx, *c.value) << c.literal;
    } else {
      EXPECT_THROW(decodeRequest(document), DecodeError) << c.literal;
    }
  }
}

TEST(RequestReadingTest, UnreadableBytes) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"blank", " \n\t"},
      {"not JSON", "not json"},
      {"array at top", "[]"},
      {"number at top", "42"},
      {"null at top", "null"},
      {"trailing text", request("[]") + " x"},
      {"two documents", request("[]") + request("[]")},
      {"truncated", request("[]").substr(0, 30)},
      {"comment", "/* c */" + request("[]")},
      {"ill-formed UTF-8 in a string", request("[]", "\"targetAppName\": \"bad\xFF\", ")},
      {"encoded surrogate in a string", request("[]", "\"targetAppName\": \"\xED\xA0\x80\", ")},
      {"lone high surrogate escape", request("[]", R"("targetAppName": "\uD800", )")},
      {"lone low surrogate escape", request("[]", R"("targetAppName": "\uDC00x", )")},
      {"ill-formed UTF-8 in a key", request("[]", "\"k\xC3\": 1, ")},
      {"number beyond the double range",
       request(R"([{"kind": "click", "point": {"x": 1e400, "y": 1}}])")},
      {"repeated key", request("[]", R"("targetAppName": "A", "targetAppName": "B", )")},
      {"NUL byte after the document", request("[]") + std::string(1, '\0') + "x"},
  };
  for (const auto& c : cases) {
    const std::string message = decodeFailure(c.bytes);
    EXPECT_NE(message, "(decoded)") << c.name;
    EXPECT_FALSE(message.empty()) << c.name;
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
    EXPECT_EQ(text::sanitizeUtf8(message), message) << c.name;
  }
}

TEST(RequestReadingTest, NestingIsBounded) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The request object itself is one level.
  const std::size_t deepestIgnored = strictjson::kMaxNestingDepth - 1;
  EXPECT_NO_THROW(decodeRequest(request("[]", "\"x\": " + nested(deepestIgnored) + ", ")));
  EXPECT_EQ(decodeFailure(request("[]", "\"x\": " + nested(deepestIgnored + 1) + ", ")),
            "arrays and objects nest deeper than 64 levels");
  EXPECT_EQ(decodeFailure(std::string(100000, '[')),
            "arrays and objects nest deeper than 64 levels");
  EXPECT_EQ(decodeFailure(nested(100000)), "arrays and objects nest deeper than 64 levels");
  std::string objects;
  for (int i = 0; i < 100000; ++i) {
    objects += "{\"a\":";
  }
  EXPECT_EQ(decodeFailure(objects), "arrays and objects nest deeper than 64 levels");
}

TEST(RequestReadingTest, ActionsAreBounded) {
  const auto actions = [](std::size_t count) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) {
      list += i == 0 ? "" : ",";
      list += R"({"kind": "healthTick"})";
    }
    return list + "]";
  };
  EXPECT_EQ(decodeRequest(request(actions(kMaxActions))).actions.size(), kMaxActions);
  EXPECT_EQ(decodeFailure(request(actions(kMaxActions + 1))), "actions: more than 10000 elements");
  // A list far longer is refused at the same place, before the rest of it is built.
  EXPECT_EQ(decodeFailure(request(actions(200'000))), "actions: more than 10000 elements");
  // Read from a value built some other way, the same bound holds.
  json built = json::parse(request("[]"));
  built["actions"] = json::array();
  for (std::size_t i = 0; i <= kMaxActions; ++i) {
    built["actions"].push_back({{"kind", "healthTick"}});
  }
  EXPECT_THROW(fromJson<DriverRequest>(built), DecodeError);
}

TEST(RequestReadingTest, NonFiniteNumbersDoNotRead) {
  const json point = {{"x", std::numeric_limits<double>::infinity()}, {"y", 0}};
  EXPECT_THROW(fromJson<Point>(point), DecodeError);
  const json rect = {{"x", 0}, {"y", std::nan("")}, {"width", 0}, {"height", 0}};
  EXPECT_THROW(fromJson<Rect>(rect), DecodeError);
}

TEST(RequestReadingTest, ExtensionKindsAndKeys) {
  const auto actions = decodeRequest(request(R"([
      {"kind": "rightClick", "point": {"x": 1, "y": 2}},
      {"kind": "hover", "selector": {"title": "OK"}},
      {"kind": "drag", "point": {"x": 1, "y": 2}, "to": {"x": 30.5, "y": -4}},
      {"kind": "press", "selector": {"role": "AXCheckBox"}},
      {"kind": "setValue", "selector": {"role": "AXTextField"}, "text": "ünï"},
      {"kind": "screenshot", "scope": "display"},
      {"kind": "screenshot", "scope": "window"},
      {"kind": "screenshot", "scope": "element", "selector": {"index": 0}},
      {"kind": "screenshot", "scope": null, "to": null}])"))
                           .actions;
  ASSERT_EQ(actions.size(), 9u);
  EXPECT_EQ(actions[0].kind, ActionKind::rightClick);
  EXPECT_EQ(actions[1].kind, ActionKind::hover);
  EXPECT_EQ(actions[2].kind, ActionKind::drag);
  EXPECT_EQ(actions[2].to, (Point{30.5, -4}));
  EXPECT_EQ(actions[3].kind, ActionKind::press);
  EXPECT_EQ(actions[4].kind, ActionKind::setValue);
  EXPECT_EQ(actions[4].text, "ünï");
  EXPECT_EQ(actions[5].scope, ScreenshotScope::display);
  EXPECT_EQ(actions[6].scope, ScreenshotScope::window);
  EXPECT_EQ(actions[7].scope, ScreenshotScope::element);
  EXPECT_EQ(actions[8].scope, std::nullopt);
  EXPECT_EQ(actions[8].to, std::nullopt);
  // Carried and ignored by kinds that do not use them, like every other field.
  const auto carried =
      decodeRequest(request(R"([{"kind": "click", "scope": "window", "to": {"x": 0, "y": 0}}])"));
  EXPECT_EQ(carried.actions[0].scope, ScreenshotScope::window);
}

TEST(RequestWritingTest, AbsentOptionalsAreLeftOut) {
  EXPECT_EQ(toJson(only(ActionKind::click)), json({{"kind", "click"}}));
  EXPECT_EQ(toJson(ElementSelector{}), json::object());
  EXPECT_EQ(toJson(Expectation{}), json::object());
  EXPECT_EQ(toJson(ScrollSpec{3, -4, std::nullopt}), json({{"dx", 3}, {"dy", -4}}));

  const json written = toJson(decodeRequest(request("[]")));
  EXPECT_EQ(written, json::parse(R"({"protocolVersion": "brimlet.driver_broker.v1",
      "sessionId": "s1", "seatLease": "lease", "targetBundleId": "com.t",
      "approvedApps": ["com.t"], "deniedApps": [], "actions": []})"));
}

TEST(RequestWritingTest, RoundTrip) {
  DriverAction everything;
  everything.kind = ActionKind::assert;
  everything.selector = ElementSelector{"AXButton", "Save", "save-id", "v", -2};
  everything.text = "héllo\n\"quoted\"";
  everything.keys = std::vector<std::string>{"cmd+s", ""};
  everything.point = Point{10.5, -3};
  everything.scroll = ScrollSpec{std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max(), Point{1, 2}};
  everything.expect = Expectation{false, "", "x", 0};
  everything.label = "";
  everything.to = Point{-1, 2.5};
  everything.scope = ScreenshotScope::element;
  DriverRequest original = DriverRequest::make(
      "s", "l", "com.t", {everything, only(ActionKind::healthTick)}, "Target",
      std::vector<std::string>{}, {"com.d"}, ConsentScope{false, true}, "/tmp/shots", "p");
  original.reportDurations = true;

  const json written = toJson(original);
  const auto back = fromJson<DriverRequest>(json::parse(written.dump()));
  EXPECT_EQ(back.protocolVersion, original.protocolVersion);
  EXPECT_EQ(back.sessionId, original.sessionId);
  EXPECT_EQ(back.seatLease, original.seatLease);
  EXPECT_EQ(back.targetBundleId, original.targetBundleId);
  EXPECT_EQ(back.targetAppName, original.targetAppName);
  EXPECT_EQ(back.approvedApps, original.approvedApps);
  EXPECT_EQ(back.deniedApps, original.deniedApps);
  EXPECT_EQ(back.actions, original.actions);
  EXPECT_EQ(back.consent, original.consent);
  EXPECT_EQ(back.screenshotDir, original.screenshotDir);
  EXPECT_EQ(back.reportDurations, original.reportDurations);
}

ActionReceipt plainReceipt() {
  ActionReceipt receipt;
  receipt.action = "click";
  receipt.bundleIdentifier = "com.t";
  receipt.binarySha256 = "unavailable";
  receipt.frontmostTargetMatch = true;
  receipt.succeeded = true;
  receipt.reversible = false;
  receipt.ts = "2026-01-02T03:04:05Z";
  receipt.receiptId = "ID";
  return receipt;
}

std::vector<std::string> keysOf(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) {
    keys.push_back(item.key());
  }
  return keys;
}

TEST(ResultWritingTest, KeysOfEachRecord) {
  EXPECT_EQ(keysOf(toJson(plainReceipt())),
            (std::vector<std::string>{"action", "binarySha256", "bundleIdentifier",
                                      "frontmostTargetMatch", "postActionStructuralState",
                                      "receiptId", "reversible", "schema", "succeeded", "ts"}));

  ActionReceipt full = plainReceipt();
  full.label = "";
  full.screenshotPath = "/tmp/a.png";
  full.queryResult = std::vector<ElementInfo>{};
  full.errorMessage = "os failure: x";
  full.duration = 0.25;
  const json fullJson = toJson(full);
  EXPECT_EQ(keysOf(fullJson).size(), 15u);
  EXPECT_EQ(fullJson["duration"], 0.25);
  EXPECT_EQ(fullJson["queryResult"], json::array());
  EXPECT_EQ(fullJson["label"], "");

  EXPECT_EQ(toJson(StructuralState{}), json::parse(R"({"elementCount": 0, "roleHistogram": {}})"));
  EXPECT_EQ(toJson(ElementInfo{"AXTextField", std::nullopt, std::nullopt, true, std::nullopt,
                               std::nullopt}),
            json::parse(R"({"role": "AXTextField", "valuePresent": true})"));
  EXPECT_EQ(
      keysOf(toJson(ElementInfo{"r", "t", "i", true, "v", Rect{1, 2, 3, 4}})),
      (std::vector<std::string>{"frame", "identifier", "role", "title", "value", "valuePresent"}));
  EXPECT_EQ(keysOf(toJson(Rect{})), (std::vector<std::string>{"height", "width", "x", "y"}));

  const json refused =
      toJson(DriverResponse::make("s", false, {}, "missing GUI-seat lease (RequiresLease)"));
  EXPECT_EQ(keysOf(refused),
            (std::vector<std::string>{"error", "ok", "protocolVersion", "receipts", "sessionId"}));
  EXPECT_EQ(refused["receipts"], json::array());
  EXPECT_FALSE(toJson(DriverResponse::make("s", true, {}, std::nullopt)).contains("error"));
}

TEST(ResultWritingTest, ResponseRoundTrip) {
  ActionReceipt query = plainReceipt();
  query.action = "query";
  query.label = "find";
  query.queryResult = std::vector<ElementInfo>{
      {"AXButton", "Save", std::nullopt, false, std::nullopt, Rect{10, 20, 100, 40}},
      {"AXTextField", std::nullopt, "name", true, std::nullopt, std::nullopt},
      {"AXTextField", "", "", true, "ünïcode", Rect{-1.5, 0, 0, 0}},
  };
  query.postActionStructuralState =
      StructuralState{"com.t", 3, {{"AXButton", 1}, {"AXTextField", 2}}};
  ActionReceipt failed = plainReceipt();
  failed.succeeded = false;
  failed.errorMessage = "element not found: x";
  failed.screenshotPath = "/tmp/s.png";
  failed.duration = 1.234;

  const DriverResponse original = DriverResponse::make("s", false, {query, failed}, std::nullopt);
  const auto back = fromJson<DriverResponse>(json::parse(toJson(original).dump()));
  EXPECT_EQ(back.protocolVersion, original.protocolVersion);
  EXPECT_EQ(back.sessionId, "s");
  EXPECT_FALSE(back.ok);
  EXPECT_EQ(back.error, std::nullopt);
  ASSERT_EQ(back.receipts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Written again, each receipt is the same document.
    EXPECT_EQ(toJson(back.receipts[i]), toJson(original.receipts[i]));
  }
  EXPECT_EQ(back.receipts[0].queryResult, query.queryResult);
  EXPECT_EQ(back.receipts[0].postActionStructuralState, query.postActionStructuralState);
  EXPECT_EQ(back.receipts[1].label, std::nullopt);
  EXPECT_EQ(back.receipts[1].queryResult, std::nullopt);
  EXPECT_EQ(back.receipts[0].duration, std::nullopt);
  EXPECT_EQ(back.receipts[1].duration, 1.234);
}

TEST(ResultReadingTest, Failures) {
  const json receipt = toJson(plainReceipt());
  struct Case {
    std::function<json()> document;
    std::string message;
  };
  const auto response = [&](const json& r) {
    return json{{"protocolVersion", "p"}, {"sessionId", "s"}, {"ok", true}, {"receipts", {r}}};
  };
  const auto withReceipt = [&](const char* key, const json& value) {
    json r = receipt;
    if (value.is_discarded()) {
      r.erase(key);
    } else {
      r[key] = value;
    }
    return response(r);
  };
  const std::vector<Case> cases = {
      {[&] { return withReceipt("schema", json(json::value_t::discarded)); },
       "receipts[0].schema: required key is missing"},
      {[&] { return withReceipt("succeeded", nullptr); },
       "receipts[0].succeeded: required key is null"},
      {[&] { return withReceipt("reversible", "true"); },
       "receipts[0].reversible: expected a boolean, got string"},
      {[&] {
         return withReceipt("postActionStructuralState", json::parse(R"({"elementCount": 1})"));
       },
       "receipts[0].postActionStructuralState.roleHistogram: required key is missing"},
      {[&] {
         return withReceipt(
             "postActionStructuralState",
             json::parse(R"({"elementCount": 1, "roleHistogram": {"AXButton": 1.5}})"));
       },
       "receipts[0].postActionStructuralState.roleHistogram.AXButton: must be a whole number, got "
       "1.5"},
      {[&] {
         return withReceipt("postActionStructuralState",
                            json::parse(R"({"elementCount": 1, "roleHistogram": []})"));
       },
       "receipts[0].postActionStructuralState.roleHistogram: expected an object, got array"},
      {[&] { return withReceipt("queryResult", json::parse(R"([{"valuePresent": true}])")); },
       "receipts[0].queryResult[0].role: required key is missing"},
      {[&] {
         return withReceipt(
             "queryResult",
             json::parse(
                 R"([{"role": "r", "valuePresent": true, "frame": {"x": 1, "y": 2, "width": 3}}])"));
       },
       "receipts[0].queryResult[0].frame.height: required key is missing"},
      {[&] { return withReceipt("duration", "fast"); },
       "receipts[0].duration: expected a number, got string"},
      {[&] {
         return json{{"sessionId", "s"}, {"ok", true}, {"receipts", json::array()}};
       },
       "protocolVersion: required key is missing"},
  };
  for (const auto& c : cases) {
    try {
      fromJson<DriverResponse>(c.document());
      ADD_FAILURE() << "read: " << c.message;
    } catch (const DecodeError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Optional keys that are null read as absent.
  json nulls = receipt;
  for (const char* key : {"label", "screenshotPath", "queryResult", "errorMessage", "duration"}) {
    nulls[key] = nullptr;
  }
  const auto read = fromJson<ActionReceipt>(nulls);
  EXPECT_EQ(read.label, std::nullopt);
  EXPECT_EQ(read.queryResult, std::nullopt);
  EXPECT_EQ(read.duration, std::nullopt);
  EXPECT_EQ(toJson(read), receipt);
}

}  // namespace
}  // namespace quillfen
