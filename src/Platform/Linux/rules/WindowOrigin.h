// Where a toolkit that reports positions relative to its own window has that window on
// screen. A pure rule (no OS call): the caller reads the X windows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::platform::linux_desktop {

// A top-level X window of a process as the server places it: a managed one, or an unmanaged
// (override-redirect) one such as a menu.
struct PlacedWindow {
  std::uint32_t window = 0;
  std::optional<std::int32_t> pid;  // _NET_WM_PID
  std::string title;                // _NET_WM_NAME, else WM_NAME
  std::int32_t x = 0;               // the window's origin in root coordinates
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // _GTK_FRAME_EXTENTS: left, right, top, bottom; the client-side shadow around the content.
  std::optional<std::array<std::uint32_t, 4>> frameExtents;
};

struct ScreenOffset {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenOffset&) const = default;
};

// The screen point of the window-relative origin (0, 0) of the top-level element titled
// `frameTitle`, `frameWidth` x `frameHeight` in size, of process `pid`; nullopt unless exactly
// one of the process's windows is that element's:
// - the process's windows; of several, those whose title is the element's; of several still,
//   those whose size is the element's plus its frame extents (or the element's size, or more
//   when the window has no frame extents);
// - the content lies inside the window by its frame extents (left, top), else centred in it:
//   without a compositor GTK draws a resize border of equal width on every side instead of
//   shadows, and publishes no extents.
std::optional<ScreenOffset> contentOrigin(const std::vector<PlacedWindow>& windows,
                                          std::int32_t pid, const std::string& frameTitle,
                                          std::int32_t frameWidth, std::int32_t frameHeight);

// Whether an element of AT-SPI role `atspiRole` below a top-level may be drawn on a surface of
// its own (a GTK 4 popover: its menus, popup menus, plain popovers): `always` for menus, which
// are never drawn in their top-level, `bySize` for the roles a plain popover may have, which
// are one when an unmanaged window is that element's size.
enum class OwnSurface { never, bySize, always };
OwnSurface ownSurface(int atspiRole);

// The screen point of the window-relative origin of the elements inside a popover node that
// reports itself at (nodeX, nodeY), `nodeWidth` x `nodeHeight` in size, of process `pid`.
// GTK 4 places an element of a popover at its offset in the popover's surface plus the offset
// of the popover's parent widget in the top-level, which is also where the node itself says it
// is; so the origin is the popover window's origin minus the node's position. nullopt unless
// exactly one of the process's `popups` (its viewable unmanaged windows) is the node's size.
std::optional<ScreenOffset> popoverOrigin(const std::vector<PlacedWindow>& popups, std::int32_t pid,
                                          std::int32_t nodeX, std::int32_t nodeY,
                                          std::int32_t nodeWidth, std::int32_t nodeHeight);

}  // namespace quillfen::platform::linux_desktop
