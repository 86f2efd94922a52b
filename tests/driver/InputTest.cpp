// Synthesised input: the exact events, taps, flags and pauses of each operation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "AXCGDriver/AXCGDriver.h"
#include "AXCGDriver/KeyTables.h"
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

// The target running, in front, with a window over the whole screen.
void inFront(sim::SimulatedDesktop& desktop) {
  desktop.runApp(kTarget);
  desktop.setFrontmost(kTarget);
  desktop.placeWindow(kTarget, -100, -100, 4000, 4000);
  desktop.setPointer(700, 400);
}

// What the desktop saw of an input operation: pointer moves, posts and pauses, in order.
Lines effects(const sim::SimulatedDesktop& sim) {
  return only(sim.journal(), {"warp", "post", "sleep"});
}

class InputTest : public ::testing::Test {
 protected:
  InputTest() { inFront(sim); }
  sim::SimulatedDesktop sim;
  AXCGDriver driver{sim, 3000, 1.5};
};

TEST_F(InputTest, ClickAndDoubleClick) {
  driver.click(kTarget, Point{10, 20.5}, false);
  EXPECT_EQ(effects(sim), (Lines{
                              "warp 10,20.5",
                              "post hid mouseDown 10,20.5 button=0 clickState=1",
                              "post hid mouseUp 10,20.5 button=0 clickState=1",
                              "sleep 0.4",
                          }));

  // Left of the main display is on screen when another display lies there.
  sim.captureScript.displays.push_back(platform::Display{2, 1280, 1024, -1280, 0});
  sim.clearJournal();
  driver.click(kTarget, Point{-5, 7}, true);
  EXPECT_EQ(effects(sim), (Lines{
                              "warp -5,7",
                              "post hid mouseDown -5,7 button=0 clickState=1",
                              "post hid mouseUp -5,7 button=0 clickState=1",
                              "post hid mouseDown -5,7 button=0 clickState=2",
                              "post hid mouseUp -5,7 button=0 clickState=2",
                              "sleep 0.4",
                          }));
}

TEST_F(InputTest, ClickSkipsEventsThatCannotBeMade) {
  sim.failMouseEventAt = {0, 3};
  EXPECT_EQ(failureOf([&] { driver.click(kTarget, Point{1, 2}, true); }), "");
  EXPECT_EQ(effects(sim), (Lines{
                              "warp 1,2",
                              "post hid mouseUp 1,2 button=0 clickState=1",
                              "post hid mouseDown 1,2 button=0 clickState=2",
                              "sleep 0.4",
                          }));
}

TEST_F(InputTest, RightClickAndHover) {
  driver.rightClick(kTarget, Point{10, 20.5});
  EXPECT_EQ(effects(sim), (Lines{
                              "warp 10,20.5",
                              "post hid rightMouseDown 10,20.5 button=1 clickState=1",
                              "post hid rightMouseUp 10,20.5 button=1 clickState=1",
                              "sleep 0.4",
                          }));
  sim.clearJournal();
  driver.hover(kTarget, Point{3, 4});
  EXPECT_EQ(effects(sim), (Lines{
                              "warp 3,4",
                              "post hid mouseMoved 3,4 button=0 clickState=0",
                              "sleep 0.4",
                          }));
}

TEST_F(InputTest, DragPressesMovesInStepsAndReleasesAtTheEnd) {
  driver.drag(kTarget, Point{0, 100}, Point{120, 40});
  const Lines seen = effects(sim);
  ASSERT_EQ(seen.size(), 1u + 2u + 12u * 2u + 1u + 1u);
  EXPECT_EQ(seen[0], "warp 0,100");
  EXPECT_EQ(seen[1], "post hid mouseDown 0,100 button=0 clickState=1");
  EXPECT_EQ(seen[2], "sleep 0.015");
  EXPECT_EQ(seen[3], "post hid mouseDragged 10,95 button=0 clickState=1");
  EXPECT_EQ(seen[4], "sleep 0.015");
  EXPECT_EQ(seen[seen.size() - 4], "post hid mouseDragged 120,40 button=0 clickState=1");
  EXPECT_EQ(seen[seen.size() - 2], "post hid mouseUp 120,40 button=0 clickState=1");
  EXPECT_EQ(seen.back(), "sleep 0.4");
  EXPECT_EQ(sim.pointer()->x, 0);  // only the warp moves it; the events carry their place
}

