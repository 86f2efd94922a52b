// The whole request path over the in-memory driver: request text in, decoded, run on a fixed
// clock, response document out, compared with the expected document in golden/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "JsonWriter.h"
#include "RoutingFixtures.h"

namespace quillfen {
namespace {

using namespace testing_support;

std::string goldenPath(const std::string& name) {
  return std::string(QF_ROUTING_GOLDEN_DIR) + "/" + name;
}

std::string readGolden(const std::string& name) {
  std::ifstream in(goldenPath(name));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct PathCase {
  const char* name;
  const char* request;
  const char* golden;
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestPath : public testing::TestWithParam<PathCase> {};

TEST_P(RequestPath, AnswersWithTheExpectedDocument) {
  const auto& c = GetParam();
  // Only the button reports states; they reach a response only when a request asks for them.
  auto save = element("AXButton", "Save", std::nullopt, Rect{10, 20, 80, 30});
  save.states = std::vector<ElementState>{ElementState::enabled, ElementState::visible};
  MockDriver driver("org.example.Mail",
                    {element("AXWindow", "Notes"), save,
                     element("AXTextField", "Body", "draft", Rect{10, 60, 200, 24.5})},
                    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  ActionRouter router(driver, Clock::fixed(fixedTime(), "r"), 2, 0);

  const DriverResponse response = router.run(decodeRequest(c.request));
  const auto rendered = renderDocument(toJson(response));
  ASSERT_TRUE(rendered);
  // QF_WRITE_GOLDEN=1 rewrites the expected documents from the current answers; review the diff.
  if (std::getenv("QF_WRITE_GOLDEN") != nullptr) {
    std::ofstream(goldenPath(c.golden)) << *rendered;
  }
  const std::string expected = readGolden(c.golden);
  ASSERT_FALSE(expected.empty()) << "missing golden/" << c.golden;
  EXPECT_EQ(*rendered, expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, RequestPath,
                         testing::Values(PathCase{"RefusedProtocol", R"({
          "protocolVersion": "brimlet.driver_broker.v2",
          "sessionId": "s1", "seatLease": "", "targetBundleId": "org.example.Notes",
          "actions": [{"kind": "healthTick"}]
        })",
                                                  "refused-protocol.json"},
                                         PathCase{"RefusedLease", R"({
          "sessionId": "s1", "seatLease": " \t", "targetBundleId": "org.example.Notes",
          "approvedApps": [], "actions": [{"kind": "healthTick"}]
        })",
                                                  "refused-lease.json"},
                                         PathCase{"RefusedConsent", R"({
          "sessionId": "s1", "seatLease": "lease-7", "targetBundleId": "org.example.Notes",
          "targetAppName": "Notes", "approvedApps": ["example"], "deniedApps": [" NOTES "],
          "actions": [{"kind": "healthTick"}]
        })",
                                                  "refused-consent.json"},
                                         PathCase{"SecondOfThreeFails", R"({
          "sessionId": "s1", "seatLease": "lease-7", "targetBundleId": "org.example.Notes",
          "actions": [
            {"kind": "typeText", "text": "hello", "label": "greet"},
            {"kind": "click", "selector": {"role": "AXButton", "title": "discard"}},
            {"kind": "assert", "selector": {"role": "AXTextField"},
             "expect": {"valueContains": "DRAFT"}, "unknownKey": true}
          ]
        })",
                                                  "second-of-three-fails.json"},
                                         PathCase{"Screenshot", R"({
          "sessionId": "s1", "seatLease": "lease-7", "targetBundleId": "org.example.Notes",
          "screenshotDir": "/tmp/shots", "consent": {"trainingCorpus": true},
          "actions": [{"kind": "screenshot"}]
        })",
                                                  "screenshot.json"},
                                         PathCase{"Extensions", R"({
          "sessionId": "s1", "seatLease": "lease-7", "targetBundleId": "org.example.Notes",
          "screenshotDir": "/tmp/shots",
          "actions": [
            {"kind": "press", "selector": {"role": "AXButton"}},
            {"kind": "setValue", "selector": {"role": "AXTextField"}, "text": "s3cret"},
            {"kind": "rightClick", "selector": {"title": "save"}},
            {"kind": "hover", "point": {"x": 1, "y": 2}},
            {"kind": "drag", "point": {"x": 1, "y": 2}},
            {"kind": "screenshot", "scope": "element", "selector": {"title": "body"}},
            {"kind": "screenshot", "scope": "window"}
          ]
        })",
                                                  "extensions.json"},
                                         PathCase{"ReadingExtensions", R"({
          "sessionId": "s1", "seatLease": "lease-7", "targetBundleId": "org.example.Notes",
          "includeStates": true, "reportTruncation": true, "nodeBudget": 50000,
          "actions": [
            {"kind": "query", "selector": {"states": ["enabled", "visible"]}},
            {"kind": "query", "selector": {"role": "AXTextField", "within": {"title": "save"}}},
            {"kind": "assert", "selector": {"states": ["focused"]}, "expect": {"exists": false}},
            {"kind": "click", "selector": {"title": "save", "states": ["enabled"]}},
            {"kind": "query", "selector": {"within": {"role": "AXMenu"}}}
          ]
        })",
                                                  "reading-extensions.json"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quillfen
