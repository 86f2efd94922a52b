// Whole applications: frontmost, focus with its polite and forced activation, launch.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AXCGDriver/AXCGDriver.h"
#include "ActionRouter.h"
#include "DriverTesting.h"
#include "Platform/ActivationScript.h"
#include "SimulatedDesktop.h"

namespace quillfen {
namespace {

using ::testing::ElementsAre;
using testing::failureOf;
using ::testing::IsEmpty;
using testing::only;

constexpr const char* kApp = "com.example.notes";

std::string statementFor(const std::string& literalBody) {
  return "tell application id \"" + literalBody + "\" to activate";
}

class LifecycleTest : public ::testing::Test {
 protected:
  sim::SimulatedDesktop sim;
  AXCGDriver driver{sim, 3000, 1.5};
};

TEST_F(LifecycleTest, FrontmostBundleIdAsksEveryTime) {
  EXPECT_EQ(driver.frontmostBundleId(), std::nullopt);
  sim.setFrontmost(kApp);
  EXPECT_EQ(driver.frontmostBundleId(), kApp);
  sim.setFrontmost(std::nullopt);
  EXPECT_EQ(driver.frontmostBundleId(), std::nullopt);
  EXPECT_EQ(sim.journal("frontmost").size(), 3u);
}

TEST_F(LifecycleTest, FocusOnTheFrontmostApplicationLooksOnce) {
  sim.runApp(kApp).activation = sim::Activation::refuses;
  sim.setFrontmost(kApp);
  EXPECT_TRUE(driver.focus(kApp));
  EXPECT_THAT(sim.journal("frontmost"), ElementsAre("frontmost"));
  EXPECT_THAT(sim.journal("sleep"), IsEmpty());
  EXPECT_THAT(sim.journal("forceActivate"), IsEmpty());
}

TEST_F(LifecycleTest, FocusOutcomes) {
  struct Case {
    const char* name;
    sim::Activation activation;
    double activationDelay;
    bool forcedActivationActs;
    bool focused;
    std::size_t forcedActivations;
    double minSeconds;  // virtual time the call took
    double maxSeconds;
  };
  const Case cases[] = {
      {"comes forward at once", sim::Activation::immediate, 0, true, true, 0, 0, 0},
      {"comes forward within the polite wait", sim::Activation::immediate, 0.2, true, true, 0, 0.2,
       0.25},
      {"too slow for the polite wait, there for the second", sim::Activation::immediate, 1.0, false,
       true, 1, 1.0, 1.05},
      {"only after forced activation", sim::Activation::whenForced, 0, true, true, 1, 0.85, 0.9},
      {"never: 0.6 s, the forced activation's 0.25 s, then the 1.5 s time-out",
       sim::Activation::refuses, 0, true, false, 1, 2.35, 2.45},
      {"forced activation that does nothing (no script runner)", sim::Activation::whenForced, 0,
       false, false, 1, 2.1, 2.2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    desktop.setFrontmost("com.example.other");
    auto& app = desktop.runApp(kApp);
    app.activation = c.activation;
    app.activationDelay = c.activationDelay;
    desktop.forcedActivationActs = c.forcedActivationActs;
    AXCGDriver focusing(desktop, 3000, 1.5);

    EXPECT_EQ(focusing.focus(kApp), c.focused);
    EXPECT_EQ(desktop.journal("forceActivate").size(), c.forcedActivations);
    EXPECT_GE(desktop.clock(), c.minSeconds);
    EXPECT_LE(desktop.clock(), c.maxSeconds);
    EXPECT_THAT(desktop.journal("activate"),
                ElementsAre("activate " + std::to_string(app.processId)));
    for (const auto& pause : desktop.journal("sleep")) {
      EXPECT_EQ(pause, "sleep 0.05");
    }
    // The forced activation is the workspace's: the driver starts no process of its own.
    EXPECT_THAT(desktop.childProcesses(), IsEmpty());
  }
}

TEST_F(LifecycleTest, FocusAsksTheFirstListedInstance) {
  auto& first = sim.runApp(kApp);
  sim.runApp(kApp);
  EXPECT_TRUE(driver.focus(kApp));
  EXPECT_THAT(sim.journal("activate"), ElementsAre("activate " + std::to_string(first.processId)));
}

TEST_F(LifecycleTest, FocusOnAnApplicationThatIsNotRunningFails) {
  EXPECT_EQ(failureOf([&] { driver.focus(kApp); }), std::string("app not running: ") + kApp);
  EXPECT_THAT(sim.journal("activate"), IsEmpty());
  EXPECT_THAT(sim.journal("forceActivate"), IsEmpty());
}

TEST_F(LifecycleTest, WaitWithoutTimeLooksOnce) {
  sim.runApp(kApp).activation = sim::Activation::refuses;
  AXCGDriver impatient(sim, 3000, 0);
  EXPECT_FALSE(impatient.focus(kApp));
  const auto journal = sim.journal();
  const auto scriptEnd =
      std::find(journal.begin(), journal.end(), "forceActivate " + std::string(kApp));
  ASSERT_NE(scriptEnd, journal.end());
  EXPECT_THAT(only({scriptEnd, journal.end()}, {"frontmost", "sleep"}), ElementsAre("frontmost"));
  // The polite wait looks at once, then after each pause, and once more at its end.
  const auto politeLooks = only({journal.begin(), scriptEnd}, {"frontmost", "sleep"});
  ASSERT_GE(politeLooks.size(), 3u);
  EXPECT_EQ(politeLooks.front(), "frontmost");
  EXPECT_EQ(politeLooks.back(), "frontmost");
  EXPECT_EQ(std::count(politeLooks.begin(), politeLooks.end(), "sleep 0.05"), 12);
}

// The statement the macOS layer hands the script runner for a forced activation, and the
// identifier the driver hands the workspace for it: the identifier itself, whatever it holds.
TEST_F(LifecycleTest, ForcedActivationConfinesTheIdentifierToAStringLiteral) {
  struct Case {
    std::string id;
    std::string literalBody;  // the identifier as written inside the AppleScript literal
  };
  const Case cases[] = {
      {"com.example.notes", "com.example.notes"},
      {"com.x\"y", "com.x\\\"y"},
      {"com\\y", "com\\\\y"},
      {"\" & do shell script \"x", "\\\" & do shell script \\\"x"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"end\\", "end\\\\"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(platform::activationStatement(c.id), statementFor(c.literalBody));

    sim::SimulatedDesktop desktop;
    desktop.runApp(c.id).activation = sim::Activation::whenForced;
    AXCGDriver focusing(desktop, 3000, 1.5);
    EXPECT_TRUE(focusing.focus(c.id));
    EXPECT_THAT(desktop.journal("forceActivate"), ElementsAre("forceActivate " + c.id));
  }
}

TEST_F(LifecycleTest, LaunchOutcomes) {
  using Kind = sim::LaunchScript::Kind;
  struct Case {
    const char* name;
    Kind kind;
    std::string errorDescription;
    std::string failure;
    double seconds;
  };
  const Case cases[] = {
      {"opens", Kind::succeeds, "", "", 0},
      {"reports an error", Kind::fails, "The application \"Notes\" could not be launched.",
       "os failure: launch: The application \"Notes\" could not be launched.", 0},
      {"never completes: counts as started after 10 s", Kind::never, "", "", 10},
      {"completes too late: its error is never seen", Kind::late, "late failure", "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    desktop.installApp(kApp, "/Applications/Notes.app", "/Applications/Notes.app/Notes", "");
    desktop.launchScript = {c.kind, c.errorDescription, std::nullopt};
    AXCGDriver launching(desktop, 3000, 1.5);
    EXPECT_EQ(failureOf([&] { launching.launch(kApp); }), c.failure);
    EXPECT_DOUBLE_EQ(desktop.clock(), c.seconds);
    EXPECT_THAT(desktop.journal("open"), ElementsAre("open /Applications/Notes.app activates"));
    EXPECT_THAT(desktop.journal("wait"), ElementsAre(::testing::StartsWith("wait 1 10 ")));
    // A late completion writes into a closed box and signals nobody.
    desktop.deliverLate();
  }
}

// What a launch started, and only that, is ended when asked: an instance that ran before the
// launch stays, and without a launch of that application nothing is ended.
TEST_F(LifecycleTest, EndLaunchedEndsOnlyWhatTheLaunchStarted) {
  struct Case {
    const char* name;
    bool runningBefore;
    std::string launched;  // empty: no launch
    std::string ended;
    std::vector<std::string> terminated;
    std::size_t runningAfter;
  };
  const Case cases[] = {
      {"the instance the launch started", false, kApp, kApp, {"terminate 501"}, 0},
      {"not the one that ran before", true, kApp, kApp, {"terminate 502"}, 1},
      {"nothing without a launch", true, "", kApp, {}, 1},
      {"nothing for another application's launch", false, "com.example.other", kApp, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    desktop.installApp(kApp, "/Applications/Notes.app", "/Applications/Notes.app/Notes", "");
    desktop.installApp("com.example.other", "/Applications/Other.app",
                       "/Applications/Other.app/Other", "");
    if (c.runningBefore) {
      desktop.runApp(kApp);
    }
    desktop.launchScript = {sim::LaunchScript::Kind::succeeds, "", c.launched};
    AXCGDriver launching(desktop, 3000, 1.5);
    if (!c.launched.empty()) {
      launching.launch(c.launched);
    }
    launching.endLaunched(c.ended);
    EXPECT_EQ(desktop.journal("terminate"), c.terminated);
    EXPECT_EQ(desktop.runningApplications(kApp).size(), c.runningAfter);
  }
}

// The whole path: a request admitted while the application does not run, whose launch starts
// an instance that tells a denied name. The instance is ended, and nothing reaches it.
TEST_F(LifecycleTest, ALaunchedInstanceThatTellsADeniedNameIsEndedBeforeAnyInput) {
  sim::SimulatedDesktop desktop;
  desktop.installApp(kApp, "/Applications/Notes.app", "/Applications/Notes.app/Notes", "");
  desktop.launchScript = {sim::LaunchScript::Kind::succeeds, "", kApp};
  desktop.identifiersWhileRunning[kApp] = {"org.example.Secret"};
  AXCGDriver launching(desktop, 3000, 1.5);
  ActionRouter router(launching, Clock::fixed(Clock::TimePoint{}, "r"), 1, 0);
  DriverAction launch;
  launch.kind = ActionKind::launch;
  DriverAction type;
  type.kind = ActionKind::typeText;
  type.text = "secret";
  const auto response =
      router.run(DriverRequest::make("s1", "lease", kApp, {launch, type}, std::nullopt,
                                     std::vector<std::string>{kApp}, {"secret"}));
  EXPECT_FALSE(response.ok);
  ASSERT_EQ(response.receipts.size(), 2u);
  for (const auto& receipt : response.receipts) {
    EXPECT_EQ(receipt.errorMessage, std::string("consent denied for app: ") + kApp);
  }
  EXPECT_THAT(desktop.journal("terminate"), ElementsAre("terminate 501"));
  EXPECT_THAT(desktop.journal("post"), IsEmpty());
  EXPECT_THAT(desktop.journal("activate"), IsEmpty());
  EXPECT_TRUE(desktop.runningApplications(kApp).empty());
}

TEST_F(LifecycleTest, LaunchOfAnApplicationThatIsNotInstalledOpensNothing) {
  EXPECT_EQ(failureOf([&] { driver.launch(kApp); }), std::string("app not running: ") + kApp);
  EXPECT_THAT(sim.journal("open"), IsEmpty());
  EXPECT_THAT(sim.journal("semaphore"), IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// The seat: one request at a time on a desktop, waited for in virtual time.

TEST_F(LifecycleTest, TheSeatIsWaitedForUpToItsBound) {
  const double forGood = std::numeric_limits<double>::infinity();
  struct Case {
    double takenUntil;
    std::string failure;
  } cases[] = {
      {0, ""},
      {2.0, ""},
      {AXCGDriver::kSeatWait - 0.01, ""},
      {forGood, "os failure: seat busy: another request has held this desktop for more than 30 s"},
  };
  for (const auto& c : cases) {
    sim::SimulatedDesktop desktop;
    AXCGDriver seatDriver{desktop, 3000, 1.5};
    desktop.seatTakenUntil = c.takenUntil;
    std::shared_ptr<void> hold;
    EXPECT_EQ(failureOf([&] { hold = seatDriver.holdSeat(); }), c.failure) << c.takenUntil;
    EXPECT_EQ(desktop.seatHeld(), c.failure.empty()) << c.takenUntil;
    const double waited = desktop.now();
    if (c.failure.empty()) {
      EXPECT_GE(waited, c.takenUntil);
      EXPECT_LT(waited, c.takenUntil + AXCGDriver::kSeatPollInterval + 1e-9);
    } else {
      EXPECT_GE(waited, AXCGDriver::kSeatWait);
      EXPECT_LT(waited, AXCGDriver::kSeatWait + 1.0);
    }
  }
}

TEST_F(LifecycleTest, TheSeatIsFreeOnceItsHoldEnds) {
  auto hold = driver.holdSeat();
  ASSERT_TRUE(sim.seatHeld());
  EXPECT_THAT(failureOf([&] { (void)driver.holdSeat(); }), ::testing::HasSubstr("seat busy"));
  hold.reset();
  EXPECT_FALSE(sim.seatHeld());
  EXPECT_EQ(failureOf([&] { hold = driver.holdSeat(); }), "");
  EXPECT_TRUE(sim.seatHeld());
}

TEST_F(LifecycleTest, ASeatLockThatCannotBeMadeFailsAtOnce) {
  sim.seatFault = "cannot open the seat lock /run/x: Permission denied";
  EXPECT_EQ(failureOf([&] { (void)driver.holdSeat(); }),
            "os failure: seat: cannot open the seat lock /run/x: Permission denied");
  EXPECT_THAT(sim.journal("sleep"), IsEmpty());
}

}  // namespace
}  // namespace quillfen
