// Synthesised input: pointer warping, event sources, and the seam's plain-value events made
// into CoreGraphics events and posted. The seam passes CoreGraphics' own numbers, checked
// below, so each field is a cast and a call. CGEvent calls may be made from any thread; the
// driver makes them from its own.
#include "MacPlatform.h"

#import <ApplicationServices/ApplicationServices.h>

#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "CFSupport.h"

namespace quillfen::platform::macos {
namespace {

static_assert(kEventLeftMouseDown == static_cast<std::uint32_t>(kCGEventLeftMouseDown));
static_assert(kEventLeftMouseUp == static_cast<std::uint32_t>(kCGEventLeftMouseUp));
static_assert(kEventRightMouseDown == static_cast<std::uint32_t>(kCGEventRightMouseDown));
static_assert(kEventRightMouseUp == static_cast<std::uint32_t>(kCGEventRightMouseUp));
static_assert(kEventMouseMoved == static_cast<std::uint32_t>(kCGEventMouseMoved));
static_assert(kEventLeftMouseDragged == static_cast<std::uint32_t>(kCGEventLeftMouseDragged));
static_assert(kMouseButtonLeft == static_cast<std::uint32_t>(kCGMouseButtonLeft));
static_assert(kMouseButtonRight == static_cast<std::uint32_t>(kCGMouseButtonRight));
static_assert(kEventFieldMouseClickState == static_cast<std::uint32_t>(kCGMouseEventClickState));
static_assert(kHIDEventTap == static_cast<std::uint32_t>(kCGHIDEventTap));
static_assert(kSessionEventTap == static_cast<std::uint32_t>(kCGSessionEventTap));
static_assert(kEventSourceStateCombinedSession ==
              static_cast<std::int32_t>(kCGEventSourceStateCombinedSessionState));
static_assert(kScrollUnitPixel == static_cast<std::uint32_t>(kCGScrollEventUnitPixel));
static_assert(kFlagCommand == static_cast<std::uint64_t>(kCGEventFlagMaskCommand));
static_assert(kFlagShift == static_cast<std::uint64_t>(kCGEventFlagMaskShift));
static_assert(kFlagOption == static_cast<std::uint64_t>(kCGEventFlagMaskAlternate));
static_assert(kFlagControl == static_cast<std::uint64_t>(kCGEventFlagMaskControl));
static_assert(kFlagSecondaryFn == static_cast<std::uint64_t>(kCGEventFlagMaskSecondaryFn));
static_assert(sizeof(UniChar) == sizeof(char16_t));

class MacEventSource final : public EventSource {
 public:
  explicit MacEventSource(CFRef<CGEventSourceRef> source) : source_(std::move(source)) {}
  CGEventSourceRef get() const { return source_.get(); }

 private:
  CFRef<CGEventSourceRef> source_;
};

// A made event and its tap. Create rule for every CGEventCreate* call: the event is ours until
// its CFRef ends.
struct Made {
  CGEventTapLocation tap;
  CFRef<CGEventRef> event;
};

CFRef<CGEventRef> adopt(CGEventRef created) {
  return created != nullptr ? CFRef<CGEventRef>::adopt(created) : CFRef<CGEventRef>();
}

// Every mouse type of the seam is made the same way: a right press with the right button, a
// move (the button is ignored) and a drag with the left button held.
Made make(const MouseEvent& mouse) {
  auto event = adopt(CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(mouse.type),
                                             CGPointMake(mouse.x, mouse.y),
                                             static_cast<CGMouseButton>(mouse.button)));
  if (event) {
    CGEventSetIntegerValueField(event.get(), kCGMouseEventClickState, mouse.clickState);
  }
  return {static_cast<CGEventTapLocation>(mouse.tap), std::move(event)};
}

Made make(const KeyEvent& key) {
  // Only this layer's own sources reach its events.
  const auto* source = static_cast<const MacEventSource*>(key.source);
  auto event =
      adopt(CGEventCreateKeyboardEvent(source != nullptr ? source->get() : nullptr,
                                       static_cast<CGKeyCode>(key.virtualKey), key.keyDown));
  if (event && key.unicode) {
    // Passed as given. Reports say that strings longer than 20 UTF-16 units are cut short by
    // the system; the documentation is silent, and the driver sends one character per event.
    CGEventKeyboardSetUnicodeString(event.get(), static_cast<UniCharCount>(key.unicode->size()),
                                    reinterpret_cast<const UniChar*>(key.unicode->data()));
  }
  if (event && key.flags) {
    CGEventSetFlags(event.get(), static_cast<CGEventFlags>(*key.flags));
  }
  return {static_cast<CGEventTapLocation>(key.tap), std::move(event)};
}

Made make(const ScrollEvent& scroll) {
  // The fixed-argument form (macOS 10.13); CGEventCreateScrollWheelEvent is variadic.
  return {static_cast<CGEventTapLocation>(scroll.tap),
          adopt(CGEventCreateScrollWheelEvent2(
              nullptr, static_cast<CGScrollEventUnit>(scroll.units), scroll.wheelCount,
              scroll.wheel1, scroll.wheel2, scroll.wheel3))};
}

}  // namespace

void MacPlatform::warpPointer(double x, double y) {
  // Moves the cursor without making an event. The mouse events that follow carry their own
  // location, so the system's short suppression of local mouse input after a warp does not
  // move them. The CGError result has nothing the driver could act on.
  CGWarpMouseCursorPosition(CGPointMake(x, y));
}

std::unique_ptr<EventSource> MacPlatform::makeEventSource(std::int32_t stateId) {
  CGEventSourceRef created = CGEventSourceCreate(static_cast<CGEventSourceStateID>(stateId));
  if (created == nullptr) {
    return nullptr;
  }
  return std::make_unique<MacEventSource>(CFRef<CGEventSourceRef>::adopt(created));
}

bool MacPlatform::post(std::span<const Event> events) {
  // Every event is made before the first is posted, so that a pair is posted whole or not at
  // all.
  std::vector<Made> made;
  made.reserve(events.size());
  for (const Event& event : events) {
    made.push_back(std::visit([](const auto& e) { return make(e); }, event));
    if (!made.back().event) {
      return false;
    }
  }
  // CGEventPost does not take ownership; the CFRefs still free the events.
  for (const Made& m : made) {
    CGEventPost(m.tap, m.event.get());
  }
  return true;
}

}  // namespace quillfen::platform::macos
