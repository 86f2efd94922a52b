// Reading the accessibility tree: budget, depth limit, order of reads, conversions, selection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on `"d" + std::to_string(n)`.
std::string nameOf(const char* prefix, int depth) {
  std::string name(prefix);
  name += std::to_string(depth);
  return name;
}

std::vector<std::string> rolesOf(const std::vector<ElementInfo>& elements) {
  std::vector<std::string> roles;
  for (const auto& element : elements) {
    roles.push_back(element.role);
  }
  return roles;
}

std::vector<std::string> titlesOf(const std::vector<ElementInfo>& elements) {
  std::vector<std::string> titles;
  for (const auto& element : elements) {
    titles.push_back(element.title.value_or("-"));
  }
  return titles;
}

ElementSelector selecting(std::optional<std::string> role, std::optional<std::string> title,
                          std::optional<std::int64_t> index = std::nullopt) {
  ElementSelector selector;
  selector.role = std::move(role);
  selector.title = std::move(title);
  selector.index = index;
  return selector;
}

class TreeTest : public ::testing::Test {
 protected:
  TreeTest() : app(sim.runApp(kApp)) {}

  std::vector<ElementInfo> query(std::int64_t budget,
                                 const std::optional<ElementSelector>& selector = std::nullopt,
                                 bool includeValues = true) {
    AXCGDriver driver(sim, budget, 1.5);
    return driver.query(kApp, selector, includeValues);
  }

  sim::SimulatedDesktop sim;
  sim::SimApp& app;
};

TEST_F(TreeTest, ReadsEachElementsAttributesInOrderThenItsChildrenThenTheWindows) {
  auto& window = app.root().child("win").role("AXWindow").title("Main");
  window.child("ok").role("AXButton").position(1, 2).size(3, 4);
  app.root().window(window);

  query(3000);

  const std::vector<std::string> element = {"AXRole",  "AXTitle",    "AXIdentifier", "AXValue",
                                            "AXValue", "AXPosition", "AXSize",       "AXChildren"};
  std::vector<std::string> expected;
  const auto visit = [&](const std::string& label) {
    for (const auto& attribute : element) {
      expected.push_back("read " + label + " " + attribute);
    }
  };
  visit(kApp);  // AXPosition unsupported on the root: its AXSize is not asked for
  expected.erase(expected.end() - 2);
  visit("win");
  expected.erase(expected.end() - 2);
  visit("ok");
  expected.push_back(std::string("read ") + kApp + " AXWindows");
  visit("win");
  expected.erase(expected.end() - 2);
  visit("ok");
  EXPECT_EQ(sim.journal("read"), expected);
}

