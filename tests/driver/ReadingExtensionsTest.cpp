// The tree-reading extensions on the simulated desktop: element states, refusals of disabled,
// hidden and off-screen targets, walks scoped by `within`, the request's node budget, and trees
// cut short (budget, depth, an application that stops answering).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AXCGDriver/AXCGDriver.h"
#include "DriverTesting.h"
#include "SimulatedDesktop.h"

namespace quillfen {
namespace {

using ::testing::ElementsAre;
using testing::failureOf;
using ::testing::IsEmpty;
using testing::only;

constexpr const char* kApp = "com.example.notes";
using States = std::vector<ElementState>;

ElementSelector byRole(std::string role) {
  ElementSelector selector;
  selector.role = std::move(role);
  return selector;
}

class ReadingTest : public ::testing::Test {
 protected:
  ReadingTest() : app(sim.runApp(kApp)) {
    sim.setFrontmost(kApp);
    sim.placeWindow(kApp, -2000, -2000, 6000, 6000);
    window = &app.root().child("win").role("AXWindow");
    app.root().window(*window);
  }

  // The app's window holding one element with these scripted Boolean attributes.
  sim::SimElement& control(const std::string& label, const std::string& role) {
    return window->child(label).role(role).position(100, 100).size(40, 20);
  }

  sim::SimulatedDesktop sim;
  sim::SimApp& app;
  sim::SimElement* window = nullptr;
  AXCGDriver driver{sim, 3000, 1.5};
};

TEST_F(ReadingTest, StatesAreReportedSortedOnlyWhenAskedFor) {
  control("box", "AXCheckBox")
      .value(1.0)
      .set("AXEnabled", true)
      .set("AXFocused", true)
      .set("QFShowing", true);
  control("mixed", "AXCheckBox").value(2.0).set("AXEnabled", false);
  control("field", "AXTextField")
      .value(std::string("1"))
      .set("QFEditable", true)
      .set("AXSelected", true)
      .set("AXExpanded", false);
  control("row", "AXRow").value(1.0).set("AXExpanded", true).fail("AXSelected");

  EXPECT_EQ(driver.query(kApp, byRole("AXCheckBox"), false).front().states, std::nullopt);

  driver.setTreeReading(TreeReading{true, std::nullopt});
  struct Case {
    const char* role;
    std::vector<States> states;
  };
  const Case cases[] = {
      // A check box's value 1 is its check mark; 2 (mixed) is not checked.
      {"AXCheckBox",
       {{ElementState::checked, ElementState::enabled, ElementState::focused,
         ElementState::visible},
        {}}},
      // Only a check box or radio button is checked by its value.
      {"AXTextField", {{ElementState::editable, ElementState::selected}}},
      {"AXRow", {{ElementState::expanded}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    // The window is a child of the root and listed in "AXWindows": each element comes twice.
    auto twice = c.states;
    twice.insert(twice.end(), c.states.begin(), c.states.end());
    std::vector<States> got;
    for (const auto& element : driver.query(kApp, byRole(c.role), false)) {
      ASSERT_TRUE(element.states.has_value());
      got.push_back(*element.states);
    }
    EXPECT_EQ(got, twice);
  }
  // Every element of a whole-tree query carries its (possibly empty) list.
  for (const auto& element : driver.query(kApp, std::nullopt, false)) {
    EXPECT_TRUE(element.states.has_value()) << element.role;
  }
}

TEST_F(ReadingTest, ASelectorRequiringStatesReadsOnlyThoseDuringTheWalk) {
  control("off", "AXButton").title("Save").set("AXEnabled", false);
  control("on", "AXButton").title("Save").set("AXEnabled", true).set("AXFocused", true);
  ElementSelector enabledSave = byRole("AXButton");
  enabledSave.states = States{ElementState::enabled};

  sim.clearJournal();
  const auto found = driver.query(kApp, enabledSave, false);
  ASSERT_EQ(found.size(), 2U);  // "on", from the root and from "AXWindows"
  EXPECT_EQ(found.front().title, "Save");
  EXPECT_EQ(found.front().states, std::nullopt);  // not asked for
  const auto reads = sim.journal("read");
  EXPECT_THAT(only(reads, {"read on AXEnabled"}),
              ElementsAre("read on AXEnabled", "read on AXEnabled"));
  EXPECT_THAT(only(reads, {"read on AXFocused", "read off AXFocused", "read on QFShowing"}),
              IsEmpty());  // the walk reads no other state
  EXPECT_EQ(sim.lastTreeReadPlan().attributes,
            (std::vector<std::string>{"AXRole", "AXEnabled", "AXChildren", "AXWindows"}));
  // A check mark is read of check boxes only: it adds nothing to the plan.
  ElementSelector checkedBoxes;
  checkedBoxes.states = States{ElementState::checked, ElementState::visible};
  driver.query(kApp, checkedBoxes, false);
  EXPECT_EQ(sim.lastTreeReadPlan().attributes,
            (std::vector<std::string>{"AXRole", "QFShowing", "AXChildren", "AXWindows"}));

  // With states asked for, the match gets them all; the tested one is not read twice.
  driver.setTreeReading(TreeReading{true, std::nullopt});
  sim.clearJournal();
  EXPECT_EQ(driver.query(kApp, enabledSave, false).front().states,
            (States{ElementState::enabled, ElementState::focused}));
  EXPECT_EQ(only(sim.journal("read"), {"read on AXEnabled"}).size(), 2U);  // once a visit
}

TEST_F(ReadingTest, DisabledElementsRefuseActionsAndClicks) {
  control("save", "AXButton").title("Save").set("AXEnabled", false);
  const ElementSelector save = byRole("AXButton");
  const std::string refusal = "os failure: element role=AXButton is not enabled";

  EXPECT_EQ(failureOf([&] { driver.press(kApp, save); }), refusal);
  EXPECT_EQ(failureOf([&] { driver.setValue(kApp, save, "secret"); }), refusal);
  EXPECT_EQ(failureOf([&] { driver.resolveClickPoint(kApp, save); }), refusal);
  EXPECT_THAT(only(sim.journal(), {"press", "setValue", "warp", "post"}), IsEmpty());

  // An element that does not tell whether it is enabled is tried.
  control("plain", "AXStaticText");
  EXPECT_EQ(failureOf([&] { driver.press(kApp, byRole("AXStaticText")); }), "");
}

TEST_F(ReadingTest, PointsOffEveryDisplayAreRefusedBeforeThePointerMoves) {
  // The main display (1440 x 900 at 0,0) and one to its right, lower down.
  sim.captureScript.displays.push_back(platform::Display{2, 800, 600, 1440, 300});
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string failure;
  };
  const Case cases[] = {
      {"click left of the main display",
       [&] {
         driver.click(kApp, {-1, 10}, false);
       },
       "os failure: click at -1,10 is not on any display"},
      {"double click in the gap above the second",
       [&] {
         driver.click(kApp, {1500, 100}, true);
       },
       "os failure: double click at 1500,100 is not on any display"},
      {"right click below",
       [&] {
         driver.rightClick(kApp, {10, 900});
       },
       "os failure: right click at 10,900 is not on any display"},
      {"hover",
       [&] {
         driver.hover(kApp, {3000, 400});
       },
       "os failure: hover at 3000,400 is not on any display"},
      {"drag start",
       [&] {
         driver.drag(kApp, {-50, 5}, {10, 10});
       },
       "os failure: drag at -50,5 is not on any display"},
      {"drag end",
       [&] {
         driver.drag(kApp, {10, 10}, {2240, 900});
       },
       "os failure: drag end at 2240,900 is not on any display"},
      {"scroll at",
       [&] {
         driver.scroll(kApp, ScrollSpec{0, 3, Point{1439, 901}});
       },
       "os failure: scroll at 1439,901 is not on any display"},
      {"on the second display",
       [&] {
         driver.click(kApp, {2000, 800}, false);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.clearJournal();
    EXPECT_EQ(failureOf(c.run), c.failure);
    if (!c.failure.empty()) {
      EXPECT_THAT(only(sim.journal(), {"warp", "post"}), IsEmpty());
    }
  }

  // Displays that cannot be listed refuse nothing: the window check still holds.
  sim.captureScript.content = sim::CaptureScript::Content::fails;
  EXPECT_EQ(failureOf([&] { driver.click(kApp, {-1, 10}, false); }), "");
}

TEST_F(ReadingTest, AClickBySelectorLandsOnTheVisiblePartOrNowhere) {
  struct Case {
    const char* name;
    double x, y, width, height;
    std::optional<bool> showing;
    std::string failure;
    Point at;
  };
  const Case cases[] = {
      {"wholly on screen", 100, 100, 40, 20, true, "", {120, 110}},
      {"partly off the right edge", 1400, 100, 100, 20, true, "", {1420, 110}},
      {"partly above and left", -30, -10, 40, 20, std::nullopt, "", {5, 5}},
      {"not showing",
       100,
       100,
       40,
       20,
       false,
       "os failure: element role=AXButton is not showing",
       {}},
      {"showing but off every display",
       2000,
       100,
       40,
       20,
       true,
       "os failure: element role=AXButton lies outside every display",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    auto& root = desktop.runApp(kApp).root();
    auto& button = root.child("b").role("AXButton").position(c.x, c.y).size(c.width, c.height);
    if (c.showing) {
      button.set("QFShowing", *c.showing);
    }
    AXCGDriver local(desktop, 3000, 1.5);
    Point at;
    EXPECT_EQ(failureOf([&] { at = local.resolveClickPoint(kApp, byRole("AXButton")); }),
              c.failure);
    if (c.failure.empty()) {
      EXPECT_EQ(at, c.at);
    }
  }
}

TEST_F(ReadingTest, WithinScopesTheWalkAndGivesTheContentABudgetOfItsOwn) {
  // A sidebar of many rows before the content pane: a budget of 10 never reaches the pane's
  // button from the root.
  auto& sidebar = window->child("sidebar").role("AXList");
  for (int i = 0; i < 20; ++i) {
    std::string label = "row";
    label += std::to_string(i);
    sidebar.child(label).role("AXRow");
  }
  auto& pane = window->child("pane").role("AXGroup").identifier("content");
  pane.child("go").role("AXButton").title("Go").position(10, 10).size(20, 20);
  sidebar.child("decoy").role("AXButton").title("Go");

  AXCGDriver small(sim, 10, 1.5);
  ElementSelector go = byRole("AXButton");
  EXPECT_THAT(small.query(kApp, go, false), IsEmpty());
  EXPECT_EQ(small.lastTruncation(), Truncation::budget);

  // The scope's own walk still needs to reach the pane: the request raises the budget.
  ElementSelector paneSelector;
  paneSelector.identifier = "content";
  go.within = std::make_shared<const ElementSelector>(paneSelector);
  EXPECT_EQ(failureOf([&] { small.query(kApp, go, false); }), "element not found: id=content");
  small.setTreeReading(TreeReading{false, 100});
  sim.clearJournal();
  const auto found = small.query(kApp, go, false);
  ASSERT_EQ(found.size(), 1U);
  // The content's walk asks for a read of its own from the pane, sized by its own budget.
  EXPECT_THAT(sim.journal("subtreeElement"), ElementsAre("subtreeElement pane"));
  EXPECT_EQ(sim.lastTreeReadPlan().attributes,
            (std::vector<std::string>{"AXRole", "AXChildren", "AXWindows"}));
  EXPECT_EQ(sim.lastTreeReadPlan().elements, 100);
  EXPECT_EQ(sim.lastTreeReadPlan().maxDepth, AXCGDriver::kMaxDepth);
  EXPECT_EQ(found.front().frame, (Rect{10, 10, 20, 20}));  // the pane's, not the decoy
  EXPECT_EQ(small.lastTruncation(), std::nullopt);
  EXPECT_EQ(small.resolveClickPoint(kApp, go), (Point{20, 20}));

  // The pane itself is part of its scope.
  ElementSelector group = byRole("AXGroup");
  group.within = go.within;
  EXPECT_EQ(small.query(kApp, group, false).size(), 1U);
}

TEST_F(ReadingTest, AScopesWalkStopsAtItsElement) {
  window->child("first").role("AXGroup").child("a").role("AXButton");
  window->child("second").role("AXGroup").child("b").role("AXButton");
  window->child("after").role("AXGroup");
  struct Case {
    std::optional<std::int64_t> index;
    const char* button;
    std::vector<std::string> neverRead;
  };
  const Case cases[] = {
      {std::nullopt, "a", {"second", "b", "after"}},
      {1, "b", {"after"}},
      // An index beyond the matches reads them all and takes the first, as selection does.
      {7, "a", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ElementSelector group = byRole("AXGroup");
    group.index = c.index;
    ElementSelector button = byRole("AXButton");
    button.within = std::make_shared<const ElementSelector>(group);
    sim.clearJournal();
    std::vector<std::string> found;
    for (const auto& element : driver.query(kApp, button, false)) {
      found.push_back(element.role);
    }
    EXPECT_EQ(found, std::vector<std::string>{"AXButton"});
    const auto reads = sim.journal("read");
    const auto readOf = [&](const std::string& label) {
      return std::ranges::any_of(reads, [&](const std::string& entry) {
        return entry.starts_with("read " + label + " ");
      });
    };
    EXPECT_TRUE(readOf(c.button));
    for (const auto& label : c.neverRead) {
      EXPECT_FALSE(readOf(label)) << label;
    }
    // The scope was found in the first pass: the windows are not walked again.
    EXPECT_EQ(std::ranges::count(reads, std::string("read ") + kApp + " AXWindows"),
              c.neverRead.empty() ? 1 : 0);
  }
}

TEST_F(ReadingTest, TruncationTellsWhyTheReadStopped) {
  window->child("a").role("AXButton");
  auto* deep = &window->child("d0").role("AXGroup");
  for (int depth = 1; depth <= AXCGDriver::kMaxDepth + 1; ++depth) {
    std::string label = "d";
    label += std::to_string(depth);
    deep = &deep->child(label).role("AXGroup");
  }
  struct Case {
    std::int64_t budget;
    std::optional<Truncation> truncated;
  };
  // Root, window, a, d0 ... d61 at depths 0 to 63: the walk records up to d58 (depth 60),
  // twice (the window is walked again); d59 lies deeper. A spent budget outranks the depth.
  const Case cases[] = {
      {1, Truncation::budget}, {63, Truncation::budget}, {10'000, Truncation::depth}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    driver.setTreeReading(TreeReading{false, c.budget});
    driver.query(kApp, std::nullopt, false);
    EXPECT_EQ(driver.lastTruncation(), c.truncated);
    EXPECT_EQ(driver.structuralState(kApp).truncated, c.truncated);
  }

  sim::SimulatedDesktop whole;
  whole.runApp(kApp).root().child("x").role("AXButton");
  AXCGDriver reader(whole, 2, 1.5);  // exactly the tree: nothing is left out
  EXPECT_EQ(reader.query(kApp, std::nullopt, false).size(), 2U);
  EXPECT_EQ(reader.lastTruncation(), std::nullopt);
  EXPECT_EQ(reader.structuralState(kApp).truncated, std::nullopt);
}

TEST_F(ReadingTest, AnApplicationThatStopsAnsweringFailsReadsInsteadOfLookingEmpty) {
  control("save", "AXButton").title("Save");
  const std::string failure =
      "os failure: com.example.notes stopped answering while its accessibility tree was read";
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"query", [&] { driver.query(kApp, std::nullopt, false); }},
      {"query by title", [&] { driver.query(kApp, byRole("AXButton"), false); }},
      {"click point", [&] { driver.resolveClickPoint(kApp, byRole("AXButton")); }},
      {"frame", [&] { driver.resolveFrame(kApp, byRole("AXButton")); }},
      {"press", [&] { driver.press(kApp, byRole("AXButton")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.hangAfterReads(3);  // the root's role and children, the window's role
    EXPECT_EQ(failureOf(c.run), failure);
  }
  EXPECT_THAT(only(sim.journal(), {"press"}), IsEmpty());

  // The summary reports what it read, and says so; the walk stops at the first silence.
  sim.hangAfterReads(3);
  sim.clearJournal();
  const auto state = driver.structuralState(kApp);
  EXPECT_EQ(state.truncated, Truncation::unresponsive);
  EXPECT_EQ(state.elementCount, 2);
  EXPECT_EQ(sim.journal("read").size(), 4U);
}

}  // namespace
}  // namespace quillfen
