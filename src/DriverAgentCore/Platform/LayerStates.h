// The rules by which a layer answers the seam's own states, "QFEditable" and "QFShowing"
// (Platform.h), from attributes it reads where the system has no such state. The macOS layer
// reads the parts (roles, frames, the window's "AXMinimized", the displays) and decides here;
// plain C++, so that the rules are tested on every host.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "Platform/Platform.h"

namespace quillfen::platform {

// A rectangle in screen coordinates (the main display's top-left corner at 0,0, y downward,
// points): an element's "AXPosition" and "AXSize", a display's bounds.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The roles that take typed text when their "AXValue" is settable: "AXTextField",
// "AXTextArea", "AXComboBox", "AXSearchField".
bool isTextRole(std::string_view role);

// Whether the two rectangles overlap: an area of both, not only an edge or a corner they
// share. A rectangle of no width or no height (a line, a point) meets one it lies strictly
// inside. A negative width or height counts from the other edge.
bool rectsMeet(const ScreenRect& a, const ScreenRect& b);

// A window's "AXMinimized" as read: its Boolean; false for a window that does not support it
// (kAXErrorAttributeUnsupported) or gives it no value (kAXErrorNoValue), since only windows
// that can be minimised carry it; nullopt for any other failure and any other kind of value.
std::optional<bool> minimisedFrom(const AttributeResult& read);

// "QFShowing" from the parts read: the window is not minimised, its frame meets one of the
// active displays, and the element's frame meets the window's. No display: nothing shows.
bool isShowing(const ScreenRect& element, const ScreenRect& window, bool windowMinimised,
               std::span<const ScreenRect> displays);

}  // namespace quillfen::platform