TEST_F(TreeTest, BudgetBoundsTheElementsRecordedAndRead) {
  auto& window = app.root().child("win").role("AXWindow");
  window.child("a").role("AXButton");
  app.root().child("b").role("AXStaticText");
  app.root().window(window);

  struct Case {
    std::int64_t budget;
    std::vector<std::string> roles;
    std::vector<std::string> neverRead;
  };
  const Case cases[] = {
      {0, {}, {kApp, "win", "a", "b"}},
      {1, {"AXApplication"}, {"win", "a", "b"}},
      {2, {"AXApplication", "AXWindow"}, {"a", "b"}},
      {4, {"AXApplication", "AXWindow", "AXButton", "AXStaticText"}, {}},
      {5, {"AXApplication", "AXWindow", "AXButton", "AXStaticText", "AXWindow"}, {}},
      {-3, {}, {kApp, "win"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("budget " + std::to_string(c.budget));
    sim.clearJournal();
    EXPECT_EQ(rolesOf(query(c.budget)), c.roles);
    for (const auto& label : c.neverRead) {
      EXPECT_THAT(sim.journal("read " + label + " AXRole"), IsEmpty()) << label;
    }
    // The root's windows are asked for even when the budget is spent.
    EXPECT_THAT(sim.journal(std::string("read ") + kApp + " AXWindows"), ElementsAre(::testing::_));
  }
}

TEST_F(TreeTest, BudgetOfOneReadsTheRootsChildrenListButNoChild) {
  app.root().child("child").role("AXWindow");
  query(1);
  EXPECT_THAT(sim.journal(std::string("read ") + kApp + " AXChildren"), ElementsAre(::testing::_));
  EXPECT_THAT(sim.journal("read child"), IsEmpty());
}

TEST_F(TreeTest, ChainDeeperThanTheLimitIsCutWhileShallowerSiblingsAreVisited) {
  sim::SimElement* level = &app.root();
  for (int depth = 1; depth <= 70; ++depth) {
    level = &level->child(nameOf("d", depth)).role("AXGroup").title(std::to_string(depth));
  }
  app.root().child("sibling").role("AXButton").title("sibling");

  const auto elements = query(3000);

  ASSERT_EQ(elements.size(), 1u + 60u + 1u);
  EXPECT_EQ(elements[60].title, "60");
  EXPECT_EQ(elements.back().title, "sibling");
  EXPECT_THAT(sim.journal("read d60 AXChildren"), ElementsAre(::testing::_));
  EXPECT_THAT(sim.journal("read d61 "), IsEmpty());
}

TEST_F(TreeTest, WindowsStartAtDepthOne) {
  // A window reached only through "AXWindows": its chain is cut 59 levels below it.
  auto& window = app.root().child("hidden-parent").child("win").role("AXWindow");
  app.root().set("AXChildren", std::vector<platform::ElementRef>{});
  app.root().window(window);
  sim::SimElement* level = &window;
  for (int depth = 2; depth <= 70; ++depth) {
    level = &level->child(nameOf("w", depth)).role("AXGroup");
  }
  EXPECT_EQ(query(3000).size(), 1u + 1u + 59u);
  EXPECT_THAT(sim.journal("read w60 AXRole"), ElementsAre(::testing::_));
  EXPECT_THAT(sim.journal("read w61 "), IsEmpty());
}

TEST_F(TreeTest, WindowThatIsAlsoAChildIsRecordedTwiceWithItsSubtree) {
  auto& window = app.root().child("win").role("AXWindow").title("Main");
  window.child("ok").role("AXButton").title("OK");
  app.root().window(window);

  AXCGDriver driver(sim, 3000, 1.5);
  EXPECT_THAT(titlesOf(driver.query(kApp, std::nullopt, true)),
              ElementsAre("-", "Main", "OK", "Main", "OK"));

  const auto state = driver.structuralState(kApp);
  EXPECT_EQ(state.elementCount, 5);
  EXPECT_EQ(state.roleHistogram, (std::map<std::string, std::int64_t>{
                                     {"AXApplication", 1}, {"AXButton", 2}, {"AXWindow", 2}}));

  // The budget counts both visits together.
  EXPECT_THAT(titlesOf(query(4)), ElementsAre("-", "Main", "OK", "Main"));
}

TEST_F(TreeTest, ElementFieldsFromTheirAttributes) {
  using Setup = std::function<void(sim::SimElement&)>;
  struct Case {
    const char* name;
    Setup setup;
    ElementInfo expected;
  };
  const Case cases[] = {
      {"every attribute as text",
       [](auto& e) {
         e.role("AXTextField").title("Name").identifier("name").value(std::string("Ada"));
         e.position(10, 20).size(100, 50);
       },
       {"AXTextField", "Name", "name", true, "Ada", Rect{10, 20, 100, 50}}},
      {"numeric value is present without text",
       [](auto& e) { e.role("AXSlider").value(0.5); },
       {"AXSlider", {}, {}, true, {}, {}}},
      {"boolean and other values likewise",
       [](auto& e) { e.role("AXCheckBox").value(true).set("AXTitle", platform::OtherValue{}); },
       {"AXCheckBox", {}, {}, true, {}, {}}},
      {"value read that fails",
       [](auto& e) { e.role("AXGroup").fail("AXValue", platform::kAXErrorNoValue); },
       {"AXGroup", {}, {}, false, {}, {}}},
      {"value read that succeeds with nothing",
       [](auto& e) { e.role("AXGroup").set("AXValue", std::nullopt); },
       {"AXGroup", {}, {}, false, {}, {}}},
      {"missing role", [](auto&) {}, {"AXUnknown", {}, {}, false, {}, {}}},
      {"role that is not text",
       [](auto& e) { e.set("AXRole", 3.0); },
       {"AXUnknown", {}, {}, false, {}, {}}},
      {"empty texts are kept",
       [](auto& e) { e.role("").title("").identifier("").value(std::string("")); },
       {"", "", "", true, "", {}}},
      {"position without a size",
       [](auto& e) { e.role("AXButton").position(1, 2).fail("AXSize"); },
       {"AXButton", {}, {}, false, {}, {}}},
      {"size without a position",
       [](auto& e) { e.role("AXButton").fail("AXPosition").size(3, 4); },
       {"AXButton", {}, {}, false, {}, {}}},
      {"position read that succeeds with nothing",
       [](auto& e) { e.role("AXButton").set("AXPosition", std::nullopt).size(3, 4); },
       {"AXButton", {}, {}, false, {}, {}}},
      {"position that is not an AXValue",
       [](auto& e) { e.role("AXButton").set("AXPosition", std::string("1,2")).size(3, 4); },
       {"AXButton", {}, {}, false, {}, {}}},
      {"AXValues of the wrong kind unpack as zero",
       [](auto& e) {
         e.role("AXButton").set("AXPosition", platform::AXSizeValue{5, 6}).size(3, 4);
       },
       {"AXButton", {}, {}, false, {}, Rect{0, 0, 3, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    auto& target = desktop.runApp(kApp);
    target.rootElement = std::make_shared<sim::SimElement>("root");
    c.setup(*target.rootElement);
    AXCGDriver driver(desktop, 3000, 1.5);
    const auto elements = driver.query(kApp, std::nullopt, true);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0], c.expected);
  }
}

TEST_F(TreeTest, UnreadableApplicationStillGivesOneUnknownElement) {
  app.rootElement = std::make_shared<sim::SimElement>("dead");
  for (const char* attribute :
       {"AXRole", "AXTitle", "AXIdentifier", "AXValue", "AXPosition", "AXChildren", "AXWindows"}) {
    app.root().fail(attribute, platform::kAXErrorCannotComplete);
  }
  EXPECT_THAT(rolesOf(query(3000)), ElementsAre("AXUnknown"));
}

TEST_F(TreeTest, ChildrenAndWindowsThatAreNotElementListsAreEmpty) {
  app.root().set("AXChildren", std::string("nope")).set("AXWindows", 2.0);
  EXPECT_THAT(rolesOf(query(3000)), ElementsAre("AXApplication"));
}

TEST_F(TreeTest, ValuesAreRemovedUnlessAskedForAndSelectorsSeeThemAsRead) {
  app.root().child("a").role("AXTextField").title("First").value(std::string("memo one"));
  app.root().child("b").role("AXTextField").title("Second").value(std::string("memo two"));
  app.root().child("c").role("AXSlider").title("Third").value(7.0);

  const auto withValues = query(3000);
  EXPECT_EQ(withValues[1].value, "memo one");

  for (const auto& element : query(3000, std::nullopt, false)) {
    EXPECT_FALSE(element.value.has_value()) << element.role;
  }

  ElementSelector byValue;
  byValue.valueContains = "TWO";
  const auto found = query(3000, byValue, false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].title, "Second");
  EXPECT_TRUE(found[0].valuePresent);
  EXPECT_FALSE(found[0].value.has_value());

  ElementSelector secondField;
  secondField.role = "AXTextField";
  secondField.index = 1;
  EXPECT_THAT(titlesOf(query(3000, secondField, true)), ElementsAre("Second"));
  EXPECT_EQ(query(3000, secondField, true)[0].value, "memo two");
}

TEST_F(TreeTest, ReadsTheTreeOfTheFirstRunningInstance) {
  app.root().title("first");
  sim.runApp(kApp).root().title("second");
  EXPECT_THAT(titlesOf(query(3000)), ElementsAre("first"));
  EXPECT_EQ(sim.journal("applicationElement"),
            std::vector<std::string>{"applicationElement " + std::to_string(app.processId)});
}

TEST_F(TreeTest, StructuralStateCountsRolesAndReadsTheFrontmostAfterTheTree) {
  app.root().child("x").role("AXButton");
  app.root().child("y").fail("AXRole");
  app.root().child("z").role("AXButton");
  sim.setFrontmost("com.example.other");

  AXCGDriver driver(sim, 3000, 1.5);
  const auto state = driver.structuralState(kApp);
  EXPECT_EQ(state.frontmostBundleId, "com.example.other");
  EXPECT_EQ(state.elementCount, 4);
  EXPECT_EQ(state.roleHistogram, (std::map<std::string, std::int64_t>{
                                     {"AXApplication", 1}, {"AXButton", 2}, {"AXUnknown", 1}}));
  const auto order = only(sim.journal(), {"read", "frontmost"});
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), "frontmost");
  EXPECT_THAT(sim.journal("frontmost"), ElementsAre("frontmost"));

  AXCGDriver empty(sim, 0, 1.5);
  const auto none = empty.structuralState(kApp);
  EXPECT_EQ(none.elementCount, 0);
  EXPECT_THAT(none.roleHistogram, IsEmpty());
}

