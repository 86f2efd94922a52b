// Dry runs on the simulated desktop: every kind checked through reads only (no effect reaches
// the desktop's journal, the seat is not taken, no file is written), with the frames and points
// that the real run then uses, and the errors a real run would meet.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "AXCGDriver/AXCGDriver.h"
#include "ActionRouter.h"
#include "DriverTesting.h"
#include "SimulatedDesktop.h"

namespace quillfen {
namespace {

using ::testing::IsEmpty;
using testing::only;

constexpr const char* kApp = "com.example.notes";

// Every journal entry that is an effect on the desktop: input, activation, launching, a
// child process, an element's action, a capture or a written file.
const std::initializer_list<std::string_view> kEffects = {
    "warp",  "post",   "mouseEvent", "keyEvent", "scrollEvent", "activate", "forceActivate",
    "open ", "start ", "press ",     "setValue", "writeFile",   "capture",  "eventSource"};

ElementSelector byTitle(std::string title) {
  ElementSelector selector;
  selector.title = std::move(title);
  return selector;
}

class DryRunTest : public ::testing::Test {
 protected:
  DryRunTest() : app(sim.runApp(kApp)) {
    sim.addDirectory("/tmp/shots");
    sim.placeWindow(kApp, 0, 0, 800, 600);
    auto& window = app.root().child("win").role("AXWindow").position(0, 0).size(800, 600);
    app.root().window(window);
    window.child("save").role("AXButton").title("Save").position(100, 40).size(80, 20);
    window.child("memo")
        .role("AXTextField")
        .title("Memo")
        .value("old")
        .position(10, 200)
        .size(300, 24);
    window.child("locked").role("AXTextField").title("Locked").set("AXEnabled", false);
    sim.setFrontmost("com.other.app");
  }

  DriverResponse run(DriverRequest request) {
    AXCGDriver driver(sim, 3000, 1.5, kApp);
    ActionRouter router(driver, Clock::fixed(Clock::TimePoint{}, "id-"), 1, 0);
    return router.run(request);
  }

  static DriverRequest request(std::vector<DriverAction> actions, bool dryRun = true) {
    DriverRequest out = DriverRequest::make("s", "lease", kApp, std::move(actions));
    out.screenshotDir = "/tmp/shots";
    out.dryRun = dryRun;
    return out;
  }

  static DriverAction action(ActionKind kind) {
    DriverAction out;
    out.kind = kind;
    return out;
  }

