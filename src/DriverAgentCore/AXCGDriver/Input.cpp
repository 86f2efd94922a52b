// Synthesised input: click, typeText, pressKeys, scroll.

#include <limits>
#include <string_view>

#include "AXCGDriver/AXCGDriver.h"
#include "AXCGDriver/KeyTables.h"
#include "Text.h"

namespace quillfen {

namespace {

// Pauses that let the target react before its state is read again.
constexpr double kClickPause = 0.4;
constexpr double kCharacterPause = 0.012;
constexpr double kTypingPause = 0.3;
constexpr double kKeysPause = 0.4;

std::vector<std::string_view> splitOnPlus(std::string_view entry) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= entry.size()) {
    const std::size_t plus = entry.find('+', start);
    const std::size_t end = plus == std::string_view::npos ? entry.size() : plus;
    if (end > start) {
      pieces.push_back(entry.substr(start, end - start));
    }
    if (plus == std::string_view::npos) {
      break;
    }
    start = plus + 1;
  }
  return pieces;
}

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void AXCGDriver::click(Point point, bool doubleClick) {
  platform_.warpPointer(point.x, point.y);
  const int clicks = doubleClick ? 2 : 1;
  for (int clickState = 1; clickState <= clicks; ++clickState) {
    for (const auto type : {platform::kEventLeftMouseDown, platform::kEventLeftMouseUp}) {
      auto event = platform_.createMouseEvent(type, point.x, point.y, platform::kMouseButtonLeft);
      if (!event) {
        continue;  // a click never fails; a missing event is skipped
      }
      platform_.setIntegerValueField(*event, platform::kEventFieldMouseClickState, clickState);
      platform_.postEvent(platform::kHIDEventTap, *event);
    }
  }
  platform_.sleep(kClickPause);
}

void AXCGDriver::typeText(const std::string& text) {
  // One source for the whole text; the events are made without one if none could be made.
  const auto source = platform_.createEventSource(platform::kEventSourceStateCombinedSession);
  for (const auto& units : text::graphemeClustersUtf16(text)) {
    // Key code 0 with the character as the event's Unicode string types any character, also
    // one that no key of the layout produces.
    auto down = platform_.createKeyboardEvent(source.get(), 0, true);
    if (!down) {
      throw DriverError::osFailure("cgevent keyboard alloc");
    }
    auto up = platform_.createKeyboardEvent(source.get(), 0, false);
    if (!up) {
      throw DriverError::osFailure("cgevent keyboard alloc");
    }
    platform_.keyboardSetUnicodeString(*down, units);
    platform_.keyboardSetUnicodeString(*up, units);
    platform_.postEvent(platform::kSessionEventTap, *down);
    platform_.postEvent(platform::kSessionEventTap, *up);
    platform_.sleep(kCharacterPause);
  }
  platform_.sleep(kTypingPause);
}

void AXCGDriver::pressKeys(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    const std::string lowered = text::toLower(entry);
    const auto pieces = splitOnPlus(lowered);
    if (pieces.empty()) {
      continue;
    }
    // Modifiers exist only as flags on the main key's events; pieces are not trimmed.
    std::uint64_t flags = 0;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      flags |= keys::modifierFlag(pieces[i]);
    }
    const std::string_view key = pieces.back();
    const auto code = keys::keyCode(key);
    if (!code) {
      throw DriverError::osFailure("unknown key: " + std::string(key));
    }
    auto down = platform_.createKeyboardEvent(nullptr, *code, true);
    if (!down) {
      throw DriverError::osFailure("cgevent key alloc");
    }
    auto up = platform_.createKeyboardEvent(nullptr, *code, false);
    if (!up) {
      throw DriverError::osFailure("cgevent key alloc");
    }
    platform_.setFlags(*down, flags);
    platform_.setFlags(*up, flags);
    platform_.postEvent(platform::kHIDEventTap, *down);
    platform_.postEvent(platform::kHIDEventTap, *up);
  }
  platform_.sleep(kKeysPause);
}

void AXCGDriver::scroll(const ScrollSpec& scrollSpec) {
  // A wheel carries a signed 32-bit amount; a larger one is refused before anything happens
  // rather than wrapped into a scroll the caller did not ask for.
  if (!fitsInt32(scrollSpec.dx) || !fitsInt32(scrollSpec.dy)) {
    std::string reason = "scroll amount out of range:";
    if (!fitsInt32(scrollSpec.dx)) {
      reason += " dx=" + std::to_string(scrollSpec.dx);
    }
    if (!fitsInt32(scrollSpec.dy)) {
      reason +=
          std::string(fitsInt32(scrollSpec.dx) ? "" : ",") + " dy=" + std::to_string(scrollSpec.dy);
    }
    throw DriverError::osFailure(reason);
  }
  if (scrollSpec.at) {
    platform_.warpPointer(scrollSpec.at->x, scrollSpec.at->y);
  }
  auto event = platform_.createScrollWheelEvent(platform::kScrollUnitPixel, 2,
                                                static_cast<std::int32_t>(scrollSpec.dy),
                                                static_cast<std::int32_t>(scrollSpec.dx), 0);
  if (!event) {
    throw DriverError::osFailure("cgevent scroll alloc");
  }
  platform_.postEvent(platform::kHIDEventTap, *event);
}

}  // namespace quillfen