TEST(PointerGestureTest, StopsAtAnEventThatCannotBeMade) {
  // A press without its release would leave the button held: unlike click, the gesture ends.
  struct Case {
    const char* name;
    std::function<void(AXCGDriver&)> gesture;
    int failing;  // the mouse event that cannot be made, from 0
    std::size_t posted;
  };
  const Case cases[] = {
      {"right click's release",
       [](AXCGDriver& d) {
         d.rightClick(kTarget, Point{1, 2});
       },
       1, 1},
      {"hover's move",
       [](AXCGDriver& d) {
         d.hover(kTarget, Point{1, 2});
       },
       0, 0},
      {"drag's third move",
       [](AXCGDriver& d) {
         d.drag(kTarget, Point{1, 2}, Point{5, 6});
       },
       3, 3},
  };
  for (const auto& c : cases) {
    sim::SimulatedDesktop sim;
    inFront(sim);
    AXCGDriver driver{sim, 3000, 1.5};
    sim.failMouseEventAt = {c.failing};
    EXPECT_EQ(failureOf([&] { c.gesture(driver); }), "os failure: cgevent mouse alloc") << c.name;
    EXPECT_EQ(only(sim.journal(), {"post"}).size(), c.posted) << c.name;
  }
}

TEST_F(InputTest, TypeTextPostsOneKeyPairPerUserPerceivedCharacter) {
  struct Case {
    const char* name;
    std::string text;
    Lines effects;
  };
  const Case cases[] = {
      {"empty text only pauses", "", {"sleep 0.3"}},
      {"letter with a combining accent",
       "e\u0301",
       {"post session key 0 down source=1 text=U+0065,U+0301",
        "post session key 0 up source=1 text=U+0065,U+0301", "sleep 0.012", "sleep 0.3"}},
      {"character outside the BMP",
       "\U0001F600",
       {"post session key 0 down source=1 text=U+D83D,U+DE00",
        "post session key 0 up source=1 text=U+D83D,U+DE00", "sleep 0.012", "sleep 0.3"}},
      {"emoji sequence joined into one character",
       "\U0001F469\u200D\U0001F467",
       {"post session key 0 down source=1 text=U+D83D,U+DC69,U+200D,U+D83D,U+DC67",
        "post session key 0 up source=1 text=U+D83D,U+DC69,U+200D,U+D83D,U+DC67", "sleep 0.012",
        "sleep 0.3"}},
      {"newline and tab are characters like letters",
       "a\n\t",
       {"post session key 0 down source=1 text=U+0061",
        "post session key 0 up source=1 text=U+0061", "sleep 0.012",
        "post session key 0 down source=1 text=U+000A",
        "post session key 0 up source=1 text=U+000A", "sleep 0.012",
        "post session key 0 down source=1 text=U+0009",
        "post session key 0 up source=1 text=U+0009", "sleep 0.012", "sleep 0.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    inFront(desktop);
    AXCGDriver typing(desktop, 3000, 1.5);
    typing.typeText(kTarget, c.text);
    EXPECT_EQ(effects(desktop), c.effects);
    // One source for the whole call.
    EXPECT_THAT(desktop.journal("eventSource"), ElementsAre("eventSource 0"));
  }
}

TEST_F(InputTest, TypeTextGoesOnWithoutAnEventSource) {
  sim.failEventSource = true;
  driver.typeText(kTarget, "x");
  EXPECT_EQ(effects(sim), (Lines{"post session key 0 down text=U+0078",
                                 "post session key 0 up text=U+0078", "sleep 0.012", "sleep 0.3"}));
}

TEST_F(InputTest, TypeTextFailsWhenAKeyboardEventCannotBeMade) {
  struct Case {
    int failingCreate;  // 0: down of the first character, 1: its up, 2: down of the second
    Lines effects;
  };
  const Case cases[] = {
      {0, {}},
      {1, {}},
      {2,
       {"post session key 0 down source=1 text=U+0061",
        "post session key 0 up source=1 text=U+0061", "sleep 0.012"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failingCreate);
    sim::SimulatedDesktop desktop;
    inFront(desktop);
    desktop.failKeyboardEventAt = {c.failingCreate};
    AXCGDriver typing(desktop, 3000, 1.5);
    EXPECT_EQ(failureOf([&] { typing.typeText(kTarget, "ab"); }),
              "os failure: cgevent keyboard alloc");
    EXPECT_EQ(effects(desktop), c.effects);  // no final pause
  }
}

TEST_F(InputTest, TypeTextRefusesBeforeAnyInput) {
  // 12 ms a character and 0.3 s after the text: 49 975 characters fill the 10 minutes.
  const std::string longest(49975, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string failure;
  };
  const Case cases[] = {
      {"a NUL, as setValue refuses it", std::string("a\0b", 3),
       "os failure: typeText failed: the text holds a NUL character (AXError -25201)"},
      {"a NUL alone", std::string(1, '\0'),
       "os failure: typeText failed: the text holds a NUL character (AXError -25201)"},
      {"one character past the bound", longest + "a",
       "os failure: typeText of 49976 characters would take longer than 10 minutes at 12 ms a "
       "character: use setValue for a long text"},
      {"a mebibyte", std::string(std::size_t{1} << 20, 'x'),
       "os failure: typeText of 1048576 characters would take longer than 10 minutes at 12 ms a "
       "character: use setValue for a long text"},
      // Counted in characters as typed, not in bytes: 49 976 accented letters, two code points
      // each, are still one past the bound.
      {"characters, not bytes",
       [] {
         std::string text;
         for (int i = 0; i < 49976; ++i) {
           text += "e\u0301";
         }
         return text;
       }(),
       "os failure: typeText of 49976 characters would take longer than 10 minutes at 12 ms a "
       "character: use setValue for a long text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    inFront(desktop);
    AXCGDriver typing(desktop, 3000, 1.5);
    EXPECT_EQ(failureOf([&] { typing.typeText(kTarget, c.text); }), c.failure);
    EXPECT_THAT(effects(desktop), IsEmpty());
    EXPECT_THAT(desktop.journal("eventSource"), IsEmpty());
  }
  // The longest text still types: its last character, then the pause.
  sim::SimulatedDesktop desktop;
  inFront(desktop);
  AXCGDriver typing(desktop, 3000, 1.5);
  typing.typeText(kTarget, longest);
  const auto posted = desktop.journal("post");
  EXPECT_EQ(posted.size(), 2 * longest.size());
}

TEST_F(InputTest, PressKeys) {
  struct Case {
    std::vector<std::string> entries;
    Lines effects;
    std::string failure;
  };
  const auto pair = [](int code, const char* flags) {
    return Lines{"post hid key " + std::to_string(code) + " down flags=" + flags,
                 "post hid key " + std::to_string(code) + " up flags=" + flags};
  };
  const auto then = [](Lines lines, const Lines& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const Lines pause{"sleep 0.4"};
  const Case cases[] = {
      {{"Cmd+Shift+Z"}, then(pair(6, "0x120000"), pause), ""},
      {{"return"}, then(pair(36, "0x0"), pause), ""},
      {{"enter"}, then(pair(36, "0x0"), pause), ""},
      {{"a+b"}, then(pair(11, "0x0"), pause), ""},
      {{"hyper+x"}, then(pair(7, "0x0"), pause), ""},
      {{"ctrl+opt+fn+delete"}, then(pair(51, "0x8c0000"), pause), ""},
      {{"meta+command+cmd+tab"}, then(pair(48, "0x100000"), pause), ""},
      {{"control+alt+option+backspace"}, then(pair(51, "0xc0000"), pause), ""},
      {{"ESC", "PageDown", "5"},
       then(then(then(pair(53, "0x0"), pair(121, "0x0")), pair(23, "0x0")), pause),
       ""},
      {{"s", "F1"}, pair(1, "0x0"), "os failure: unknown key: f1"},
      {{}, pause, ""},
      // An empty key name is an unknown key, like any other: nothing follows the last "+".
      {{""}, {}, "os failure: unknown key: "},
      {{"+"}, {}, "os failure: unknown key: "},
      {{"++"}, {}, "os failure: unknown key: "},
      {{"a+"}, {}, "os failure: unknown key: "},
      {{"+cmd++s+"}, {}, "os failure: unknown key: "},
      {{"s", ""}, pair(1, "0x0"), "os failure: unknown key: "},
      {{"+cmd++s"}, then(pair(1, "0x100000"), pause), ""},
      {{"shift"}, {}, "os failure: unknown key: shift"},
      {{"cmd + s"}, {}, "os failure: unknown key:  s"},
      {{"cmd+"}, {}, "os failure: unknown key: "},
      {{"F5"}, {}, "os failure: unknown key: f5"},
      {{"\xC3\x84"}, {}, "os failure: unknown key: \xC3\xA4"},  // lowered beyond ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entries));
    sim::SimulatedDesktop desktop;
    inFront(desktop);
    AXCGDriver keys(desktop, 3000, 1.5);
    EXPECT_EQ(failureOf([&] { keys.pressKeys(kTarget, c.entries); }), c.failure);
    EXPECT_EQ(effects(desktop), c.effects);
    // Keys are made without a source; modifiers are never keys of their own.
    for (const auto& made : desktop.journal("keyEvent")) {
      EXPECT_THAT(made, ::testing::Not(::testing::HasSubstr("source")));
    }
  }
}

TEST_F(InputTest, PressKeysFailsWhenAKeyEventCannotBeMade) {
  for (const int failing : {0, 1}) {
    SCOPED_TRACE(failing);
    sim::SimulatedDesktop desktop;
    inFront(desktop);
    desktop.failKeyboardEventAt = {failing};
    AXCGDriver keys(desktop, 3000, 1.5);
    EXPECT_EQ(failureOf([&] { keys.pressKeys(kTarget, {"cmd+s"}); }),
              "os failure: cgevent key alloc");
    EXPECT_THAT(effects(desktop), IsEmpty());
  }
}

TEST(KeyTables, CodesOfLettersDigitsAndNamedKeys) {
  const std::pair<const char*, int> known[] = {
      {"a", 0},          {"s", 1},
      {"h", 4},          {"g", 5},
      {"z", 6},          {"b", 11},
      {"q", 12},         {"y", 16},
      {"t", 17},         {"1", 18},
      {"6", 22},         {"5", 23},
      {"9", 25},         {"7", 26},
      {"8", 28},         {"0", 29},
      {"o", 31},         {"l", 37},
      {"k", 40},         {"n", 45},
      {"m", 46},         {"return", 36},
      {"enter", 36},     {"tab", 48},
      {"space", 49},     {"delete", 51},
      {"backspace", 51}, {"escape", 53},
      {"esc", 53},       {"left", 123},
      {"right", 124},    {"down", 125},
      {"up", 126},       {"home", 115},
      {"end", 119},      {"pageup", 116},
      {"pagedown", 121}, {"forwarddelete", 117},
  };
  for (const auto& [name, code] : known) {
    EXPECT_EQ(keys::keyCode(name), code) << name;
  }
  EXPECT_EQ(keys::letterDigitMap().size(), 36u);
  for (const char* unknown : {"A", "Return", "f1", "kp_enter", "+", "", " s", "cmd", "shift"}) {
    EXPECT_EQ(keys::keyCode(unknown), std::nullopt) << unknown;
  }
}

TEST_F(InputTest, Scroll) {
  struct Case {
    const char* name;
    ScrollSpec scrollSpec;
    Lines effects;
  };
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  const Case cases[] = {
      {"vertical only, pointer left alone",
       {0, -120, {}},
       {"post hid scroll pixel wheels=2 -120,0,0"}},
      {"at a point: warp first, dy on wheel 1, dx on wheel 2",
       {5, 7, Point{3, 4}},
       {"warp 3,4", "post hid scroll pixel wheels=2 7,5,0"}},
      {"zero deltas still post", {0, 0, {}}, {"post hid scroll pixel wheels=2 0,0,0"}},
      {"the ends of the 32-bit range",
       {kMin, kMax, {}},
       {"post hid scroll pixel wheels=2 2147483647,-2147483648,0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimulatedDesktop desktop;
    inFront(desktop);
    AXCGDriver scrolling(desktop, 3000, 1.5);
    scrolling.scroll(kTarget, c.scrollSpec);
    EXPECT_EQ(effects(desktop), c.effects);  // no pause after a scroll
  }
}

TEST_F(InputTest, ScrollRefusesAmountsBeyondTheWheelsRange) {
  struct Case {
    ScrollSpec scrollSpec;
    std::string failure;
  };
  const Case cases[] = {
      {{0, 3000000000, Point{1, 1}}, "os failure: scroll amount out of range: dy=3000000000"},
      {{-2147483649, 0, {}}, "os failure: scroll amount out of range: dx=-2147483649"},
      {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), {}},
       "os failure: scroll amount out of range: dx=-9223372036854775808, "
       "dy=9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    sim::SimulatedDesktop desktop;
    inFront(desktop);
    AXCGDriver scrolling(desktop, 3000, 1.5);
    EXPECT_EQ(failureOf([&] { scrolling.scroll(kTarget, c.scrollSpec); }), c.failure);
    EXPECT_THAT(only(desktop.journal(), {"warp", "scrollEvent", "post"}), IsEmpty());
  }
}

TEST_F(InputTest, ScrollFailsWhenTheEventCannotBeMade) {
  sim.failScrollEvent = true;
  EXPECT_EQ(failureOf([&] {
              driver.scroll(kTarget, ScrollSpec{1, 2, Point{9, 9}});
            }),
            "os failure: cgevent scroll alloc");
  EXPECT_EQ(effects(sim), Lines{"warp 9,9"});
}

}  // namespace
}  // namespace quillfen
