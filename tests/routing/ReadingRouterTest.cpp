// The router's share of the tree-reading extensions over the in-memory driver: the request's
// reading handed to the driver, truncation reported only when asked for, refusals of disabled
// elements and of points off every display.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RoutingFixtures.h"

namespace quillfen {
namespace {

using namespace testing_support;
using Kind = ActionKind;

DriverAction bySelector(Kind kind, ElementSelector selector) {
  DriverAction a = action(kind);
  a.selector = std::move(selector);
  return a;
}

ElementSelector role(std::string name) {
  ElementSelector selector;
  selector.role = std::move(name);
  return selector;
}

TEST(ReadingRouter, HandsTheRequestsReadingToTheDriverOnceAdmitted) {
  MockDriver driver(kTarget, {element("AXButton")}, "sha");
  driver.reading.includeStates = true;  // left from an earlier request: replaced
  ActionRouter router(driver, Clock::fixed(fixedTime(), "t"), 1, 0);
  auto asking = request({action(Kind::healthTick)});
  asking.nodeBudget = 12'000;
  router.run(asking);
  EXPECT_EQ(driver.reading, (TreeReading{false, 12'000}));

  asking.includeStates = true;
  asking.nodeBudget.reset();
  router.run(asking);
  EXPECT_EQ(driver.reading, (TreeReading{true, std::nullopt}));

  // A refused request changes nothing on the driver.
  MockDriver untouched(kTarget, {}, "sha");
  ActionRouter refusing(untouched, Clock::fixed(fixedTime(), "t"), 1, 0);
  auto noLease = asking;
  noLease.seatLease = "";
  refusing.run(noLease);
  EXPECT_EQ(untouched.reading, TreeReading{});
}

TEST(ReadingRouter, TruncationIsReportedOnlyWhenAskedAndOnlyWhereTheReadWasCut) {
  struct Case {
    const char* name;
    std::optional<Truncation> cut;
    bool asked;
    Kind kind;
    std::optional<Truncation> receipt;
    std::optional<Truncation> state;
    bool succeeded;
  };
  const Case cases[] = {
      {"not asked", Truncation::budget, false, Kind::query, std::nullopt, std::nullopt, true},
      {"whole", std::nullopt, true, Kind::query, std::nullopt, std::nullopt, true},
      {"query cut by the budget", Truncation::budget, true, Kind::query, Truncation::budget,
       Truncation::budget, true},
      {"assert cut by the depth", Truncation::depth, true, Kind::assert, Truncation::depth,
       Truncation::depth, true},
      // The receipt of a kind that queries nothing carries none; its state does.
      {"health tick", Truncation::budget, true, Kind::healthTick, std::nullopt, Truncation::budget,
       true},
      // A query that failed has no result to qualify; the state still tells why.
      {"unresponsive query", Truncation::unresponsive, true, Kind::query, std::nullopt,
       Truncation::unresponsive, false},
      {"unresponsive, not asked", Truncation::unresponsive, false, Kind::query, std::nullopt,
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MockDriver driver(kTarget, {element("AXButton")}, "sha");
    driver.truncation = c.cut;
    ActionRouter router(driver, Clock::fixed(fixedTime(), "t"), 1, 0);
    auto asking = request({action(c.kind)});
    asking.reportTruncation = c.asked;
    const auto receipt = router.run(asking).receipts.at(0);
    EXPECT_EQ(receipt.succeeded, c.succeeded);
    EXPECT_EQ(receipt.truncated, c.receipt);
    EXPECT_EQ(receipt.postActionStructuralState.truncated, c.state);
    if (!c.succeeded) {
      EXPECT_EQ(receipt.errorMessage,
                std::string("os failure: ") + kTarget +
                    " stopped answering while its accessibility tree was read");
      EXPECT_EQ(receipt.queryResult, std::nullopt);
    }
  }
}

TEST(ReadingRouter, DisabledElementsAndPointsOffScreenAreRefusedWithoutInput) {
  auto disabled = element("AXButton", "Save", std::nullopt, Rect{10, 10, 20, 20});
  disabled.states = std::vector<ElementState>{ElementState::visible};
  auto hidden = element("AXCheckBox", "Wrap", std::nullopt, Rect{10, 40, 20, 20});
  hidden.states = std::vector<ElementState>{ElementState::enabled};
  const std::string notEnabled = "os failure: element role=AXButton is not enabled";

  DriverAction drag = bySelector(Kind::drag, role("AXButton"));
  drag.to = Point{1, 1};
  DriverAction setValue = bySelector(Kind::setValue, role("AXButton"));
  setValue.text = "x";
  DriverAction offScreen = action(Kind::click);
  offScreen.point = Point{5000, 1};
  DriverAction dragOff = action(Kind::drag);
  dragOff.point = Point{1, 1};
  dragOff.to = Point{-3, 1};
  struct Case {
    DriverAction action;
    std::string error;
  };
  const Case cases[] = {
      {bySelector(Kind::click, role("AXButton")), notEnabled},
      {bySelector(Kind::doubleClick, role("AXButton")), notEnabled},
      {bySelector(Kind::rightClick, role("AXButton")), notEnabled},
      {bySelector(Kind::hover, role("AXButton")), notEnabled},
      {drag, notEnabled},
      {bySelector(Kind::press, role("AXButton")), notEnabled},
      {setValue, notEnabled},
      {bySelector(Kind::click, role("AXCheckBox")),
       "os failure: element role=AXCheckBox is not showing"},
      {offScreen, "os failure: click at 5000.0,1.0 is not on any display"},
      {dragOff, "os failure: drag end at -3.0,1.0 is not on any display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.action.kind)));
    MockDriver driver(kTarget, {disabled, hidden}, "sha");
    driver.displays = {Rect{0, 0, 1440, 900}};
    ActionRouter router(driver, Clock::fixed(fixedTime(), "t"), 1, 0);
    const auto receipt = router.run(request({c.action})).receipts.at(0);
    EXPECT_FALSE(receipt.succeeded);
    EXPECT_EQ(receipt.errorMessage, c.error);
    for (const auto& call : driver.calls) {
      EXPECT_TRUE(call.op == "query" || call.op == "structuralState" || call.op == "press" ||
                  call.op == "setValue")
          << call.op;
    }
    EXPECT_EQ(driver.elements[0].value, std::nullopt);  // setValue changed nothing
  }
}

TEST(ReadingRouter, SelectorsDescribeTheirStatesAndScope) {
  ElementSelector selector = role("AXButton");
  selector.states = std::vector<ElementState>{ElementState::enabled, ElementState::visible};
  ElementSelector pane;
  pane.identifier = "pane";
  pane.within = std::make_shared<const ElementSelector>(role("AXWindow"));
  selector.within = std::make_shared<const ElementSelector>(pane);
  EXPECT_EQ(describe(selector),
            "role=AXButton,states=enabled+visible,within(id=pane,within(role=AXWindow))");
  ElementSelector onlyStates;
  onlyStates.states = std::vector<ElementState>{};
  EXPECT_EQ(describe(onlyStates), "states=");
}

TEST(ReadingRouter, TheInMemoryDriverScopesWithinToWhatFollowsTheScopesFirstMatch) {
  MockDriver driver(
      kTarget,
      {element("AXButton", "Top"), element("AXGroup", "Pane"), element("AXButton", "Inner")},
      "sha");
  ElementSelector buttons = role("AXButton");
  buttons.within = std::make_shared<const ElementSelector>(role("AXGroup"));
  const auto found = driver.query(kTarget, buttons, false);
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found.front().title, "Inner");
  buttons.within = std::make_shared<const ElementSelector>(role("AXMenu"));
  EXPECT_THROW(driver.query(kTarget, buttons, false), DriverError);
}

}  // namespace
}  // namespace quillfen
