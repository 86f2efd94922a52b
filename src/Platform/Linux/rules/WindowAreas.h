// Rectangles of the screen covered by windows: what of a window is visible under the windows
// stacked above it. Pure geometry, no OS calls.
#pragma once

#include <span>
#include <vector>

namespace quillfen::platform::linux_desktop {

struct Area {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Area&, const Area&) = default;
};

// The parts of `area` that none of `above` covers, as disjoint rectangles.
std::vector<Area> uncovered(const Area& area, std::span<const Area> above);

// What shows of the hidden windows: `stack` is topmost first, `hidden` flags the windows of
// the same index; a hidden window's parts under an earlier window stay as they are.
std::vector<Area> visibleParts(std::span<const Area> stack, const std::vector<bool>& hidden);

}  // namespace quillfen::platform::linux_desktop
