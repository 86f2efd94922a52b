// A dry run through the router over the in-memory driver: admitted as a real run is, answered
// with reads only (no effect reaches the driver, the seat is not taken), and every response
// that does not ask for it unchanged.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RoutingFixtures.h"

namespace quillfen {
namespace {

using namespace testing_support;

// The in-memory driver's records of operations that change the desktop.
const std::set<std::string> kEffects = {"launch",     "focus",          "click",   "doubleClick",
                                        "typeText",   "pressKeys",      "scroll",  "screenshot",
                                        "rightClick", "hover",          "drag",    "press",
                                        "setValue",   "screenshotArea", "holdSeat"};

std::vector<DriverAction> everyKind() {
  std::vector<DriverAction> plan;
  for (int kind = 0; kind <= static_cast<int>(ActionKind::setValue); ++kind) {
    DriverAction a = action(static_cast<ActionKind>(kind));
    a.point = Point{10, 20};
    a.to = Point{30, 40};
    a.text = "text";
    a.keys = std::vector<std::string>{"cmd+s"};
    a.scroll = ScrollSpec{0, 10, std::nullopt};
    a.selector = ElementSelector{};
    a.selector->role = "AXButton";
    plan.push_back(a);
  }
  return plan;
}

class DryRunRouterTest : public ::testing::Test {
 protected:
  ScriptedDriver driver{kOther, {element("AXButton", "Save", {}, Rect{0, 0, 40, 20})}, "abc"};
  ActionRouter router{driver, Clock::fixed(fixedTime(), "id-"), 2, 0};
};

TEST_F(DryRunRouterTest, NoEffectReachesTheDriverAndTheSeatIsNotTaken) {
  driver.recordSeat = true;
  DriverRequest asked = request(everyKind());
  asked.dryRun = true;
  const DriverResponse response = router.run(asked);
  for (const auto& call : driver.calls) {
    EXPECT_FALSE(kEffects.contains(call.op)) << call.op << " " << call.detail;
  }
  ASSERT_EQ(response.receipts.size(), asked.actions.size());
  for (const auto& receipt : response.receipts) {
    EXPECT_EQ(receipt.dryRun, true) << receipt.action;
    EXPECT_TRUE(receipt.succeeded) << receipt.action << ": " << receipt.errorMessage.value_or("");
    EXPECT_EQ(receipt.screenshotPath, std::nullopt);
  }
  // press picks its element by the selector; click uses its `point` before the selector.
  EXPECT_EQ(response.receipts[static_cast<int>(ActionKind::press)].resolvedFrame,
            (Rect{0, 0, 40, 20}));
  EXPECT_EQ(response.receipts[static_cast<int>(ActionKind::click)].resolvedPoint, (Point{10, 20}));
}

TEST_F(DryRunRouterTest, AdmissionIsTheRealRunsAndARealRunIsUnchanged) {
  DriverRequest refused = request(everyKind());
  refused.dryRun = true;
  refused.seatLease =
      std::string(1, ' ');  // g++ 12 at -O3 warns falsely (-Wrestrict) on the literal
  const DriverResponse dry = router.run(refused);
  refused.dryRun = false;
  EXPECT_EQ(toJson(dry), toJson(router.run(refused)));
  EXPECT_TRUE(driver.calls.empty());

  // The same plan run for real: performed, and none of the dry run's keys.
  const DriverResponse real = router.run(request({action(ActionKind::focus)}));
  EXPECT_TRUE(std::ranges::any_of(driver.calls, [](const auto& c) { return c.op == "focus"; }));
  EXPECT_FALSE(toJson(real.receipts.at(0)).contains("dryRun"));
}

}  // namespace
}  // namespace quillfen
