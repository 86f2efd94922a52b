#include "rules/WindowOrigin.h"

#include <atspi/atspi-constants.h>  // enumeration only; no libatspi call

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

OwnSurface ownSurface(int atspiRole) {
  switch (atspiRole) {
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return OwnSurface::always;
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_TOOL_TIP:
      return OwnSurface::bySize;
    default:
      return OwnSurface::never;
  }
}

std::optional<ScreenOffset> popoverOrigin(const std::vector<PlacedWindow>& popups, std::int32_t pid,
                                          std::int32_t nodeX, std::int32_t nodeY,
                                          std::int32_t nodeWidth, std::int32_t nodeHeight) {
  const PlacedWindow* found = nullptr;
  for (const PlacedWindow& window : popups) {
    if (window.pid != pid || window.width != nodeWidth || window.height != nodeHeight) {
      continue;
    }
    if (found != nullptr) {
      return std::nullopt;  // two alike: either could be the node's
    }
    found = &window;
  }
  if (found == nullptr) {
    return std::nullopt;
  }
  return ScreenOffset{found->x - nodeX, found->y - nodeY};
}

}  // namespace quillfen::platform::linux_desktop
