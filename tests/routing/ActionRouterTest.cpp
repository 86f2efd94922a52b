// The router over the in-memory driver: admission, the run loop, each action kind's driver
// calls and receipt, screenshots and assertions.
#include "ActionRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>

#include "RoutingFixtures.h"

namespace quillfen {
namespace {

using namespace testing_support;
using Calls = std::vector<MockDriver::Call>;
using Kind = ActionKind;

const Rect kButtonFrame{10, 20, 100, 50};

std::vector<ElementInfo> snapshot() {
  return {element("AXWindow", "Main"), element("AXButton", "OK", {}, kButtonFrame),
          element("AXTextField", "Memo", "draft")};
}

MockDriver::Call state() {
  return {"structuralState", kTarget};
}

class RouterTest : public testing::Test {
 protected:
  ScriptedDriver driver{kTarget, snapshot(), "0123abcd"};
  ActionRouter router{driver, Clock::fixed(fixedTime(), "t"), 4, 0};
};

// ---------------------------------------------------------------------------------------------
// One action: its driver calls, in order, and the receipt's outcome.

struct ExecuteCase {
  const char* name;
  DriverAction action;
  std::optional<std::string> frontmost = kTarget;
  bool focusSucceeds = true;
  std::set<std::string> failOn = {};
  Calls calls = {};
  bool succeeded = true;
  bool frontmostMatch = true;
  std::optional<std::string> error = std::nullopt;
};
void PrintTo(const ExecuteCase& c, std::ostream* os) {
  *os << c.name;
}

class Execute : public RouterTest, public testing::WithParamInterface<ExecuteCase> {};

TEST_P(Execute, CallsTheDriverAndReceipts) {
  const auto& c = GetParam();
  driver.frontmost = c.frontmost;
  driver.focusSucceeds = c.focusSucceeds;
  driver.failOn = c.failOn;
  DriverAction a = c.action;
  a.label = "step";

  const auto receipt = router.execute(a, request({a}), "sha", {});

  EXPECT_EQ(driver.calls, c.calls);
  EXPECT_EQ(receipt.succeeded, c.succeeded);
  EXPECT_EQ(receipt.frontmostTargetMatch, c.frontmostMatch);
  EXPECT_EQ(receipt.errorMessage, c.error);
  EXPECT_EQ(receipt.reversible, !isWrite(a.kind));
  EXPECT_EQ(receipt.schema, "brimlet.native_app_runtime_receipt.v1");
  EXPECT_EQ(receipt.action, rawValue(a.kind));
  EXPECT_EQ(receipt.label, "step");
  EXPECT_EQ(receipt.bundleIdentifier, kTarget);
  EXPECT_EQ(receipt.binarySha256, "sha");
  EXPECT_EQ(receipt.ts, kFixedTs);
  // A screenshot takes an identifier for its file name first.
  EXPECT_EQ(receipt.receiptId, a.kind == Kind::screenshot ? "t-2" : "t-1");
  EXPECT_EQ(receipt.screenshotPath, std::nullopt);
  if (a.kind != Kind::query || !c.succeeded) {
    EXPECT_EQ(receipt.queryResult, std::nullopt);
  }
  // Taken after the action, so it shows a focus the action caused.
  EXPECT_EQ(receipt.postActionStructuralState,
            (StructuralState{
                driver.frontmost, 3, {{"AXButton", 1}, {"AXTextField", 1}, {"AXWindow", 1}}}));
}

const std::string kNotFrontmost =
    std::string("target not frontmost: expected ") + kTarget + ", got ";

INSTANTIATE_TEST_SUITE_P(
    Kinds, Execute,
    testing::Values(
        ExecuteCase{.name = "HealthTick", .action = action(Kind::healthTick), .calls = {state()}},
        ExecuteCase{.name = "HealthTickObservesOtherFront",
                    .action = action(Kind::healthTick),
                    .frontmost = kOther,
                    .calls = {state()},
                    .frontmostMatch = false},
        ExecuteCase{.name = "FrontmostWhileTargetFront",
                    .action = action(Kind::frontmost),
                    .calls = {state()}},
        ExecuteCase{.name = "FrontmostWithNoneFront",
                    .action = action(Kind::frontmost),
                    .frontmost = std::nullopt,
                    .calls = {state()},
                    .frontmostMatch = false},
        ExecuteCase{.name = "TypeTextTargetFront",
                    .action = {.kind = Kind::typeText, .text = "hi"},
                    .calls = {{"typeText", "hi"}, state()}},
        ExecuteCase{.name = "TypeTextFocusesFirst",
                    .action = {.kind = Kind::typeText, .text = "hi"},
                    .frontmost = kOther,
                    .calls = {{"focus", kTarget}, {"typeText", "hi"}, state()}},
        ExecuteCase{.name = "TypeTextFocusDoesNotWork",
                    .action = {.kind = Kind::typeText, .text = "hi"},
                    .frontmost = kOther,
                    .focusSucceeds = false,
                    .calls = {{"focus", kTarget}, state()},
                    .succeeded = false,
                    .frontmostMatch = false,
                    .error = kNotFrontmost + kOther},
        ExecuteCase{.name = "TypeTextNothingFront",
                    .action = {.kind = Kind::typeText, .text = "hi"},
                    .frontmost = std::nullopt,
                    .focusSucceeds = false,
                    .calls = {{"focus", kTarget}, state()},
                    .succeeded = false,
                    .frontmostMatch = false,
                    .error = kNotFrontmost + "none"},
        ExecuteCase{.name = "TypeTextFocusThrows",
                    .action = {.kind = Kind::typeText, .text = "hi"},
                    .frontmost = kOther,
                    .failOn = {"focus"},
                    .calls = {{"focus", kTarget}, state()},
                    .succeeded = false,
                    .frontmostMatch = false,
                    .error = "os failure: focus"},
        ExecuteCase{.name = "TypeTextWithoutTextStillFocuses",
                    .action = action(Kind::typeText),
                    .frontmost = kOther,
                    .calls = {{"focus", kTarget}, state()},
                    .succeeded = false,
                    .error = "os failure: typeText requires text"},
        ExecuteCase{.name = "TypeTextEmptyIsSent",
                    .action = {.kind = Kind::typeText, .text = ""},
                    .calls = {{"typeText", ""}, state()}},
        ExecuteCase{.name = "TypeTextFails",
                    .action = {.kind = Kind::typeText, .text = "hi"},
                    .failOn = {"typeText"},
                    .calls = {{"typeText", "hi"}, state()},
                    .succeeded = false,
                    .error = "os failure: typeText"},
        ExecuteCase{
            .name = "KeyPress",
            .action = {.kind = Kind::keyPress, .keys = std::vector<std::string>{"cmd+a", "delete"}},
            .calls = {{"pressKeys", "cmd+a+delete"}, state()}},
        ExecuteCase{.name = "KeyPressEmptyList",
                    .action = {.kind = Kind::keyPress, .keys = std::vector<std::string>{}},
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: keyPress requires keys"},
        ExecuteCase{.name = "KeyPressWithoutKeys",
                    .action = action(Kind::keyPress),
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: keyPress requires keys"},
        ExecuteCase{.name = "Scroll",
                    .action = {.kind = Kind::scroll, .scroll = ScrollSpec{-3, 5, Point{1, 1}}},
                    .calls = {{"scroll", "-3,5"}, state()}},
        ExecuteCase{.name = "ScrollWithoutSpec",
                    .action = action(Kind::scroll),
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: scroll requires spec"},
        ExecuteCase{.name = "ClickPointWinsOverSelector",
                    .action = {.kind = Kind::click,
                               .selector = ElementSelector{.role = "AXButton"},
                               .point = Point{10, 20.5}},
                    .calls = {{"click", "10.0,20.5"}, state()}},
        ExecuteCase{.name = "ClickSelectorAtCentre",
                    .action = {.kind = Kind::click, .selector = ElementSelector{.title = "ok"}},
                    .calls = {{"query", "title~=ok"}, {"click", "60.0,45.0"}, state()}},
        ExecuteCase{.name = "ClickSelectorMatchesNothing",
                    .action = {.kind = Kind::click, .selector = ElementSelector{.role = "AXMenu"}},
                    .calls = {{"query", "role=AXMenu"}, state()},
                    .succeeded = false,
                    .error = "element not found: role=AXMenu"},
        ExecuteCase{.name = "ClickWithNeither",
                    .action = action(Kind::click),
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: click requires point or selector"},
        ExecuteCase{.name = "ClickFails",
                    .action = {.kind = Kind::click, .point = Point{1, 2}},
                    .failOn = {"click"},
                    .calls = {{"click", "1.0,2.0"}, state()},
                    .succeeded = false,
                    .error = "os failure: click"},
        ExecuteCase{.name = "DoubleClickIsOneOperation",
                    .action = {.kind = Kind::doubleClick, .point = Point{1, 2}},
                    .failOn = {"click"},
                    .calls = {{"doubleClick", "1.0,2.0"}, state()}},
        ExecuteCase{
            .name = "DoubleClickBySelector",
            .action = {.kind = Kind::doubleClick, .selector = ElementSelector{.role = "AXButton"}},
            .calls = {{"query", "role=AXButton"}, {"doubleClick", "60.0,45.0"}, state()}},
        ExecuteCase{.name = "LaunchObservesBefore",
                    .action = action(Kind::launch),
                    .frontmost = kOther,
                    .calls = {{"launch", kTarget}, state()},
                    .frontmostMatch = false},
        ExecuteCase{.name = "LaunchFails",
                    .action = action(Kind::launch),
                    .failOn = {"launch"},
                    .calls = {{"launch", kTarget}, state()},
                    .succeeded = false,
                    .error = "os failure: launch"},
        ExecuteCase{.name = "FocusObservesBefore",
                    .action = action(Kind::focus),
                    .frontmost = kOther,
                    .calls = {{"focus", kTarget}, state()},
                    .frontmostMatch = false},
        ExecuteCase{.name = "FocusAnsweringFalseHasNoMessage",
                    .action = action(Kind::focus),
                    .frontmost = kOther,
                    .focusSucceeds = false,
                    .calls = {{"focus", kTarget}, state()},
                    .succeeded = false,
                    .frontmostMatch = false},
        ExecuteCase{.name = "QueryWithoutSelector",
                    .action = action(Kind::query),
                    .calls = {{"query", "<all>"}, state()}},
        ExecuteCase{.name = "QueryFails",
                    .action = action(Kind::query),
                    .failOn = {"query"},
                    .calls = {{"query", "<all>"}, state()},
                    .succeeded = false,
                    .error = "os failure: query"},
        ExecuteCase{.name = "ScreenshotFails",
                    .action = {.kind = Kind::screenshot},
                    .failOn = {"screenshot"},
                    // The capture is finished once the structural state is read.
                    .calls = {state(),
                              {"screenshot",
                               (std::filesystem::temp_directory_path() / "s1-t-1.png").string()}},
                    .succeeded = false,
                    .error = "os failure: screenshot"}),
    [](const auto& p) { return std::string(p.param.name); });

// The extension kinds: the pointer ones bring the target to the front like click, press and
// setValue only observe it.
INSTANTIATE_TEST_SUITE_P(
    ExtensionKinds, Execute,
    testing::Values(
        ExecuteCase{.name = "RightClickAtPoint",
                    .action = {.kind = Kind::rightClick, .point = Point{3, 4.5}},
                    .frontmost = kOther,
                    .calls = {{"focus", kTarget}, {"rightClick", "3.0,4.5"}, state()}},
        ExecuteCase{
            .name = "RightClickBySelector",
            .action = {.kind = Kind::rightClick, .selector = ElementSelector{.title = "ok"}},
            .calls = {{"query", "title~=ok"}, {"rightClick", "60.0,45.0"}, state()}},
        ExecuteCase{.name = "RightClickWithNeitherStillFocuses",
                    .action = action(Kind::rightClick),
                    .frontmost = kOther,
                    .calls = {{"focus", kTarget}, state()},
                    .succeeded = false,
                    .error = "os failure: rightClick requires point or selector"},
        ExecuteCase{.name = "RightClickNotSentWhenTargetStaysBehind",
                    .action = {.kind = Kind::rightClick, .point = Point{3, 4}},
                    .frontmost = kOther,
                    .focusSucceeds = false,
                    .calls = {{"focus", kTarget}, state()},
                    .succeeded = false,
                    .frontmostMatch = false,
                    .error = kNotFrontmost + kOther},
        ExecuteCase{
            .name = "HoverBySelector",
            .action = {.kind = Kind::hover, .selector = ElementSelector{.role = "AXButton"}},
            .calls = {{"query", "role=AXButton"}, {"hover", "60.0,45.0"}, state()}},
        ExecuteCase{.name = "HoverSelectorMatchesNothing",
                    .action = {.kind = Kind::hover, .selector = ElementSelector{.role = "AXMenu"}},
                    .calls = {{"query", "role=AXMenu"}, state()},
                    .succeeded = false,
                    .error = "element not found: role=AXMenu"},
        ExecuteCase{.name = "HoverWithNeither",
                    .action = action(Kind::hover),
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: hover requires point or selector"},
        ExecuteCase{.name = "DragFromPointToTo",
                    .action = {.kind = Kind::drag, .point = Point{1, 2}, .to = Point{30, -4.5}},
                    .frontmost = kOther,
                    .calls = {{"focus", kTarget}, {"drag", "1.0,2.0->30.0,-4.5"}, state()}},
        ExecuteCase{.name = "DragFromSelectorCentre",
                    .action = {.kind = Kind::drag,
                               .selector = ElementSelector{.role = "AXButton"},
                               .to = Point{0, 0}},
                    .calls = {{"query", "role=AXButton"}, {"drag", "60.0,45.0->0.0,0.0"}, state()}},
        ExecuteCase{.name = "DragWithoutTo",
                    .action = {.kind = Kind::drag, .point = Point{1, 2}},
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: drag requires to"},
        ExecuteCase{.name = "DragWithoutStart",
                    .action = {.kind = Kind::drag, .to = Point{1, 2}},
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: drag requires point or selector"},
        ExecuteCase{.name = "DragFails",
                    .action = {.kind = Kind::drag, .point = Point{1, 2}, .to = Point{3, 4}},
                    .failOn = {"drag"},
                    .calls = {{"drag", "1.0,2.0->3.0,4.0"}, state()},
                    .succeeded = false,
                    .error = "os failure: drag"},
        ExecuteCase{.name = "PressLeavesAnotherAppInFront",
                    .action = {.kind = Kind::press, .selector = ElementSelector{.title = "ok"}},
                    .frontmost = kOther,
                    .calls = {{"press", "title~=ok"}, state()},
                    .frontmostMatch = false},
        ExecuteCase{.name = "PressWithTargetInFront",
                    .action = {.kind = Kind::press, .selector = ElementSelector{.title = "ok"}},
                    .calls = {{"press", "title~=ok"}, state()}},
        ExecuteCase{.name = "PressWithoutSelector",
                    .action = {.kind = Kind::press, .point = Point{1, 2}},
                    .frontmost = kOther,
                    .calls = {state()},
                    .succeeded = false,
                    .frontmostMatch = false,
                    .error = "os failure: press requires selector"},
        ExecuteCase{.name = "PressSelectsNothing",
                    .action = {.kind = Kind::press, .selector = ElementSelector{.role = "AXMenu"}},
                    .calls = {{"press", "role=AXMenu"}, state()},
                    .succeeded = false,
                    .error = "element not found: role=AXMenu"},
        ExecuteCase{.name = "SetValueNeverRecordsTheText",
                    .action = {.kind = Kind::setValue,
                               .selector = ElementSelector{.role = "AXTextField"},
                               .text = "s3cret"},
                    .frontmost = kOther,
                    .calls = {{"setValue", "role=AXTextField"}, state()},
                    .frontmostMatch = false},
        ExecuteCase{
            .name = "SetValueWithoutText",
            .action = {.kind = Kind::setValue, .selector = ElementSelector{.role = "AXTextField"}},
            .calls = {state()},
            .succeeded = false,
            .error = "os failure: setValue requires text"},
        ExecuteCase{.name = "SetValueWithoutSelector",
                    .action = {.kind = Kind::setValue, .text = "x"},
                    .calls = {state()},
                    .succeeded = false,
                    .error = "os failure: setValue requires selector"},
        ExecuteCase{.name = "SetValueFails",
                    .action = {.kind = Kind::setValue,
                               .selector = ElementSelector{.role = "AXTextField"},
                               .text = "s3cret"},
                    .failOn = {"setValue"},
                    .calls = {{"setValue", "role=AXTextField"}, state()},
                    .succeeded = false,
                    .error = "os failure: setValue"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RouterTest, SetValueReachesTheElement) {
  const DriverAction a{.kind = Kind::setValue,
                       .selector = ElementSelector{.role = "AXTextField"},
                       .text = "ünïcödé"};
  const auto receipt = router.execute(a, request({a}), "sha", {});
  EXPECT_TRUE(receipt.succeeded);
  EXPECT_EQ(driver.elements[2].value, "ünïcödé");
  EXPECT_FALSE(receipt.reversible);
}

TEST_F(RouterTest, ScreenshotScopes) {
  driver.frontWindow = Rect{5, 6, 700, 500};
  struct Case {
    std::optional<ScreenshotScope> scope;
    std::optional<ElementSelector> selector;
    Calls calls;
    std::optional<std::string> error;
  };
  const std::string path = "/tmp/shots/s1-t-1.png";
  const std::vector<Case> cases = {
      // The area is found before the capture starts; the capture is finished (here, where the
      // mock makes it whole) once the structural state is read.
      {std::nullopt, std::nullopt, {state(), {"screenshot", path}}, std::nullopt},
      {ScreenshotScope::display, ElementSelector{}, {state(), {"screenshot", path}}, std::nullopt},
      {ScreenshotScope::window,
       std::nullopt,
       {{"windowFrame", kTarget}, state(), {"screenshotArea", "5.0,6.0,700.0,500.0 " + path}},
       std::nullopt},
      {ScreenshotScope::element,
       ElementSelector{.role = "AXButton"},
       {{"query", "role=AXButton"}, state(), {"screenshotArea", "10.0,20.0,100.0,50.0 " + path}},
       std::nullopt},
      {ScreenshotScope::element,
       std::nullopt,
       {state()},
       "os failure: screenshot of an element requires selector"},
      {ScreenshotScope::element,
       ElementSelector{.role = "AXMenu"},
       {{"query", "role=AXMenu"}, state()},
       "element not found: role=AXMenu"},
  };
  for (const auto& c : cases) {
    driver.calls.clear();
    const DriverAction a{.kind = Kind::screenshot, .selector = c.selector, .scope = c.scope};
    auto req = request({a});
    req.screenshotDir = "/tmp/shots";
    ActionRouter fresh{driver, Clock::fixed(fixedTime(), "t"), 4, 0};
    const auto receipt = fresh.execute(a, req, "sha", {});
    EXPECT_EQ(driver.calls, c.calls);
    EXPECT_EQ(receipt.errorMessage, c.error);
    EXPECT_EQ(receipt.screenshotPath, c.error ? std::nullopt : std::optional<std::string>(path));
    EXPECT_TRUE(receipt.reversible);
  }
  // Consent is asked before any scope is looked at.
  driver.calls.clear();
  const DriverAction window{.kind = Kind::screenshot, .scope = ScreenshotScope::window};
  const auto refused = router.execute(window, request({window}), "sha", ConsentScope{false, false});
  EXPECT_EQ(refused.errorMessage,
            "consent denied for app: screenshots not permitted by consent scope");
  EXPECT_EQ(driver.calls, (Calls{state()}));
}

TEST_F(RouterTest, QueryReceiptsWhatTheDriverReturned) {
  DriverAction everything = action(Kind::query);
  auto receipt = router.execute(everything, request({everything}), "sha", {});
  // Without a selector the in-memory driver returns its snapshot as stored.
  EXPECT_EQ(receipt.queryResult, snapshot());

  DriverAction fields{.kind = Kind::query, .selector = ElementSelector{.role = "AXTextField"}};
  receipt = router.execute(fields, request({fields}), "sha", {});
  ASSERT_TRUE(receipt.queryResult);
  ASSERT_EQ(receipt.queryResult->size(), 1u);
  EXPECT_EQ(receipt.queryResult->front().value, std::nullopt);  // values not included
  EXPECT_TRUE(receipt.queryResult->front().valuePresent);

  DriverAction none{.kind = Kind::query, .selector = ElementSelector{.role = "AXMenu"}};
  receipt = router.execute(none, request({none}), "sha", {});
  EXPECT_EQ(receipt.queryResult, std::vector<ElementInfo>{});
  EXPECT_TRUE(receipt.succeeded);
}

TEST_F(RouterTest, ReversibleDependsOnTheKindAlone) {
  const std::set<Kind> input = {Kind::click,  Kind::doubleClick, Kind::typeText, Kind::keyPress,
                                Kind::scroll, Kind::rightClick,  Kind::hover,    Kind::drag,
                                Kind::press,  Kind::setValue};
  for (int k = 0; k <= static_cast<int>(Kind::setValue); ++k) {
    const auto kind = static_cast<Kind>(k);
    const auto a = action(kind);  // input kinds fail for want of arguments
    const auto receipt = router.execute(a, request({a}), "sha", {});
    EXPECT_EQ(receipt.reversible, !input.contains(kind)) << rawValue(kind);
  }
}

TEST_F(RouterTest, FailingStructuralStateFallsBackToTheFrontmost) {
  driver.frontmost = kOther;
  driver.failOn = {"structuralState"};
  const auto a = action(Kind::healthTick);
  const int readsBefore = driver.frontmostReads;
  auto receipt = router.execute(a, request({a}), "sha", {});
  EXPECT_TRUE(receipt.succeeded);
  EXPECT_EQ(receipt.errorMessage, std::nullopt);
  EXPECT_EQ(receipt.postActionStructuralState, (StructuralState{kOther, 0, {}}));
  EXPECT_EQ(driver.frontmostReads - readsBefore, 2);  // the observation and the fallback

  driver.frontmostThrows = true;
  receipt = router.execute(a, request({a}), "sha", {});
  EXPECT_TRUE(receipt.succeeded);
  EXPECT_EQ(receipt.postActionStructuralState, (StructuralState{std::nullopt, 0, {}}));
}

TEST_F(RouterTest, FrontmostReadFailureCountsAsNone) {
  driver.frontmostThrows = true;
  const auto tick = action(Kind::healthTick);
  auto receipt = router.execute(tick, request({tick}), "sha", {});
  EXPECT_TRUE(receipt.succeeded);
  EXPECT_FALSE(receipt.frontmostTargetMatch);

  // Focus is tried; once it answers true the input goes out.
  const DriverAction type{.kind = Kind::typeText, .text = "x"};
  receipt = router.execute(type, request({type}), "sha", {});
  EXPECT_TRUE(receipt.succeeded);
  EXPECT_TRUE(receipt.frontmostTargetMatch);

  driver.focusSucceeds = false;
  driver.frontmost = kOther;
  receipt = router.execute(type, request({type}), "sha", {});
  EXPECT_EQ(receipt.errorMessage, kNotFrontmost + "none");
}

TEST_F(RouterTest, EnsureFrontmostFocusesOnlyWhenNeeded) {
  EXPECT_TRUE(router.ensureFrontmost(kTarget));
  EXPECT_TRUE(driver.calls.empty());

  driver.frontmost = kOther;
  driver.focusSucceeds = false;
  EXPECT_FALSE(router.ensureFrontmost(kTarget));
  driver.failOn = {"focus"};
  EXPECT_THROW(router.ensureFrontmost(kTarget), DriverError);
  EXPECT_EQ(driver.calls, (Calls(2, {"focus", kTarget})));
}

TEST_F(RouterTest, OtherFailuresAreRenderedByTheirOwnText) {
  const DriverAction type{.kind = Kind::typeText, .text = "x"};
  driver.typeTextThrows = [] { throw std::runtime_error("disk full"); };
  EXPECT_EQ(router.execute(type, request({type}), "sha", {}).errorMessage, "disk full");

  driver.typeTextThrows = [] { throw std::runtime_error(""); };
  auto message = router.execute(type, request({type}), "sha", {}).errorMessage;
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->empty());

  driver.typeTextThrows = [] { throw 7; };
  message = router.execute(type, request({type}), "sha", {}).errorMessage;
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->empty());
}

// ---------------------------------------------------------------------------------------------
// Screenshots: consent, file names and the order of identifiers.

TEST_F(RouterTest, ScreenshotPathAndIdentifiersOnAFixedClock) {
  auto req = request({action(Kind::screenshot)});
  req.screenshotDir = "/tmp/shots";
  const auto response = router.run(req);
  ASSERT_EQ(response.receipts.size(), 1u);
  const auto& receipt = response.receipts[0];
  EXPECT_TRUE(receipt.succeeded);
  EXPECT_EQ(receipt.screenshotPath, "/tmp/shots/s1-t-1.png");
  EXPECT_EQ(receipt.receiptId, "t-2");
  EXPECT_EQ(driver.calls, (Calls{state(), {"screenshot", "/tmp/shots/s1-t-1.png"}}));
}

TEST_F(RouterTest, ScreenshotRefusedByConsentTakesNoIdentifier) {
  auto req = request({action(Kind::screenshot)});
  req.consent = ConsentScope{false, false};
  const auto receipt = router.run(req).receipts.at(0);
  EXPECT_FALSE(receipt.succeeded);
  EXPECT_EQ(receipt.errorMessage,
            "consent denied for app: screenshots not permitted by consent scope");
  EXPECT_EQ(receipt.screenshotPath, std::nullopt);
  EXPECT_EQ(receipt.receiptId, "t-1");
  EXPECT_EQ(driver.calls, (Calls{state()}));
}

TEST_F(RouterTest, FailedCaptureHasNoPathButUsedAnIdentifier) {
  driver.screenshotShouldFail = true;
  const auto receipt = router.run(request({action(Kind::screenshot)})).receipts.at(0);
  EXPECT_FALSE(receipt.succeeded);
  EXPECT_EQ(receipt.errorMessage, "screenshot failed: mock");
  EXPECT_EQ(receipt.screenshotPath, std::nullopt);
  EXPECT_EQ(receipt.receiptId, "t-2");
}

TEST(ClockUse, FileNameIdThenTimeThenReceiptId) {
  std::vector<std::string> uses;
  const Clock recording{[&] {
                          uses.push_back("now");
                          return fixedTime();
                        },
                        [&] {
                          uses.push_back("id");
                          return "id" + std::to_string(uses.size());
                        }};
  MockDriver driver(kTarget, {}, "sha");
  ActionRouter router(driver, recording, 1, 0);
  const auto receipt = router.run(request({action(Kind::screenshot)})).receipts.at(0);
  EXPECT_EQ(uses, (std::vector<std::string>{"id", "now", "id"}));
  EXPECT_EQ(receipt.receiptId, "id3");
  EXPECT_TRUE(receipt.screenshotPath->ends_with("/s1-id1.png"));
}

// Each receipt's duration is what the clock's elapsed seconds advanced over its action, to the
// millisecond, when the request asks for durations; a clock without them measures nothing.
TEST(ClockUse, DurationIsWhatElapsedAdvanced) {
  struct Case {
    std::vector<double> readings;  // two per action: start, end
    std::vector<std::optional<double>> durations;
  };
  const Case cases[] = {
      {{100.0, 100.25}, {0.25}},
      {{0.001, 1.235678, 1.235678, 1.2359}, {1.234, 0.0}},
      {{}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    std::size_t next = 0;
    Clock clock = Clock::fixed(fixedTime(), "t");
    if (!c.readings.empty()) {
      clock.elapsed = [&] { return c.readings.at(next++); };
    }
    MockDriver driver(kTarget, {}, "sha");
    ActionRouter router(driver, clock, 1, 0);
    std::vector<DriverAction> actions(c.durations.size(), action(Kind::healthTick));
    auto asking = request(actions);
    asking.reportDurations = true;
    const auto receipts = router.run(asking).receipts;
    ASSERT_EQ(receipts.size(), c.durations.size());
    for (std::size_t i = 0; i < receipts.size(); ++i) {
      EXPECT_EQ(receipts[i].duration, c.durations[i]) << "receipt " << i;
    }
    EXPECT_EQ(next, c.readings.size());
  }
}

// Without the request asking, nothing is measured and receipts keep the protocol's keys only.
TEST(ClockUse, DurationsOnlyWhenTheRequestAsks) {
  std::size_t readings = 0;
  Clock clock = Clock::fixed(fixedTime(), "t");
  clock.elapsed = [&] { return static_cast<double>(++readings); };
  MockDriver driver(kTarget, {}, "sha");
  ActionRouter router(driver, clock, 1, 0);
  const auto receipts = router.run(request({action(Kind::healthTick)})).receipts;
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].duration, std::nullopt);
  EXPECT_EQ(readings, 0u);
}

TEST(ScreenshotDestination, JoinsDirectoryAndSanitisedSessionName) {
  struct Case {
    std::optional<std::string> dir;
    std::string sessionId;
    std::string path;
  };
  const std::string temp = std::filesystem::temp_directory_path().string();
  const std::string tempDir = temp.ends_with('/') ? temp : temp + "/";
  const Case cases[] = {
      {"/tmp/shots", "s1", "/tmp/shots/s1-t-1.png"},
      {"/tmp/shots/", "s1", "/tmp/shots/s1-t-1.png"},
      {"", "s1", "s1-t-1.png"},
      {" rel dir", "s1", " rel dir/s1-t-1.png"},
      {std::nullopt, "s1", tempDir + "s1-t-1.png"},
      // The session identifier never leaves the directory or smuggles controls into the name.
      {"/tmp/shots", "../../x", "/tmp/shots/.._.._x-t-1.png"},
      {"/tmp/shots", "a/b", "/tmp/shots/a_b-t-1.png"},
      {"/tmp/shots", "a\\b", "/tmp/shots/a_b-t-1.png"},
      {"/tmp/shots", std::string("a\0b", 3), "/tmp/shots/a_b-t-1.png"},
      {"/tmp/shots", "tab\there\n", "/tmp/shots/tab_here_-t-1.png"},
      {"/tmp/shots", "del\x7F", "/tmp/shots/del_-t-1.png"},
      {"/tmp/shots", "nel\u0085csi\u009B", "/tmp/shots/nel_csi_-t-1.png"},
      // Ordinary identifiers keep their name, non-ASCII included.
      {"/tmp/shots", "Sess-42 caf\u00E9.v1", "/tmp/shots/Sess-42 caf\u00E9.v1-t-1.png"},
      {"/tmp/shots", "\u00A0\u2028", "/tmp/shots/\u00A0\u2028-t-1.png"},
      {"/tmp/shots", "", "/tmp/shots/-t-1.png"},
  };
  for (const auto& c : cases) {
    MockDriver driver(kTarget, {}, "sha");
    ActionRouter router(driver, Clock::fixed(fixedTime(), "t"), 1, 0);
    auto req = request({});
    req.sessionId = c.sessionId;
    req.screenshotDir = c.dir;
    EXPECT_EQ(router.screenshotDestination(req, DriverAction{}), c.path) << c.sessionId;
  }
}

// A file name holds at most 255 bytes: a longer session part is cut to fit, at the start of a
// UTF-8 character, and the identifier after it stays whole.
TEST(ScreenshotDestination, ALongSessionIsCutToFitAFileName) {
  const auto repeated = [](const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
      text += piece;
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string sessionId;
    std::string fileName;
  };
  // "-t-1.png" is 8 bytes: 247 are left for the session part.
  const Case cases[] = {
      {"just fits", std::string(247, 'a'), std::string(247, 'a') + "-t-1.png"},
      {"one byte over", std::string(248, 'a'), std::string(247, 'a') + "-t-1.png"},
      {"far over", std::string(5000, 'a'), std::string(247, 'a') + "-t-1.png"},
      {"two-byte characters, cut before the one that would not fit", repeated("\u00E9", 200),
       repeated("\u00E9", 123) + "-t-1.png"},
      {"four-byte characters", repeated("\U0001F600", 100),
       repeated("\U0001F600", 61) + "-t-1.png"},
      {"a control made _ counts as one byte", "\n" + std::string(300, 'b'),
       "_" + std::string(246, 'b') + "-t-1.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MockDriver driver(kTarget, {}, "sha");
    ActionRouter router(driver, Clock::fixed(fixedTime(), "t"), 1, 0);
    auto req = request({});
    req.sessionId = c.sessionId;
    req.screenshotDir = "/tmp/shots";
    EXPECT_EQ(router.screenshotDestination(req, DriverAction{}), "/tmp/shots/" + c.fileName);
  }
  // With the system's identifiers the name is 255 bytes, the UUID whole at its end, and unique.
  MockDriver driver(kTarget, {}, "sha");
  ActionRouter router(driver, Clock::system(), 1, 0);
  auto req = request({});
  req.sessionId = std::string(400, 's');
  req.screenshotDir = "/tmp/shots";
  const std::string first = router.screenshotDestination(req, DriverAction{});
  const std::string second = router.screenshotDestination(req, DriverAction{});
  EXPECT_NE(first, second);
  for (const auto& path : {first, second}) {
    const std::string fileName = path.substr(std::string("/tmp/shots/").size());
    EXPECT_EQ(fileName.size(), 255u) << fileName;
    EXPECT_EQ(fileName.substr(0, 214), std::string(214, 's'));
    EXPECT_EQ(fileName[214], '-');
    EXPECT_TRUE(fileName.ends_with(".png"));
  }
}

// Without a screenshotDir the file goes to the directory TMPDIR names, taken as it stands like a
// given directory; an empty TMPDIR means the system's /tmp rather than a failed screenshot.
TEST(ScreenshotDestination, TemporaryDirectoryAsTheEnvironmentNamesIt) {
  struct Case {
    const char* tmpdir;
    std::string path;
  };
  const Case cases[] = {
      {"", "/tmp/s1-t-1.png"},
      {"/var/tmp/", "/var/tmp/s1-t-1.png"},
      {"/nonexistent/qf-shots", "/nonexistent/qf-shots/s1-t-1.png"},
  };
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> original =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    ::setenv("TMPDIR", c.tmpdir, 1);
    MockDriver driver(kTarget, {}, "sha");
    ActionRouter router(driver, Clock::fixed(fixedTime(), "t"), 1, 0);
    const DriverAction shot{.kind = Kind::screenshot};
    const auto receipt = router.execute(shot, request({shot}), "sha", {});
    EXPECT_TRUE(receipt.succeeded) << c.tmpdir << ": " << receipt.errorMessage.value_or("");
    EXPECT_EQ(receipt.screenshotPath, c.path) << c.tmpdir;
  }
  if (original) {
    ::setenv("TMPDIR", original->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// ---------------------------------------------------------------------------------------------
// Admission and the run loop.

struct AdmissionCase {
  const char* name;
  std::string protocolVersion = "brimlet.driver_broker.v1";
  std::string seatLease = "lease-1";
  std::vector<std::string> approved = {kTarget};
  std::vector<std::string> denied = {};
  std::optional<std::string> appName = std::nullopt;
  // nullopt: admitted
  std::optional<std::string> error = std::nullopt;
};
void PrintTo(const AdmissionCase& c, std::ostream* os) {
  *os << c.name;
}

class Admission : public RouterTest, public testing::WithParamInterface<AdmissionCase> {};

TEST_P(Admission, RefusesWithoutTouchingTheDriver) {
  const auto& c = GetParam();
  auto req =
      DriverRequest::make("s1", c.seatLease, kTarget, {action(Kind::healthTick)}, c.appName,
                          c.approved, c.denied, std::nullopt, std::nullopt, c.protocolVersion);
  const auto response = router.run(req);
  EXPECT_EQ(response.protocolVersion, "brimlet.driver_broker.v1");
  EXPECT_EQ(response.sessionId, "s1");
  EXPECT_EQ(response.error, c.error);
  if (c.error) {
    EXPECT_FALSE(response.ok);
    EXPECT_TRUE(response.receipts.empty());
    EXPECT_TRUE(driver.calls.empty());
    EXPECT_EQ(driver.shaReads + driver.frontmostReads, 0);
  } else {
    EXPECT_TRUE(response.ok);
    EXPECT_EQ(response.receipts.size(), 1u);
  }
}

const std::string kConsentDenied = std::string("consent denied for app: ") + kTarget;
const std::string kMissingLease = "missing GUI-seat lease (RequiresLease)";

INSTANTIATE_TEST_SUITE_P(
    Checks, Admission,
    testing::Values(
        AdmissionCase{.name = "Admitted"},
        AdmissionCase{.name = "ProtocolLetterCase",
                      .protocolVersion = "Brimlet.driver_broker.v1",
                      .error = "unsupported protocol: Brimlet.driver_broker.v1"},
        AdmissionCase{.name = "ProtocolNotTrimmed",
                      .protocolVersion = "brimlet.driver_broker.v1 ",
                      .error = "unsupported protocol: brimlet.driver_broker.v1 "},
        AdmissionCase{
            .name = "EmptyProtocol", .protocolVersion = "", .error = "unsupported protocol: "},
        AdmissionCase{.name = "BlankLease", .seatLease = " \t\u00A0\u3000", .error = kMissingLease},
        AdmissionCase{.name = "EmptyLease", .seatLease = "", .error = kMissingLease},
        AdmissionCase{.name = "LineBreakLeaseAccepted", .seatLease = "\n"},
        AdmissionCase{.name = "ProtocolReportedBeforeLease",
                      .protocolVersion = "v0",
                      .seatLease = " ",
                      .approved = {},
                      .error = "unsupported protocol: v0"},
        AdmissionCase{.name = "LeaseReportedBeforeConsent",
                      .seatLease = "",
                      .approved = {},
                      .error = kMissingLease},
        AdmissionCase{.name = "NothingApproved", .approved = {}, .error = kConsentDenied},
        AdmissionCase{.name = "DeniedByName",
                      .denied = {"pad"},
                      .appName = "Scratch Pad",
                      .error = kConsentDenied},
        AdmissionCase{
            .name = "ApprovedByNameOnly", .approved = {"scratch"}, .appName = "Scratch Pad"}),
    [](const auto& p) { return std::string(p.param.name); });

// The target's application under its other identifiers: a denial of any of them holds.
TEST_F(RouterTest, DeniedUnderAnotherNameOfTheApplication) {
  struct Case {
    const char* name;
    std::vector<std::string> denied;
    std::vector<std::string> identifiers;
    bool refused;
  };
  const Case cases[] = {
      {"denied by the ID its windows publish",
       {"widgetfactory"},
       {kTarget, "org.gtk.WidgetFactory"},
       true},
      {"denied by another entry running the same program",
       {"gtk3-widget-factory"},
       {kTarget, "gtk3-widget-factory", "org.gtk.WidgetFactory"},
       true},
      {"another denied application", {"org.other"}, {kTarget, "org.gtk.WidgetFactory"}, false},
      {"no other names", {"widgetfactory"}, {kTarget}, false},
      {"blank denied entries ask nothing", {" ", "\t"}, {kTarget, "x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver names{kTarget, snapshot(), "sha"};
    names.identifiers[kTarget] = c.identifiers;
    ActionRouter withNames{names, Clock::fixed(fixedTime(), "t"), 1, 0};
    const auto req = DriverRequest::make("s1", "lease-1", kTarget, {action(Kind::healthTick)},
                                         std::nullopt, std::vector<std::string>{kTarget}, c.denied);
    const auto response = withNames.run(req);
    EXPECT_EQ(response.ok, !c.refused);
    EXPECT_EQ(response.error, c.refused ? std::optional(kConsentDenied) : std::nullopt);
    if (c.refused) {
      EXPECT_TRUE(names.calls.empty());  // nothing else was asked or done
      EXPECT_EQ(names.shaReads, 0);
    }
  }
}

// Names that only a running instance tells (the ID its windows publish): once a launch or an
// activation has an instance, a denied one refuses the request from there on. What the launch
// started is ended; no later action touches the driver.
TEST_F(RouterTest, ADeniedNameLearntOnceTheTargetRunsRefusesTheRest) {
  const std::vector<DriverAction> afterwards = {{.kind = Kind::typeText, .text = "x"},
                                                action(Kind::query)};
  const auto with = [&](DriverAction first) {
    std::vector<DriverAction> actions{std::move(first)};
    actions.insert(actions.end(), afterwards.begin(), afterwards.end());
    return actions;
  };
  struct Case {
    const char* name;
    std::vector<DriverAction> actions;
    std::optional<std::string> frontmost;
    std::vector<std::string> denied;
    Calls calls;  // until the refusal
    bool refused;
  };
  const Case cases[] = {
      {"a launch: what it started is ended",
       with(action(Kind::launch)),
       kOther,
       {"org.denied"},
       {{"launch", kTarget}, {"endLaunched", kTarget}},
       true},
      {"a focus", with(action(Kind::focus)), kOther, {"org.denied"}, {{"focus", kTarget}}, true},
      {"the activation before input: nothing typed",
       {{.kind = Kind::typeText, .text = "x"}, action(Kind::healthTick)},
       kOther,
       {"org.denied"},
       {{"focus", kTarget}},
       true},
      {"a launch of an application whose names are all allowed",
       {action(Kind::launch), action(Kind::healthTick)},
       kOther,
       {"org.other"},
       {{"launch", kTarget}, state(), state()},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver starting{c.frontmost, snapshot(), "sha"};
    starting.identifiersOnceRunning[kTarget] = {"org.denied"};
    ActionRouter withStart{starting, Clock::fixed(fixedTime(), "t"), 1, 0};
    auto req = DriverRequest::make("s1", "lease-1", kTarget, c.actions, std::nullopt,
                                   std::vector<std::string>{kTarget}, c.denied);
    req.reportDurations = true;
    const auto response = withStart.run(req);
    EXPECT_EQ(starting.calls, c.calls);
    EXPECT_EQ(response.ok, !c.refused);
    EXPECT_EQ(response.error, std::nullopt);
    ASSERT_EQ(response.receipts.size(), c.actions.size());
    if (!c.refused) {
      continue;
    }
    for (std::size_t i = 0; i < response.receipts.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& receipt = response.receipts[i];
      EXPECT_EQ(receipt.action, rawValue(c.actions[i].kind));
      EXPECT_FALSE(receipt.succeeded);
      EXPECT_FALSE(receipt.frontmostTargetMatch);
      EXPECT_EQ(receipt.errorMessage, kConsentDenied);
      EXPECT_EQ(receipt.postActionStructuralState, StructuralState{});
      EXPECT_EQ(receipt.queryResult, std::nullopt);
      EXPECT_EQ(receipt.binarySha256, "sha");
      EXPECT_EQ(receipt.receiptId, "t-" + std::to_string(i + 1));
      EXPECT_EQ(receipt.ts, kFixedTs);
    }
  }
}

TEST_F(RouterTest, WithoutDeniedEntriesALaunchAsksNoNamesAgain) {
  driver.identifiersOnceRunning[kTarget] = {"org.denied"};
  const auto response = router.run(request({action(Kind::launch), action(Kind::focus)}));
  EXPECT_TRUE(response.ok);
  EXPECT_EQ(driver.calls, (Calls{{"launch", kTarget}, state(), {"focus", kTarget}, state()}));
}

TEST_F(RouterTest, InputStoppedByAnotherFrontFailsTheReceipt) {
  struct Case {
    const char* name;
    DriverAction action;
    std::string op;
  };
  const Case cases[] = {
      {"typing", {.kind = Kind::typeText, .text = "hello"}, "typeText"},
      {"keys", {.kind = Kind::keyPress, .keys = std::vector<std::string>{"cmd+s"}}, "pressKeys"},
      {"click", {.kind = Kind::click, .point = Point{1, 2}}, "click"},
      {"double click", {.kind = Kind::doubleClick, .point = Point{1, 2}}, "doubleClick"},
      {"scroll", {.kind = Kind::scroll, .scroll = ScrollSpec{0, 3, std::nullopt}}, "scroll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver losing{kTarget, snapshot(), "sha"};
    losing.frontLostOn = {c.op};
    ActionRouter withLoss{losing, Clock::fixed(fixedTime(), "t"), 1, 0};
    const auto receipt = withLoss.execute(c.action, request({c.action}), "sha", {});
    EXPECT_FALSE(receipt.succeeded);
    EXPECT_FALSE(receipt.frontmostTargetMatch);
    EXPECT_EQ(receipt.errorMessage, kNotFrontmost + "com.other.app");
    EXPECT_EQ(receipt.postActionStructuralState.frontmostBundleId, "com.other.app");
  }
}

TEST_F(RouterTest, ScreenshotLeavesTheDeniedApplicationsOut) {
  auto req = DriverRequest::make("s1", "lease-1", kTarget, {action(Kind::screenshot)}, std::nullopt,
                                 std::vector<std::string>{kTarget}, {" org.secret ", "vault"});
  const auto response = router.run(req);
  ASSERT_TRUE(response.ok);
  EXPECT_EQ(driver.leftOut, (std::vector<std::string>{" org.secret ", "vault"}));
}

TEST_F(RouterTest, DefaultApprovedListAdmitsTheTarget) {
  // The constructor gives a missing approved list the target itself.
  auto response = router.run(DriverRequest::make("s1", "lease", kTarget, {}));
  EXPECT_TRUE(response.ok);
  response = router.run(
      DriverRequest::make("s1", "lease", kTarget, {}, std::nullopt, std::nullopt, {"target"}));
  EXPECT_EQ(response.error, kConsentDenied);
}

TEST_F(RouterTest, NoActionsStillTakesTheDigestOnce) {
  const auto response = router.run(request({}));
  EXPECT_TRUE(response.ok);
  EXPECT_TRUE(response.receipts.empty());
  EXPECT_EQ(response.error, std::nullopt);
  EXPECT_EQ(driver.shaReads, 1);
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(RouterTest, TheSeatIsHeldFromTheFirstActionToTheLast) {
  driver.recordSeat = true;
  const auto response = router.run(request(
      {{.kind = Kind::typeText, .text = "a"}, action(Kind::keyPress), action(Kind::healthTick)}));
  ASSERT_EQ(response.receipts.size(), 3u);
  ASSERT_GE(driver.calls.size(), 3u);
  EXPECT_EQ(driver.calls.front().op, "holdSeat");
  EXPECT_EQ(driver.calls.back().op, "releaseSeat");
  EXPECT_EQ(std::ranges::count(driver.calls, std::string("holdSeat"), &MockDriver::Call::op), 1);
}

TEST_F(RouterTest, ASeatThatStaysTakenRunsNoAction) {
  driver.seatBusy = true;
  const auto response = router.run(request({action(Kind::launch), action(Kind::healthTick)}));
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(response.receipts.empty());
  EXPECT_EQ(response.error, "os failure: seat busy");
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(RouterTest, OnlyARequestWithActionsTakesTheSeat) {
  driver.recordSeat = true;
  EXPECT_TRUE(router.run(request({})).ok);
  auto refused = request({action(Kind::launch)});
  refused.seatLease =
      std::string(1, ' ');  // g++ 12 at -O3 warns falsely (-Wrestrict) on the literal
  EXPECT_FALSE(router.run(refused).ok);
  EXPECT_TRUE(driver.calls.empty());
}

TEST_F(RouterTest, DigestIsTakenOnceForAllReceipts) {
  const auto response = router.run(request({action(Kind::healthTick), action(Kind::frontmost)}));
  EXPECT_EQ(driver.shaReads, 1);
  for (const auto& receipt : response.receipts) {
    EXPECT_EQ(receipt.binarySha256, "0123abcd");
  }
}

TEST_F(RouterTest, UnavailableDigestWhenTheDriverCannotTakeIt) {
  driver.shaThrows = true;
  const auto response = router.run(request({action(Kind::healthTick), action(Kind::launch)}));
  EXPECT_TRUE(response.ok);
  ASSERT_EQ(response.receipts.size(), 2u);
  for (const auto& receipt : response.receipts) {
    EXPECT_EQ(receipt.binarySha256, "unavailable");
  }
}

TEST_F(RouterTest, AFailedActionDoesNotStopTheRun) {
  const auto response = router.run(request({
      {.kind = Kind::typeText, .text = "a"},
      action(Kind::keyPress),
      {.kind = Kind::typeText, .text = "c"},
  }));
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.error, std::nullopt);
  ASSERT_EQ(response.receipts.size(), 3u);
  EXPECT_TRUE(response.receipts[0].succeeded);
  EXPECT_FALSE(response.receipts[1].succeeded);
  EXPECT_TRUE(response.receipts[2].succeeded);
  EXPECT_EQ(driver.calls, (Calls{{"typeText", "a"}, state(), state(), {"typeText", "c"}, state()}));
  std::vector<std::string> ids;
  for (const auto& receipt : response.receipts) {
    ids.push_back(receipt.receiptId);
    EXPECT_EQ(receipt.ts, kFixedTs);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"t-1", "t-2", "t-3"}));
}

TEST_F(RouterTest, WithoutConsentScreenshotsArePermitted) {
  auto req = request({action(Kind::screenshot)});
  req.consent.reset();
  EXPECT_TRUE(router.run(req).ok);
}

TEST_F(RouterTest, ARunAfterAnotherStartsAfresh) {
  EXPECT_FALSE(router.run(request({action(Kind::keyPress)})).ok);
  const auto second = router.run(request({action(Kind::healthTick)}));
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.receipts.at(0).receiptId, "t-2");  // only the clock moves on
}

// ---------------------------------------------------------------------------------------------
// Assertions.

struct ExpectationCase {
  const char* name;
  Expectation expectation;
  std::vector<std::optional<std::string>> values;  // one element per entry
  bool holds;
};
void PrintTo(const ExpectationCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckExpectation : public testing::TestWithParam<ExpectationCase> {};

TEST_P(CheckExpectation, Decides) {
  const auto& c = GetParam();
  std::vector<ElementInfo> elements;
  for (const auto& value : c.values) {
    elements.push_back(element("AXTextField", {}, value));
  }
  EXPECT_EQ(ActionRouter::checkExpectation(c.expectation, elements), c.holds);
}

using Values = std::vector<std::optional<std::string>>;

INSTANTIATE_TEST_SUITE_P(
    Rules, CheckExpectation,
    testing::Values(
        ExpectationCase{"NoFieldNonEmpty", {}, {"a"}, true},
        ExpectationCase{"NoFieldEmpty", {}, {}, false},
        ExpectationCase{"ExistsTrue", {.exists = true}, {"a"}, true},
        ExpectationCase{"ExistsTrueEmpty", {.exists = true}, {}, false},
        ExpectationCase{"ExistsFalseEmpty", {.exists = false}, {}, true},
        ExpectationCase{"ExistsFalseNonEmpty", {.exists = false}, {"a"}, false},
        ExpectationCase{
            "ExistsFalseWithValueNeverHolds", {.exists = false, .valueEquals = ""}, {}, false},
        ExpectationCase{"MinCountShort", {.minCount = 3}, {"a", "b"}, false},
        ExpectationCase{"MinCountMet", {.minCount = 3}, {"a", "b", "c"}, true},
        ExpectationCase{"MinCountZeroEmpty", {.minCount = 0}, {}, false},
        ExpectationCase{"MinCountNegativeNonEmpty", {.minCount = -1}, {"a"}, true},
        ExpectationCase{"ExistsAndMinCountZero", {.exists = false, .minCount = 0}, {}, true},
        ExpectationCase{"ValueEqualsAnyElement", {.valueEquals = "b"}, {"a", "b"}, true},
        ExpectationCase{
            "ValueEqualsCaseSensitive", {.valueEquals = "abc"}, {"xABCx", "ABC"}, false},
        ExpectationCase{"ValueEqualsCanonical", {.valueEquals = "caf\u00E9"}, {"cafe\u0301"}, true},
        ExpectationCase{"ValueEqualsEmptyMatchesAbsent", {.valueEquals = ""}, {std::nullopt}, true},
        ExpectationCase{"ValueEqualsEmptyMatchesEmpty", {.valueEquals = ""}, {"x", ""}, true},
        ExpectationCase{
            "ValueEqualsDecidesAlone", {.valueEquals = "zzz", .valueContains = "a"}, {"a"}, false},
        ExpectationCase{"ValueEqualsWinsOverContains",
                        {.valueEquals = "a", .valueContains = "zzz"},
                        {"a"},
                        true},
        ExpectationCase{"ValueContainsFolded", {.valueContains = "abc"}, {"xABCx"}, true},
        ExpectationCase{"ValueContainsEmptyNever", {.valueContains = ""}, {"a", ""}, false},
        ExpectationCase{"ValueContainsAbsentValue", {.valueContains = "a"}, {std::nullopt}, false},
        ExpectationCase{"ValueContainsUnicodeCase",
                        {.valueContains = "\u00C9T\u00C9"},
                        {"l'\u00E9t\u00E9"},
                        true},
        ExpectationCase{"MinCountBeforeValue", {.valueEquals = "a", .minCount = 2}, {"a"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

struct AssertCase {
  const char* name;
  std::optional<ElementSelector> selector;
  std::optional<Expectation> expectation;
  std::int64_t retries;
  // The snapshot the driver holds from the given 1-based query on (0: from the start).
  int changeAtQuery;
  int queries;
  bool succeeded;
  std::optional<std::string> error;
  std::size_t reported;  // elements in queryResult
};
void PrintTo(const AssertCase& c, std::ostream* os) {
  *os << c.name;
}

class Assert : public RouterTest, public testing::WithParamInterface<AssertCase> {};

TEST_P(Assert, QueriesUntilItHoldsOrAttemptsRunOut) {
  const auto& c = GetParam();
  ActionRouter retrying(driver, Clock::fixed(fixedTime(), "t"), c.retries, 0);
  // Until the change the memo field is empty; afterwards it reads "saved" and a dialog exists.
  driver.elements = {element("AXWindow", "Main"), element("AXTextField", "Memo", "")};
  driver.beforeQuery = [&](int n) {
    if (n == c.changeAtQuery) {
      driver.elements = {element("AXWindow", "Main"), element("AXTextField", "Memo", "saved"),
                         element("AXSheet", "Saved")};
    }
  };
  const DriverAction a{.kind = Kind::assert, .selector = c.selector, .expect = c.expectation};
  const auto receipt = retrying.execute(a, request({a}), "sha", {});

  EXPECT_EQ(driver.queries, c.queries);
  EXPECT_EQ(receipt.succeeded, c.succeeded);
  EXPECT_EQ(receipt.errorMessage, c.error);
  ASSERT_TRUE(receipt.queryResult);
  EXPECT_EQ(receipt.queryResult->size(), c.reported);
  // The query asks with values, and with a selector even when the action has none.
  const auto selector = c.selector.value_or(ElementSelector{});
  EXPECT_EQ(driver.calls.front(), (MockDriver::Call{"query", describe(selector)}));
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, Assert,
    testing::Values(AssertCase{"DefaultsHoldAtOnce", std::nullopt, std::nullopt, 4, 0, 1, true,
                               std::nullopt, 2},
                    AssertCase{"ExistsFalseFailsAfterAllAttempts",
                               ElementSelector{.role = "AXWindow"}, Expectation{.exists = false}, 4,
                               0, 4, false, "assertion failed: role=AXWindow", 1},
                    AssertCase{"ExistsFalseHoldsOnEmpty", ElementSelector{.role = "AXMenu"},
                               Expectation{.exists = false}, 4, 0, 1, true, std::nullopt, 0},
                    AssertCase{"HoldsOnceTheValueSettles", ElementSelector{.title = "memo"},
                               Expectation{.valueEquals = "saved"}, 4, 3, 3, true, std::nullopt, 1},
                    AssertCase{"SettlesTooLate", ElementSelector{.title = "memo"},
                               Expectation{.valueEquals = "saved"}, 2, 3, 2, false,
                               "assertion failed: title~=memo", 1},
                    AssertCase{"DefaultSelectorInMessage", std::nullopt, Expectation{.minCount = 3},
                               1, 0, 1, false, "assertion failed: <any>", 2},
                    AssertCase{"ZeroRetriesMeansOneAttempt", std::nullopt,
                               Expectation{.minCount = 3}, 0, 0, 1, false,
                               "assertion failed: <any>", 2},
                    AssertCase{"NegativeRetriesMeansOneAttempt", std::nullopt,
                               Expectation{.minCount = 3}, -7, 0, 1, false,
                               "assertion failed: <any>", 2},
                    AssertCase{"LastQueryIsReported", std::nullopt, Expectation{.minCount = 4}, 3,
                               2, 3, false, "assertion failed: <any>", 3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RouterTest, AssertQueryFailureEndsTheAttempts) {
  ActionRouter retrying(driver, Clock::fixed(fixedTime(), "t"), 4, 0);
  driver.beforeQuery = [&](int n) {
    if (n == 2) {
      driver.failOn.insert("query");
    }
  };
  const DriverAction a{.kind = Kind::assert, .expect = Expectation{.exists = false}};
  const auto receipt = retrying.execute(a, request({a}), "sha", {});
  EXPECT_EQ(driver.queries, 2);
  EXPECT_FALSE(receipt.succeeded);
  EXPECT_EQ(receipt.errorMessage, "os failure: query");
  EXPECT_EQ(receipt.queryResult, std::nullopt);  // the first attempt's elements are dropped
}

TEST_F(RouterTest, EvaluateAssertAnswersTheLastElements) {
  const DriverAction a{.kind = Kind::assert, .selector = ElementSelector{.role = "AXTextField"}};
  const auto [held, elements] = router.evaluateAssert(a, kTarget);
  EXPECT_TRUE(held);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(elements[0].value, "draft");  // values included
}

// The pauses between attempts are the clock's, so they pass in virtual time here; a delay that
// is not positive does not pause, and an absurd one is capped.
TEST(AssertPause, PausesGoThroughTheClock) {
  const struct {
    double delay;
    std::vector<double> pauses;
  } cases[] = {
      {0.3, {0.3, 0.3}},  {0, {}}, {-1, {}}, {std::numeric_limits<double>::quiet_NaN(), {}},
      {1e12, {1e9, 1e9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    ScriptedDriver driver(kTarget, {}, "sha");
    Clock clock = Clock::fixed(fixedTime(), "t");
    std::vector<double> pauses;
    clock.sleep = [&pauses](double seconds) { pauses.push_back(seconds); };
    ActionRouter router(driver, clock, 3, c.delay);
    const auto receipt = router.run(request({action(Kind::assert)})).receipts.at(0);
    EXPECT_FALSE(receipt.succeeded);
    EXPECT_EQ(driver.queries, 3);
    EXPECT_EQ(pauses, c.pauses);
  }
}

TEST(AssertPause, TinyDelayStillCompletes) {
  ScriptedDriver driver(kTarget, {}, "sha");
  ActionRouter router(driver, Clock::fixed(fixedTime(), "t"), 3, 1e-6);
  const auto receipt = router.run(request({action(Kind::assert)})).receipts.at(0);
  EXPECT_FALSE(receipt.succeeded);
  EXPECT_EQ(driver.queries, 3);
}

}  // namespace
}  // namespace quillfen
