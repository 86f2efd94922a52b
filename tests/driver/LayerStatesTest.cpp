// The rules a layer answers "QFEditable" and "QFShowing" by where the system has no such state
// (the macOS layer's): which roles take text, when frames meet, what a window's "AXMinimized"
// read means, and when an element shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/LayerStates.h"

namespace quillfen::platform {
namespace {

TEST(LayerStates, TextRolesAreTheFourThatTakeTypedText) {
  for (const char* role : {"AXTextField", "AXTextArea", "AXComboBox", "AXSearchField"}) {
    EXPECT_TRUE(isTextRole(role)) << role;
  }
  for (const char* role : {"AXButton", "AXStaticText", "AXCheckBox", "AXWindow", "AXTextfield",
                           "AXTextField ", "", "AXSecureTextField"}) {
    EXPECT_FALSE(isTextRole(role)) << role;
  }
}

TEST(LayerStates, RectsMeetWhenTheyShareAnArea) {
  const ScreenRect window{100, 100, 400, 300};  // x 100..500, y 100..400
  const struct {
    const char* name;
    ScreenRect other;
    bool meets;
  } cases[] = {
      {"inside", {150, 150, 50, 20}, true},
      {"the same", {100, 100, 400, 300}, true},
      {"around it", {0, 0, 1000, 1000}, true},
      {"across the right edge", {480, 150, 50, 20}, true},
      {"across the top-left corner", {90, 90, 20, 20}, true},
      {"right of it", {600, 150, 50, 20}, false},
      {"below it", {150, 450, 50, 20}, false},
      {"level with it but left", {0, 150, 50, 20}, false},
      {"touching the right edge", {500, 150, 50, 20}, false},
      {"touching the bottom edge", {150, 400, 50, 20}, false},
      {"touching a corner", {500, 400, 10, 10}, false},
      {"a point inside", {200, 200, 0, 0}, true},
      {"a line inside", {200, 200, 0, 50}, true},
      {"a point on the edge", {100, 200, 0, 0}, false},
      {"a point outside", {50, 50, 0, 0}, false},
      {"negative size reaching in", {120, 120, -40, -40}, true},
      {"negative size pointing away", {90, 90, -40, -40}, false},
      {"on a display left of the main one", {-300, 150, 250, 20}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rectsMeet(c.other, window), c.meets) << c.name;
    EXPECT_EQ(rectsMeet(window, c.other), c.meets) << c.name << " (swapped)";
  }
}

TEST(LayerStates, AWindowThatCannotBeMinimisedIsNotMinimised) {
  const struct {
    const char* name;
    AttributeResult read;
    std::optional<bool> minimised;
  } cases[] = {
      {"minimised", {kAXErrorSuccess, AttributeValue(true)}, true},
      {"not minimised", {kAXErrorSuccess, AttributeValue(false)}, false},
      {"unsupported", {kAXErrorAttributeUnsupported, std::nullopt}, false},
      {"no value", {kAXErrorNoValue, std::nullopt}, false},
      {"success without a value", {kAXErrorSuccess, std::nullopt}, false},
      {"timed out", {kAXErrorCannotComplete, std::nullopt}, std::nullopt},
      {"unresponsive", {kAXErrorUnresponsive, std::nullopt}, std::nullopt},
      {"failed", {kAXErrorFailure, std::nullopt}, std::nullopt},
      {"a number", {kAXErrorSuccess, AttributeValue(1.0)}, std::nullopt},
      {"a text", {kAXErrorSuccess, AttributeValue(std::string("true"))}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minimisedFrom(c.read), c.minimised) << c.name;
  }
}

TEST(LayerStates, AnElementShowsInAWindowOnADisplayThatIsNotMinimised) {
  const std::vector<ScreenRect> mainOnly{{0, 0, 1440, 900}};
  // A second display left of the main one.
  const std::vector<ScreenRect> two{{0, 0, 1440, 900}, {-1920, 0, 1920, 1080}};
  const ScreenRect window{100, 100, 800, 600};
  const ScreenRect button{150, 200, 80, 24};
  // A window wholly left of the main display, one across its left edge.
  const ScreenRect leftWindow{-1100, 100, 800, 600};
  const ScreenRect onLeft{-1000, 200, 80, 24};
  const ScreenRect straddling{-300, 100, 800, 600};
  const ScreenRect onEdge{-50, 200, 80, 24};
  const struct {
    const char* name;
    ScreenRect element;
    ScreenRect window;
    bool minimised;
    std::vector<ScreenRect> displays;
    bool showing;
  } cases[] = {
      {"in its window on the main display", button, window, false, mainOnly, true},
      {"its window minimised", button, window, true, mainOnly, false},
      {"scrolled out of its window", {150, 900, 80, 24}, window, false, mainOnly, false},
      {"partly out of its window", {850, 200, 80, 24}, window, false, mainOnly, true},
      {"a window element itself", window, window, false, mainOnly, true},
      {"its window off every display", onLeft, leftWindow, false, mainOnly, false},
      {"its window on the second display", onLeft, leftWindow, false, two, true},
      {"its window partly on the main display", onEdge, straddling, false, mainOnly, true},
      {"no display", button, window, false, {}, false},
      {"a zero-size element inside", {200, 200, 0, 0}, window, false, mainOnly, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isShowing(c.element, c.window, c.minimised, c.displays), c.showing) << c.name;
  }
}

}  // namespace
}  // namespace quillfen::platform
