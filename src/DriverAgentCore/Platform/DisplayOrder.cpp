#include "Platform/DisplayOrder.h"

#include <algorithm>

namespace quillfen::platform {

std::vector<Display> mainDisplayFirst(std::vector<Display> displays, std::uint32_t mainDisplayId) {
  const auto main = std::ranges::find(displays, mainDisplayId, &Display::displayId);
  if (main != displays.end()) {
    // Those before it move up by one, in their order.
    std::rotate(displays.begin(), main, main + 1);
  }
  return displays;
}

}  // namespace quillfen::platform
