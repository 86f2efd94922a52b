// What shows of a window under the windows stacked above it.
#include "rules/WindowAreas.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillfen::platform::linux_desktop {
namespace {

using Areas = std::vector<Area>;

int surface(const Areas& areas) {
  int total = 0;
  for (const auto& a : areas) {
    total += a.width * a.height;
  }
  return total;
}

TEST(WindowAreas, UncoveredParts) {
  const struct {
    const char* name;
    Area area;
    Areas above;
    Areas parts;
  } cases[] = {
      {"nothing above", {0, 0, 10, 10}, {}, {{0, 0, 10, 10}}},
      {"apart", {0, 0, 10, 10}, {{20, 20, 5, 5}}, {{0, 0, 10, 10}}},
      {"touching edges do not cover", {0, 0, 10, 10}, {{10, 0, 5, 10}}, {{0, 0, 10, 10}}},
      {"covered whole", {2, 2, 4, 4}, {{0, 0, 10, 10}}, {}},
      {"right half covered", {0, 0, 10, 10}, {{5, -5, 20, 20}}, {{0, 0, 5, 10}}},
      {"a hole in the middle",
       {0, 0, 10, 10},
       {{4, 4, 2, 2}},
       {{0, 0, 10, 4}, {0, 6, 10, 4}, {0, 4, 4, 2}, {6, 4, 4, 2}}},
      {"empty area", {0, 0, 0, 10}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uncovered(c.area, c.above), c.parts);
  }
}

TEST(WindowAreas, VisiblePartsOfHiddenWindows) {
  // Topmost first: a dialog over the hidden window, which is over another hidden one.
  const Areas stack{{10, 10, 10, 10}, {0, 0, 30, 30}, {20, 20, 30, 30}};
  EXPECT_EQ(surface(visibleParts(stack, {false, true, false})), 900 - 100);
  EXPECT_EQ(surface(visibleParts(stack, {false, false, true})), 900 - 100);
  EXPECT_EQ(surface(visibleParts(stack, {true, false, false})), 100);
  EXPECT_TRUE(visibleParts(stack, {false, false, false}).empty());
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
