#include "rules/WindowOrigin.h"

#include <algorithm>

namespace quillfen::platform::linux_desktop {
namespace {

// The content's inset from the window's origin, when the element fits the window.
std::optional<ScreenOffset> inset(const PlacedWindow& window, std::int32_t frameWidth,
                                  std::int32_t frameHeight) {
  if (window.frameExtents) {
    const auto& [left, right, top, bottom] = *window.frameExtents;
    if (static_cast<std::int64_t>(window.width) - left - right != frameWidth ||
        static_cast<std::int64_t>(window.height) - top - bottom != frameHeight) {
      return std::nullopt;
    }
    return ScreenOffset{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
  }
  if (window.width < frameWidth || window.height < frameHeight) {
    return std::nullopt;
  }
  return ScreenOffset{(window.width - frameWidth) / 2, (window.height - frameHeight) / 2};
}

}  // namespace

std::optional<ScreenOffset> contentOrigin(const std::vector<PlacedWindow>& windows,
                                          std::int32_t pid, const std::string& frameTitle,
                                          std::int32_t frameWidth, std::int32_t frameHeight) {
  std::vector<const PlacedWindow*> candidates;
  for (const PlacedWindow& window : windows) {
    if (window.pid == pid) {
      candidates.push_back(&window);
    }
  }
  const auto narrow = [&](auto keep) {
    if (candidates.size() <= 1) {
      return;
    }
    std::vector<const PlacedWindow*> kept;
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(kept), keep);
    candidates = std::move(kept);
  };
  narrow([&](const PlacedWindow* window) { return window->title == frameTitle; });
  narrow([&](const PlacedWindow* window) {
    return inset(*window, frameWidth, frameHeight).has_value();
  });
  if (candidates.size() != 1) {
    return std::nullopt;
  }
  const PlacedWindow& window = *candidates.front();
  const auto offset = inset(window, frameWidth, frameHeight);
  if (!offset) {
    return std::nullopt;
  }
  return ScreenOffset{window.x + offset->x, window.y + offset->y};
}

}  // namespace quillfen::platform::linux_desktop
