// The tree-reading extensions' fields: includeStates, nodeBudget, reportTruncation, a
// selector's states and within, an element's states, truncated in states and receipts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Contract.h"
#include "DecodeTesting.h"
#include "JsonReader.h"

namespace quillfen {
namespace {

using testing::decodeFailure;

using nlohmann::json;

std::string request(const std::string& extra, const std::string& selector = "{}") {
  return R"({"sessionId": "s1", "seatLease": "lease", "targetBundleId": "com.t", )" + extra +
         R"("actions": [{"kind": "query", "selector": )" + selector + "}]}";
}

TEST(ReadingFieldsTest, RequestFieldsDecodeWithTheirDefaults) {
  const DriverRequest plain = decodeRequest(request(""));
  EXPECT_FALSE(plain.includeStates);
  EXPECT_EQ(plain.nodeBudget, std::nullopt);
  EXPECT_FALSE(plain.reportTruncation);
  EXPECT_EQ(plain.actions[0].selector->states, std::nullopt);
  EXPECT_EQ(plain.actions[0].selector->within, nullptr);

  const DriverRequest asked = decodeRequest(
      request(R"("includeStates": true, "nodeBudget": 50000, "reportTruncation": true, )",
              R"({"role": "AXButton", "states": ["visible", "enabled"],
                  "within": {"identifier": "pane", "within": {"role": "AXWindow"}}})"));
  EXPECT_TRUE(asked.includeStates);
  EXPECT_EQ(asked.nodeBudget, 50000);
  EXPECT_TRUE(asked.reportTruncation);
  const auto& selector = *asked.actions[0].selector;
  EXPECT_EQ(selector.states,
            (std::vector<ElementState>{ElementState::visible, ElementState::enabled}));
  ASSERT_NE(selector.within, nullptr);
  EXPECT_EQ(selector.within->identifier, "pane");
  ASSERT_NE(selector.within->within, nullptr);
  EXPECT_EQ(selector.within->within->role, "AXWindow");

  // Null reads as absent, like every optional key.
  const DriverRequest nulls = decodeRequest(
      request(R"("includeStates": null, "nodeBudget": null, "reportTruncation": null, )",
              R"({"states": null, "within": null})"));
  EXPECT_EQ(nulls.nodeBudget, std::nullopt);
  EXPECT_EQ(nulls.actions[0].selector->within, nullptr);
}

TEST(ReadingFieldsTest, BadValuesNameTheirKeyPath) {
  struct Case {
    std::string document;
    std::string failure;
  };
  const Case cases[] = {
      {request(R"("includeStates": "yes", )"), "includeStates: expected a boolean, got string"},
      {request(R"("reportTruncation": 1, )"), "reportTruncation: expected a boolean, got number"},
      {request(R"("nodeBudget": 0, )"), "nodeBudget: 0 is out of range (1 to 50000)"},
      {request(R"("nodeBudget": 50001, )"), "nodeBudget: 50001 is out of range (1 to 50000)"},
      {request(R"("nodeBudget": -4, )"), "nodeBudget: -4 is out of range (1 to 50000)"},
      {request(R"("nodeBudget": 10.5, )"), "nodeBudget: must be a whole number, got 10.5"},
      {request(R"("nodeBudget": "9", )"), "nodeBudget: expected a whole number, got string"},
      {request("", R"({"states": ["enabled", "Focused"]})"),
       R"(actions[0].selector.states[1]: "Focused" is not an element state)"},
      {request("", R"({"states": ["hidden"]})"),
       R"(actions[0].selector.states[0]: "hidden" is not an element state)"},
      {request("", R"({"states": "enabled"})"),
       "actions[0].selector.states: expected an array of strings, got string"},
      {request("", R"({"within": {"role": 3}})"),
       "actions[0].selector.within.role: expected a string, got number"},
      {request("", R"({"within": {"within": {"states": ["on"]}}})"),
       R"(actions[0].selector.within.within.states[0]: "on" is not an element state)"},
      {request("", R"({"within": []})"),
       "actions[0].selector.within: expected an object, got array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(decodeFailure(c.document), c.failure);
  }
}

TEST(ReadingFieldsTest, WrittenOnlyWhenPresentAndReadBack) {
  // Absent: none of the new keys appear.
  EXPECT_FALSE(toJson(ElementInfo{"AXButton", {}, {}, false, {}, {}}).contains("states"));
  EXPECT_FALSE(toJson(StructuralState{}).contains("truncated"));
  EXPECT_FALSE(toJson(ActionReceipt{}).contains("truncated"));
  EXPECT_FALSE(toJson(ElementSelector{}).contains("states"));
  const json plainRequest = toJson(decodeRequest(request("")));
  for (const char* key : {"includeStates", "nodeBudget", "reportTruncation"}) {
    EXPECT_FALSE(plainRequest.contains(key)) << key;
  }

  ElementInfo element{"AXCheckBox", {}, {}, true, {}, {}};
  element.states = std::vector<ElementState>{};
  EXPECT_EQ(toJson(element)["states"], json::array());
  element.states = std::vector<ElementState>{ElementState::checked, ElementState::enabled};
  EXPECT_EQ(toJson(element)["states"], json::parse(R"(["checked", "enabled"])"));
  EXPECT_EQ(fromJson<ElementInfo>(toJson(element)), element);

  StructuralState state;
  state.truncated = Truncation::unresponsive;
  EXPECT_EQ(toJson(state)["truncated"], "unresponsive");
  EXPECT_EQ(fromJson<StructuralState>(toJson(state)), state);
  ActionReceipt receipt;
  receipt.truncated = Truncation::depth;
  EXPECT_EQ(toJson(receipt)["truncated"], "depth");
  EXPECT_EQ(fromJson<ActionReceipt>(toJson(receipt)).truncated, Truncation::depth);
  receipt.truncated = Truncation::budget;
  EXPECT_EQ(toJson(receipt)["truncated"], "budget");

  json bad = toJson(state);
  bad["truncated"] = "partial";
  try {
    fromJson<StructuralState>(bad);
    ADD_FAILURE() << "decoded";
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), R"(truncated: "partial" is not a truncation)");
  }

  const DriverRequest asked =
      decodeRequest(request(R"("includeStates": true, "nodeBudget": 7, "reportTruncation": true, )",
                            R"({"states": ["editable"], "within": {"title": "x"}})"));
  const DriverRequest back = fromJson<DriverRequest>(toJson(asked));
  EXPECT_TRUE(back.includeStates);
  EXPECT_EQ(back.nodeBudget, 7);
  EXPECT_TRUE(back.reportTruncation);
  EXPECT_EQ(back.actions, asked.actions);
}

TEST(ReadingFieldsTest, SelectorsCompareByWhatTheyHold) {
  ElementSelector a;
  a.within = std::make_shared<const ElementSelector>(ElementSelector{"AXGroup", {}, {}, {}, {}});
  ElementSelector b;
  b.within = std::make_shared<const ElementSelector>(ElementSelector{"AXGroup", {}, {}, {}, {}});
  EXPECT_EQ(a, b);
  b.within = std::make_shared<const ElementSelector>(ElementSelector{"AXList", {}, {}, {}, {}});
  EXPECT_NE(a, b);
  b.within = nullptr;
  EXPECT_NE(a, b);
  EXPECT_NE(b, a);
}

}  // namespace
}  // namespace quillfen