// The walk declares what it reads before it reads, so that a platform may read ahead only that;
// structuralState reads only what it reports, in the walk's order.
TEST_F(TreeTest, EachWalkDeclaresItsReadsAndStructuralStateReadsOnlyRolesAndChildren) {
  auto& window = app.root().child("win").role("AXWindow").title("Main");
  window.child("ok").role("AXButton").title("OK").position(1, 2).size(3, 4);
  app.root().window(window);
  AXCGDriver driver(sim, 3000, 1.5);

  struct Case {
    std::function<void()> run;
    std::vector<std::string> declared;
    std::vector<std::string> readPerElement;
  };
  const Case cases[] = {
      {[&] { driver.query(kApp, std::nullopt, true); },
       {"AXRole", "AXTitle", "AXIdentifier", "AXValue", "AXPosition", "AXSize", "AXChildren",
        "AXWindows"},
       {"AXRole", "AXTitle", "AXIdentifier", "AXValue", "AXValue", "AXPosition", "AXSize",
        "AXChildren"}},
      {[&] { driver.structuralState(kApp); },
       {"AXRole", "AXChildren", "AXWindows"},
       {"AXRole", "AXChildren"}},
  };
  for (const auto& c : cases) {
    sim.clearJournal();
    c.run();
    EXPECT_EQ(sim.lastTreeReadPlan().attributes, c.declared);
    EXPECT_EQ(sim.lastTreeReadPlan().elements, 3000);
    EXPECT_EQ(sim.lastTreeReadPlan().maxDepth, AXCGDriver::kMaxDepth);
    std::vector<std::string> okReads;
    for (const auto& entry : sim.journal("read ok ")) {
      okReads.push_back(entry.substr(std::string("read ok ").size()));
    }
    // "ok" is visited twice: under the root and again as part of the window's subtree.
    std::vector<std::string> expected = c.readPerElement;
    expected.insert(expected.end(), c.readPerElement.begin(), c.readPerElement.end());
    EXPECT_EQ(okReads, expected);
  }
}

