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

}  // namespace
}  // namespace quillfen::platform::linux_desktop
