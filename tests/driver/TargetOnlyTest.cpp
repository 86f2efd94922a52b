// Input, capture and their target: what reaches which application when another one takes the
// front, covers the point, or is denied.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using Lines = std::vector<std::string>;

constexpr const char* kTarget = "com.example.target";
constexpr const char* kOther = "com.example.other";
const std::string kLostFront =
    std::string("target not frontmost: expected ") + kTarget + ", got " + kOther;

// The target in front with a window at 0,0 800x600; the other application runs with a window
// at 600,0 400x300 stacked above it (overlapping the target's right edge).
struct SideBySide {
  SideBySide() {
    desktop.runApp(kTarget);
    desktop.runApp(kOther);
    desktop.placeWindow(kTarget, 0, 0, 800, 600);
    desktop.placeWindow(kOther, 600, 0, 400, 300);
    desktop.setFrontmost(kTarget);
    desktop.setPointer(100, 100);
  }
  sim::SimulatedDesktop desktop;
  AXCGDriver driver{desktop, 3000, 1.5};

  Lines posts() const { return only(desktop.journal(), {"warp", "post"}); }
};

TEST(InputTarget, TheFocusIsCheckedBeforeEveryEvent) {
  struct Case {
    const char* name;
    std::function<void(SideBySide&)> setUp;
    std::function<void(AXCGDriver&)> input;
    std::string failure;
    std::size_t posts;  // of key or mouse events that still went out
  };
  const Case cases[] = {
      {"typing stops at the character after the other took the front",
       [](SideBySide& s) { s.desktop.takeFrontAt(kOther, 0.02); },
       [](AXCGDriver& d) { d.typeText(kTarget, "hello"); }, kLostFront, 4},
      {"typing with the target in front throughout", [](SideBySide&) {},
       [](AXCGDriver& d) { d.typeText(kTarget, "hello"); }, "", 10},
      {"keys not pressed while another is in front",
       [](SideBySide& s) { s.desktop.setFrontmost(kOther); },
       [](AXCGDriver& d) {
         d.pressKeys(kTarget, {"cmd+s", "cmd+q"});
       },
       kLostFront, 0},
      {"click not made while another is in front",
       [](SideBySide& s) { s.desktop.setFrontmost(kOther); },
       [](AXCGDriver& d) {
         d.click(kTarget, Point{100, 100}, false);
       },
       kLostFront, 0},
      {"scroll not sent while another is in front",
       [](SideBySide& s) { s.desktop.setFrontmost(kOther); },
       [](AXCGDriver& d) {
         d.scroll(kTarget, ScrollSpec{0, 5, Point{10, 10}});
       },
       kLostFront, 0},
      {"no input for a target that is not running", [](SideBySide&) {},
       [](AXCGDriver& d) { d.typeText("com.example.absent", "x"); },
       "app not running: com.example.absent", 0},
      {"right click not made while another is in front",
       [](SideBySide& s) { s.desktop.setFrontmost(kOther); },
       [](AXCGDriver& d) {
         d.rightClick(kTarget, Point{100, 100});
       },
       kLostFront, 0},
      {"hover not made while another is in front",
       [](SideBySide& s) { s.desktop.setFrontmost(kOther); },
       [](AXCGDriver& d) {
         d.hover(kTarget, Point{100, 100});
       },
       kLostFront, 0},
      // The press and three moves go out 15 ms apart; the other takes the front at 50 ms.
      {"a drag stops at the event after the other took the front",
       [](SideBySide& s) { s.desktop.takeFrontAt(kOther, 0.05); },
       [](AXCGDriver& d) {
         d.drag(kTarget, Point{100, 100}, Point{300, 100});
       },
       kLostFront, 4},
      // No window manager: the frontmost answer still names the target, no window holds the
      // input focus.
      {"keys not pressed while no window has the focus",
       [](SideBySide& s) { s.desktop.withoutInputFocus = true; },
       [](AXCGDriver& d) { d.pressKeys(kTarget, {"cmd+s"}); },
       std::string("target not frontmost: expected ") + kTarget + ", but no window has the focus",
       0},
      {"typing not begun while nothing is frontmost and no window has the focus",
       [](SideBySide& s) {
         s.desktop.withoutInputFocus = true;
         s.desktop.setFrontmost(std::nullopt);
       },
       [](AXCGDriver& d) { d.typeText(kTarget, "x"); },
       std::string("target not frontmost: expected ") + kTarget + ", but no window has the focus",
       0},
      {"another in front without the focus keeps the usual answer",
       [](SideBySide& s) {
         s.desktop.withoutInputFocus = true;
         s.desktop.setFrontmost(kOther);
       },
       [](AXCGDriver& d) { d.typeText(kTarget, "x"); }, kLostFront, 0},
      {"a drag with the target in front throughout", [](SideBySide&) {},
       [](AXCGDriver& d) {
         d.drag(kTarget, Point{100, 100}, Point{300, 100});
       },
       "", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide s;
    c.setUp(s);
    EXPECT_EQ(failureOf([&] { c.input(s.driver); }), c.failure);
    EXPECT_EQ(s.desktop.journal("post").size(), c.posts);
  }
}

TEST(InputTarget, EveryEventHasItsOwnCheck) {
  SideBySide s;
  s.driver.typeText(kTarget, "ab");
  EXPECT_EQ(only(s.desktop.journal(), {"focused", "post"}),
            (Lines{"focused", "post session key 0 down source=1 text=U+0061",
                   "post session key 0 up source=1 text=U+0061", "focused",
                   "post session key 0 down source=1 text=U+0062",
                   "post session key 0 up source=1 text=U+0062"}));
  s.desktop.clearJournal();
  s.driver.click(kTarget, Point{5, 5}, true);
  EXPECT_EQ(only(s.desktop.journal(), {"focused"}).size(), 2u);  // one per click
  s.desktop.clearJournal();
  s.driver.rightClick(kTarget, Point{5, 5});
  EXPECT_EQ(only(s.desktop.journal(), {"focused", "post"}),
            (Lines{"focused", "post hid rightMouseDown 5,5 button=1 clickState=1", "focused",
                   "post hid rightMouseUp 5,5 button=1 clickState=1"}));
  // The target's processes are found once per operation, not per event.
  EXPECT_EQ(s.desktop.journal("running").size(), 1u);
}

// The Dock's window spans the display on layer 20, the menu bar's the top on layer 24, a status
// item's a corner of it on layer 25: only ordinary windows decide what is at a point.
TEST(InputTarget, OnlyOrdinaryWindowsDecideWhatIsAtAPoint) {
  struct Case {
    const char* name;
    Point point;
    std::string failure;
  };
  const Case cases[] = {
      {"the target under the Dock's and the menu bar's windows", {100, 100}, ""},
      {"the target's top edge under the menu bar", {100, 10}, ""},
      {"the other's window under the Dock's",
       {700, 100},
       "os failure: click at 700,100 is not over a window of com.example.target"},
      {"only the Dock's window, beyond every ordinary one",
       {1200, 700},
       "os failure: click at 1200,700 is not over a window of com.example.target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide s;
    s.desktop.placeWindow("com.apple.dock", 0, 0, 1440, 900, 20);
    s.desktop.placeWindow("com.apple.menubar", 0, 0, 1440, 24, 24);
    s.desktop.placeWindow("com.apple.status", 1300, 0, 40, 24, 25);
    EXPECT_EQ(failureOf([&] { s.driver.click(kTarget, c.point, false); }), c.failure);
    EXPECT_EQ(s.desktop.journal("post").size(), c.failure.empty() ? 2u : 0u);
  }
}

TEST(InputTarget, PointsMustBeOverAWindowOfTheTarget) {
  struct Case {
    const char* name;
    std::function<void(AXCGDriver&)> input;
    std::string failure;
  };
  const Case cases[] = {
      {"click inside the target",
       [](AXCGDriver& d) {
         d.click(kTarget, Point{100, 100}, false);
       },
       ""},
      {"click where the other's window covers the target",
       [](AXCGDriver& d) {
         d.click(kTarget, Point{700, 100}, false);
       },
       "os failure: click at 700,100 is not over a window of com.example.target"},
      {"double click over the other's window",
       [](AXCGDriver& d) {
         d.click(kTarget, Point{900, 50}, true);
       },
       "os failure: double click at 900,50 is not over a window of com.example.target"},
      {"click over no window at all",
       [](AXCGDriver& d) {
         d.click(kTarget, Point{100, 700}, false);
       },
       "os failure: click at 100,700 is not over a window of com.example.target"},
      {"the right edge belongs to what lies beyond",
       [](AXCGDriver& d) {
         d.click(kTarget, Point{800, 400}, false);
       },
       "os failure: click at 800,400 is not over a window of com.example.target"},
      {"the target shows below the other's window",
       [](AXCGDriver& d) {
         d.click(kTarget, Point{700, 300}, false);
       },
       ""},
      {"right click over the other's window",
       [](AXCGDriver& d) {
         d.rightClick(kTarget, Point{700, 100});
       },
       "os failure: right click at 700,100 is not over a window of com.example.target"},
      {"hover over no window at all",
       [](AXCGDriver& d) {
         d.hover(kTarget, Point{100, 700});
       },
       "os failure: hover at 100,700 is not over a window of com.example.target"},
      {"drag from over the other's window",
       [](AXCGDriver& d) {
         d.drag(kTarget, Point{700, 100}, Point{100, 100});
       },
       "os failure: drag at 700,100 is not over a window of com.example.target"},
      {"drag ending over the other's window",
       [](AXCGDriver& d) {
         d.drag(kTarget, Point{100, 100}, Point{700, 100});
       },
       "os failure: drag end at 700,100 is not over a window of com.example.target"},
      {"drag inside the target",
       [](AXCGDriver& d) {
         d.drag(kTarget, Point{100, 100}, Point{700, 300});
       },
       ""},
      {"scroll at a point over the other",
       [](AXCGDriver& d) {
         d.scroll(kTarget, ScrollSpec{0, 5, Point{650, 10}});
       },
       "os failure: scroll at 650,10 is not over a window of com.example.target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide s;
    EXPECT_EQ(failureOf([&] { c.input(s.driver); }), c.failure);
    if (!c.failure.empty()) {
      EXPECT_THAT(s.posts(), IsEmpty());  // refused before the pointer moved
    }
  }
}

TEST(InputTarget, ScrollWithoutAPointGoesWhereThePointerIs) {
  struct Case {
    const char* name;
    std::optional<platform::AXPointValue> pointer;
    std::string failure;
  };
  const Case cases[] = {
      {"pointer over the target", platform::AXPointValue{100, 100}, ""},
      {"pointer over the other", platform::AXPointValue{900, 100},
       "os failure: scroll at 900,100 is not over a window of com.example.target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide s;
    s.desktop.setPointer(c.pointer->x, c.pointer->y);
    EXPECT_EQ(failureOf([&] {
                s.driver.scroll(kTarget, ScrollSpec{0, 5, std::nullopt});
              }),
              c.failure);
    EXPECT_EQ(s.desktop.journal("post").size(), c.failure.empty() ? 1u : 0u);
  }
  sim::SimulatedDesktop unknown;
  unknown.runApp(kTarget);
  unknown.setFrontmost(kTarget);
  AXCGDriver driver(unknown, 3000, 1.5);
  EXPECT_EQ(failureOf([&] {
              driver.scroll(kTarget, ScrollSpec{0, 5, std::nullopt});
            }),
            "os failure: scroll without at: the pointer's place is unknown");
}

TEST(CaptureTarget, RefusedWhenTheTargetIsNotRunning) {
  SideBySide s;
  s.desktop.addDirectory("/tmp/shots");
  EXPECT_EQ(failureOf([&] { s.driver.screenshot("com.example.absent", "/tmp/shots/a.png", {}); }),
            "app not running: com.example.absent");
  EXPECT_THAT(s.desktop.journal("capture"), IsEmpty());
  EXPECT_EQ(s.desktop.file("/tmp/shots/a.png"), std::nullopt);
}

TEST(CaptureTarget, WindowsOfDeniedApplicationsAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<std::string> denied;
    std::string capture;
  };
  // Windows: 1 the target's, 2 the other's, 3 the vault's (on top), 4 an unknown owner's.
  const Case cases[] = {
      {"nothing denied", {}, "capture 1 1440x900"},
      {"the other denied by its identifier", {"example.other"}, "capture 1 1440x900 without 2"},
      {"the vault denied by another of its names",
       {"org.vault.Keeper"},
       "capture 1 1440x900 without 3"},
      {"both, case and spaces aside",
       {" EXAMPLE.OTHER ", "keeper"},
       "capture 1 1440x900 without 3,2"},
      {"a denial matching nobody", {"org.none"}, "capture 1 1440x900"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide s;
    s.desktop.addDirectory("/tmp/shots");
    s.desktop.runApp("com.example.vault");
    s.desktop.otherIdentifiers["com.example.vault"] = {"org.vault.Keeper"};
    s.desktop.placeWindow("com.example.vault", 50, 50, 100, 100);
    s.desktop.placeWindow("com.example.unknown", 0, 0, 10, 10);
    EXPECT_EQ(failureOf([&] { s.driver.screenshot(kTarget, "/tmp/shots/a.png", c.denied); }), "");
    EXPECT_THAT(s.desktop.journal("capture"), ElementsAre(c.capture));
  }
}

TEST(Identifiers, TheNamedOneComesFirst) {
  sim::SimulatedDesktop desktop;
  desktop.otherIdentifiers[kTarget] = {"org.example.Target"};
  AXCGDriver driver(desktop, 3000, 1.5);
  EXPECT_THAT(driver.applicationIdentifiers(kTarget), ElementsAre(kTarget, "org.example.Target"));
}

}  // namespace
}  // namespace quillfen