// A walk that selects reads what the selection tests; what the result reports besides, it
// reads only of the elements it selects, once they are known, announced to the platform
// together.
TEST_F(TreeTest, SelectingWalksReadWhatTheSelectionTestsAndTheRestOfTheMatchesOnly) {
  auto& window = app.root().child("win").role("AXWindow").title("Main");
  auto& ok = window.child("ok").role("AXButton").title("OK").identifier("ok");
  ok.value(std::string("yes")).position(1, 2).size(3, 4);
  window.child("no").role("AXButton").title("Cancel").position(5, 6).size(7, 8);
  app.root().window(window);
  AXCGDriver driver(sim, 3000, 1.5);
  const auto buttons = selecting("AXButton", std::nullopt);

  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<std::string> declared;
    std::vector<std::string> okReads;  // the walk's reads of "ok", per visit
    std::vector<std::string> after;    // what follows the walk
  };
  const std::vector<std::string> rest = {"AXTitle", "AXIdentifier", "AXValue",
                                         "AXValue", "AXPosition",   "AXSize"};
  const auto readsOf = [&](std::vector<std::string> labels, std::string announced) {
    std::vector<std::string> reads = {std::move(announced)};
    for (const auto& label : labels) {
      for (const auto& attribute : rest) {
        reads.push_back("read " + label + " " + attribute);
      }
    }
    return reads;
  };
  const Case cases[] = {
      {"query of the buttons",
       [&] { driver.query(kApp, buttons, false); },
       {"AXRole", "AXChildren", "AXWindows"},
       {"AXRole", "AXChildren"},
       readsOf({"ok", "no", "ok", "no"},
               "willRead ok,no,ok,no AXTitle,AXIdentifier,AXValue,AXPosition,AXSize")},
      {"query of the second match only",
       [&] {
         auto second = buttons;
         second.index = 1;
         driver.query(kApp, second, true);
       },
       {"AXRole", "AXChildren", "AXWindows"},
       {"AXRole", "AXChildren"},
       readsOf({"no"}, "willRead no AXTitle,AXIdentifier,AXValue,AXPosition,AXSize")},
      {"query by title",
       [&] { driver.query(kApp, selecting(std::nullopt, "ok"), true); },
       {"AXRole", "AXTitle", "AXChildren", "AXWindows"},
       {"AXRole", "AXTitle", "AXChildren"},
       {"willRead ok,ok AXIdentifier,AXValue,AXPosition,AXSize", "read ok AXIdentifier",
        "read ok AXValue", "read ok AXValue", "read ok AXPosition", "read ok AXSize",
        "read ok AXIdentifier", "read ok AXValue", "read ok AXValue", "read ok AXPosition",
        "read ok AXSize"}},
      {"query that selects nothing",
       [&] {
         auto menus = buttons;
         menus.role = "AXMenu";
         driver.query(kApp, menus, true);
       },
       {"AXRole", "AXChildren", "AXWindows"},
       {"AXRole", "AXChildren"},
       {}},
      {"click point by title: the first match's frame",
       [&] { driver.resolveClickPoint(kApp, selecting(std::nullopt, "o")); },
       {"AXRole", "AXTitle", "AXChildren", "AXWindows"},
       {"AXRole", "AXTitle", "AXChildren"},
       {"read ok AXPosition", "read ok AXSize", "read ok AXEnabled", "read ok QFShowing"}},
      {"press by identifier: no frame",
       [&] {
         ElementSelector byId;
         byId.identifier = "ok";
         driver.press(kApp, byId);
       },
       {"AXRole", "AXIdentifier", "AXChildren", "AXWindows"},
       {"AXRole", "AXIdentifier", "AXChildren"},
       {"read ok AXEnabled", "press ok"}},
      {"setValue by value",
       [&] {
         ElementSelector byValue;
         byValue.valueContains = "YE";
         driver.setValue(kApp, byValue, "x");
       },
       {"AXRole", "AXValue", "AXChildren", "AXWindows"},
       {"AXRole", "AXValue", "AXValue", "AXChildren"},
       {"read ok AXEnabled", "setValue ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.clearJournal();
    c.run();
    EXPECT_EQ(sim.lastTreeReadPlan().attributes, c.declared);
    const auto journal = only(sim.journal(), {"read", "willRead", "press", "setValue"});
    // The walk ends with the second visit of the window's subtree: "no" is its last element.
    const auto last = std::find(journal.rbegin(), journal.rend(), "read no AXChildren");
    ASSERT_NE(last, journal.rend());
    const std::vector<std::string> walk(journal.begin(), last.base());
    const std::vector<std::string> after(last.base(), journal.end());
    std::vector<std::string> okReads;
    for (const auto& entry : walk) {
      if (entry.starts_with("read ok ")) {
        okReads.push_back(entry.substr(std::string("read ok ").size()));
      }
    }
    std::vector<std::string> expected = c.okReads;
    expected.insert(expected.end(), c.okReads.begin(), c.okReads.end());
    EXPECT_EQ(okReads, expected);
    EXPECT_EQ(after, c.after);
  }
}

// Reading fields after the selection changes no answer: each selecting query gives what the
// selection rule gives over the whole tree read at once, and a click point is the first
// match's centre, or none when the first match has no frame.
TEST_F(TreeTest, SelectingQueriesAnswerAsTheSelectionOfTheWholeTree) {
  auto& window =
      app.root().child("win").role("AXWindow").title("Main").position(0, 0).size(800, 600);
  window.child("a").role("AXButton").title("Open").position(10, 10).size(20, 10);
  window.child("b").role("AXButton").title("Close").fail("AXPosition").size(20, 10);
  window.child("c")
      .role("AXTextField")
      .title("Name")
      .value(std::string("Ada"))
      .position(40, 10)
      .size(100, 20);
  window.child("d").role("AXButton").title("Help").identifier("help").position(60, 60).size(4, 2);
  app.root().window(window);
  AXCGDriver driver(sim, 3000, 1.5);

  const auto whole = driver.query(kApp, std::nullopt, true);
  ElementSelector byValue;
  byValue.valueContains = "ad";
  ElementSelector byId;
  byId.identifier = "help";
  const ElementSelector selectors[] = {
      selecting("AXButton", std::nullopt),
      selecting("AXButton", std::nullopt, 1),
      selecting("AXButton", std::nullopt, 5),
      selecting(std::nullopt, "o"),
      selecting(std::nullopt, std::nullopt, 3),
      ElementSelector{},
      byValue,
      byId,
  };
  for (const auto& s : selectors) {
    SCOPED_TRACE(describe(s));
    for (const bool includeValues : {true, false}) {
      auto expected = selectElements(whole, s);
      if (!includeValues) {
        removeValues(expected);
      }
      EXPECT_EQ(driver.query(kApp, s, includeValues), expected);
    }
    const auto matches = selectElements(whole, s);
    const std::string failure = failureOf(
        [&] { EXPECT_EQ(driver.resolveClickPoint(kApp, s), matches.front().frame->center()); });
    EXPECT_EQ(failure.empty(), !matches.empty() && matches.front().frame.has_value()) << failure;
  }
}

TEST_F(TreeTest, ApplicationNotRunningFailsBeforeAnyElementIsRead) {
  AXCGDriver driver(sim, 3000, 1.5);
  EXPECT_EQ(failureOf([&] { driver.query("com.example.absent", std::nullopt, true); }),
            "app not running: com.example.absent");
  EXPECT_EQ(failureOf([&] { driver.structuralState("com.example.absent"); }),
            "app not running: com.example.absent");
  EXPECT_THAT(only(sim.journal(), {"read", "applicationElement", "frontmost"}), IsEmpty());
}

}  // namespace
}  // namespace quillfen