  sim::SimulatedDesktop sim;
  sim::SimApp& app;
};

TEST_F(DryRunTest, EveryKindIsCheckedAndNoEffectReachesTheDesktop) {
  sim.seatTakenUntil = std::numeric_limits<double>::infinity();  // a real run would wait
  sim.setPointer(400, 300);
  auto click = action(ActionKind::click);
  click.selector = byTitle("Save");
  auto twice = action(ActionKind::doubleClick);
  twice.point = Point{20, 20};
  auto type = action(ActionKind::typeText);
  type.text = "secret";
  auto keys = action(ActionKind::keyPress);
  keys.keys = std::vector<std::string>{"cmd+a"};
  auto wheel = action(ActionKind::scroll);
  wheel.scroll = ScrollSpec{0, -40, std::nullopt};
  auto right = action(ActionKind::rightClick);
  right.selector = byTitle("Memo");
  auto hover = action(ActionKind::hover);
  hover.point = Point{50, 50};
  auto drag = action(ActionKind::drag);
  drag.point = Point{50, 50};
  drag.to = Point{60, 60};
  auto press = action(ActionKind::press);
  press.selector = byTitle("Save");
  auto set = action(ActionKind::setValue);
  set.selector = byTitle("Memo");
  set.text = "new";
  auto window = action(ActionKind::screenshot);
  window.scope = ScreenshotScope::window;
  const std::vector<DriverAction> plan{action(ActionKind::launch),
                                       action(ActionKind::focus),
                                       click,
                                       twice,
                                       type,
                                       keys,
                                       wheel,
                                       right,
                                       hover,
                                       drag,
                                       press,
                                       set,
                                       action(ActionKind::screenshot),
                                       window,
                                       action(ActionKind::query),
                                       action(ActionKind::frontmost)};
  sim.clearJournal();
  const DriverResponse response = run(request(plan));

  EXPECT_THAT(only(sim.journal(), kEffects), IsEmpty());
  EXPECT_FALSE(sim.seatHeld());
  EXPECT_EQ(sim.file("/tmp/shots/s-id-1.png"), std::nullopt);
  EXPECT_EQ(sim.journal("writeFile"), std::vector<std::string>{});
  ASSERT_TRUE(response.ok) << (response.error ? *response.error : "");
  ASSERT_EQ(response.receipts.size(), plan.size());
  for (const auto& receipt : response.receipts) {
    SCOPED_TRACE(receipt.action);
    EXPECT_EQ(receipt.dryRun, true);
    EXPECT_TRUE(receipt.succeeded) << receipt.errorMessage.value_or("");
    EXPECT_EQ(receipt.screenshotPath, std::nullopt);
  }
  // Observed before the focus, as in a real run; in front from then on, as predicted.
  EXPECT_FALSE(response.receipts[1].frontmostTargetMatch);
  for (std::size_t i = 2; i < response.receipts.size(); ++i) {
    EXPECT_TRUE(response.receipts[i].frontmostTargetMatch) << response.receipts[i].action;
  }
  EXPECT_EQ(response.receipts[2].resolvedFrame, (Rect{100, 40, 80, 20}));
  EXPECT_EQ(response.receipts[2].resolvedPoint, (Point{140, 50}));
  EXPECT_EQ(response.receipts[3].resolvedPoint, (Point{20, 20}));
  EXPECT_EQ(response.receipts[3].resolvedFrame, std::nullopt);
  EXPECT_EQ(response.receipts[7].resolvedPoint, (Point{160, 212}));
  EXPECT_EQ(response.receipts[10].resolvedFrame, (Rect{100, 40, 80, 20}));
  EXPECT_EQ(response.receipts[10].resolvedPoint, std::nullopt);
  EXPECT_EQ(response.receipts[13].resolvedFrame, (Rect{0, 0, 800, 600}));
  EXPECT_EQ(response.receipts[0].resolvedFrame, std::nullopt);
}

TEST_F(DryRunTest, TheRealRunUsesThePointTheDryRunReported) {
  sim.setFrontmost(kApp);
  auto click = action(ActionKind::click);
  click.selector = byTitle("Save");
  const DriverResponse dry = run(request({click}));
  ASSERT_TRUE(dry.receipts[0].resolvedPoint);
  sim.clearJournal();
  const DriverResponse real = run(request({click}, /*dryRun=*/false));
  EXPECT_TRUE(real.receipts[0].succeeded);
  EXPECT_EQ(real.receipts[0].dryRun, std::nullopt);
  EXPECT_EQ(real.receipts[0].resolvedPoint, std::nullopt);
  const Point at = *dry.receipts[0].resolvedPoint;
  EXPECT_EQ(sim.journal("warp"), std::vector<std::string>{"warp 140,50"});
  EXPECT_EQ(at, (Point{140, 50}));
}

TEST_F(DryRunTest, ReportsTheErrorTheRealRunWouldMeet) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    DriverAction action;
    std::string error;
  };
  auto offTarget = action(ActionKind::click);
  offTarget.point = Point{900, 100};
  auto offDisplay = action(ActionKind::hover);
  offDisplay.point = Point{5000, 10};
  auto missing = action(ActionKind::press);
  missing.selector = byTitle("Nope");
  auto noPoint = action(ActionKind::click);
  auto dragOut = action(ActionKind::drag);
  dragOut.point = Point{50, 50};
  dragOut.to = Point{900, 100};
  auto badKey = action(ActionKind::keyPress);
  badKey.keys = std::vector<std::string>{"cmd+a", "shift+Nokey"};
  auto disabled = action(ActionKind::setValue);
  disabled.selector = byTitle("Locked");
  disabled.text = "new";
  const Case cases[] = {
      {"an unknown key", [] {}, badKey, "os failure: unknown key: nokey"},
      {"a disabled element", [] {}, disabled, "os failure: element title~=Locked is not enabled"},
      {"off the target", [] {}, offTarget,
       "os failure: click at 900,100 is not over a window of com.example.notes"},
      {"off every display", [] {}, offDisplay,
       "os failure: hover at 5000,10 is not on any display"},
      {"nothing selected", [] {}, missing, "element not found: title~=Nope"},
      {"no point", [] {}, noPoint, "os failure: click requires point or selector"},
      {"a drag ending elsewhere", [] {}, dragOut,
       "os failure: drag end at 900,100 is not over a window of com.example.notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    sim.clearJournal();
    const DriverResponse response = run(request({c.action}));
    EXPECT_THAT(only(sim.journal(), kEffects), IsEmpty());
    ASSERT_EQ(response.receipts.size(), 1U);
    EXPECT_FALSE(response.receipts[0].succeeded);
    EXPECT_EQ(response.receipts[0].errorMessage, c.error);
    EXPECT_EQ(response.receipts[0].dryRun, true);
  }
}

TEST_F(DryRunTest, ALaunchIsPredictedFromWhatIsInstalled) {
  sim.installApp("com.example.idle", "/Applications/Idle.app", "/Applications/Idle.app/idle",
                 "bytes");
  for (const auto& [target, launch, focus] :
       {std::tuple{"com.example.idle", "", ""},
        std::tuple{"com.example.absent", "app not running: com.example.absent",
                   "app not running: com.example.absent"}}) {
    SCOPED_TRACE(target);
    DriverRequest asked = request({action(ActionKind::launch), action(ActionKind::focus)});
    asked.targetBundleId = target;
    asked.approvedApps = {target};
    sim.clearJournal();
    const DriverResponse response = run(asked);
    EXPECT_THAT(only(sim.journal(), kEffects), IsEmpty());
    EXPECT_EQ(response.receipts[0].errorMessage.value_or(""), launch);
    EXPECT_EQ(response.receipts[1].errorMessage.value_or(""), focus);
  }
}

}  // namespace
}  // namespace quillfen
