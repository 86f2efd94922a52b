#include "Platform/LayerStates.h"

#include <algorithm>
#include <array>
#include <variant>

namespace quillfen::platform {
namespace {

// One axis of a rectangle, from its low edge to its high one.
struct Span {
  double low = 0;
  double high = 0;
};

Span spanOf(double origin, double length) {
  return length < 0 ? Span{origin + length, origin} : Span{origin, origin + length};
}

// Open intervals: edges that only touch do not overlap, a degenerate span strictly inside a
// longer one does.
bool overlap(Span a, Span b) {
  return a.low < b.high && b.low < a.high;
}

}  // namespace

bool isTextRole(std::string_view role) {
  static constexpr std::array<std::string_view, 4> kTextRoles{"AXTextField", "AXTextArea",
                                                              "AXComboBox", "AXSearchField"};
  return std::ranges::find(kTextRoles, role) != kTextRoles.end();
}

bool rectsMeet(const ScreenRect& a, const ScreenRect& b) {
  return overlap(spanOf(a.x, a.width), spanOf(b.x, b.width)) &&
         overlap(spanOf(a.y, a.height), spanOf(b.y, b.height));
}

std::optional<bool> minimisedFrom(const AttributeResult& read) {
  if (read.status == kAXErrorAttributeUnsupported || read.status == kAXErrorNoValue ||
      (read.status == kAXErrorSuccess && !read.value)) {
    return false;
  }
  if (read.status != kAXErrorSuccess) {
    return std::nullopt;
  }
  if (const auto* flag = std::get_if<bool>(&*read.value)) {
    return *flag;
  }
  return std::nullopt;
}

bool isShowing(const ScreenRect& element, const ScreenRect& window, bool windowMinimised,
               std::span<const ScreenRect> displays) {
  if (windowMinimised || !rectsMeet(element, window)) {
    return false;
  }
  return std::ranges::any_of(displays,
                             [&](const ScreenRect& display) { return rectsMeet(window, display); });
}

}  // namespace quillfen::platform