namespace quillfen {
namespace {

// Acting on an element: the walk that selects it hands its own element to the action.
class ElementActionTest : public TreeTest {
 protected:
  ElementActionTest() {
    auto& window = app.root().child("win").role("AXWindow");
    window.child("first").role("AXCheckBox").title("Bold");
    window.child("second").role("AXCheckBox").title("Italic");
    window.child("secret").role("AXTextField").title("Password").value(platform::OtherValue{});
    app.root().window(window);
  }
  AXCGDriver driver{sim, 3000, 1.5};
};

TEST_F(ElementActionTest, PressActsOnTheSelectedElementOnly) {
  driver.press(kApp, selecting("AXCheckBox", std::nullopt, 1));
  EXPECT_THAT(sim.journal("press"), ElementsAre("press second"));
  // No input, no activation, no pause.
  EXPECT_THAT(only(sim.journal(), {"post", "warp", "activate", "sleep"}), IsEmpty());

  sim.clearJournal();
  EXPECT_EQ(failureOf([&] { driver.press(kApp, selecting("AXMenu", std::nullopt)); }),
            "element not found: role=AXMenu");
  EXPECT_THAT(sim.journal("press"), IsEmpty());
}

TEST_F(ElementActionTest, SetValueReplacesTheValueAndNeverShowsTheText) {
  const std::string text = "pässwörd ✓";
  driver.setValue(kApp, selecting(std::nullopt, "password"), text);
  EXPECT_THAT(sim.journal("setValue"), ElementsAre("setValue secret"));
  const auto values = driver.query(kApp, selecting(std::nullopt, "password"), true);
  ASSERT_EQ(values.size(), 2u);  // the window is walked as a child and again as a window
  EXPECT_EQ(values[0].value, text);
  EXPECT_EQ(values[1].value, text);
  for (const auto& entry : sim.journal()) {
    EXPECT_EQ(entry.find("pässwörd"), std::string::npos) << entry;
  }
}

TEST_F(ElementActionTest, RefusalsNameTheElementAndStatusOnly) {
  auto& field = app.root().child("locked").role("AXTextField").title("Locked");
  field.setValueStatus(platform::kAXErrorIllegalArgument).pressStatus(platform::kAXErrorFailure);
  const std::string message =
      failureOf([&] { driver.setValue(kApp, selecting(std::nullopt, "locked"), "hunter2"); });
  EXPECT_EQ(message, "os failure: setValue failed on title~=locked (AXError -25201)");
  EXPECT_EQ(failureOf([&] { driver.press(kApp, selecting(std::nullopt, "locked")); }),
            "os failure: press failed on title~=locked (AXError -25200)");
}

}  // namespace
}  // namespace quillfen
