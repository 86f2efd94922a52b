#include "rules/WindowOrigin.h"

#include <gtest/gtest.h>

namespace quillfen::platform::linux_desktop {
namespace {

constexpr std::int32_t kPid = 4242;

PlacedWindow window(std::string title, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height, std::optional<std::int32_t> pid = kPid) {
  PlacedWindow placed;
  placed.pid = pid;
  placed.title = std::move(title);
  placed.x = x;
  placed.y = y;
  placed.width = width;
  placed.height = height;
  return placed;
}

PlacedWindow shadowed(PlacedWindow placed, std::array<std::uint32_t, 4> extents) {
  placed.frameExtents = extents;
  return placed;
}

TEST(WindowOrigin, FindsTheProcessWindowThatShowsTheTopLevel) {
  struct Case {
    const char* what;
    std::vector<PlacedWindow> windows;
    std::optional<ScreenOffset> origin;
  };
  const Case cases[] = {
      {"the process's one window, a resize border of 5 on each side",
       {window("Factory", 457, 164, 1342, 832)},
       ScreenOffset{462, 169}},
      {"a window of the same size", {window("Factory", 10, 20, 1332, 822)}, ScreenOffset{10, 20}},
      {"client-side shadows of unequal width",
       {shadowed(window("Factory", 100, 50, 1332 + 23 + 25, 822 + 20 + 30), {23, 25, 20, 30})},
       ScreenOffset{123, 70}},
      {"other processes' windows do not count",
       {window("Factory", 0, 0, 1342, 832, 7), window("Factory", 300, 200, 1342, 832),
        window("Factory", 5, 5, 1342, 832, std::nullopt)},
       ScreenOffset{305, 205}},
      {"of two windows the one with the top-level's title",
       {window("About", 40, 40, 1400, 900), window("Factory", 300, 200, 1342, 832)},
       ScreenOffset{305, 205}},
      {"of two windows with its title the one of its size",
       {window("Factory", 40, 40, 400, 300), window("Factory", 300, 200, 1342, 832)},
       ScreenOffset{305, 205}},
      {"no window of the process", {window("Factory", 0, 0, 1342, 832, 7)}, std::nullopt},
      {"a window too small for the top-level", {window("Factory", 0, 0, 600, 400)}, std::nullopt},
      {"shadows that do not add up to the window",
       {shadowed(window("Factory", 0, 0, 1342, 832), {23, 25, 20, 30})},
       std::nullopt},
      {"two windows alike",
       {window("Factory", 0, 0, 1342, 832), window("Factory", 9, 9, 1342, 832)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentOrigin(c.windows, kPid, "Factory", 1332, 822), c.origin) << c.what;
  }
}

// A popover node (GTK 4: a menu at (0, 47) in its top-level, 251 x 509) placed by the process's
// shown unmanaged window of its size.
TEST(WindowOrigin, PlacesAPopoverByTheUnmanagedWindowOfItsSize) {
  struct Case {
    const char* what;
    std::vector<PlacedWindow> popups;
    std::optional<ScreenOffset> origin;
  };
  const Case cases[] = {
      {"the one window of the node's size: its origin less the node's position",
       {window("", 527, 413, 251, 509)},
       ScreenOffset{527, 366}},
      {"of two windows the one of the node's size",
       {window("", 627, 174, 263, 587), window("", 527, 413, 251, 509)},
       ScreenOffset{527, 366}},
      {"another process's window of that size does not count",
       {window("", 10, 10, 251, 509, 7), window("", 527, 413, 251, 509)},
       ScreenOffset{527, 366}},
      {"no window shown", {}, std::nullopt},
      {"a window one pixel larger", {window("", 527, 413, 252, 509)}, std::nullopt},
      {"only another process's", {window("", 527, 413, 251, 509, 7)}, std::nullopt},
      {"two windows alike",
       {window("", 527, 413, 251, 509), window("", 0, 0, 251, 509)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(popoverOrigin(c.popups, kPid, 0, 47, 251, 509), c.origin) << c.what;
  }
  // An item of the popover at (42, 293) in window coordinates is on screen at (569, 659).
  const auto origin = popoverOrigin({window("", 527, 413, 251, 509)}, kPid, 0, 47, 251, 509);
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ((ScreenOffset{42 + origin->x, 293 + origin->y}), (ScreenOffset{569, 659}));
}

TEST(WindowOrigin, MenusAreAlwaysOnASurfaceOfTheirOwnPopoversBySize) {
  struct Case {
    int role;
    OwnSurface surface;
  };
  // AtspiRole values: menu 33, popup menu 41, window 69, dialog 16, panel 39, tool tip 64,
  // push button 43, text 61, frame 23, menu item 35.
  const Case cases[] = {
      {33, OwnSurface::always}, {41, OwnSurface::always}, {69, OwnSurface::bySize},
      {16, OwnSurface::bySize}, {39, OwnSurface::bySize}, {64, OwnSurface::bySize},
      {43, OwnSurface::never},  {61, OwnSurface::never},  {23, OwnSurface::never},
      {35, OwnSurface::never},  {-1, OwnSurface::never},  {100000, OwnSurface::never}};
  for (const Case& c : cases) {
    EXPECT_EQ(ownSurface(c.role), c.surface) << c.role;
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
