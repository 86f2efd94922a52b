// Synthesised input: pointer warping and the creation and posting of CoreGraphics events. The
// seam passes CoreGraphics' own numbers, checked below, so each call is a cast and a call.
// CGEvent calls may be made from any thread; the driver makes them from its own.
#include "MacPlatform.h"

#import <ApplicationServices/ApplicationServices.h>

#include <memory>
#include <utility>

#include "CFSupport.h"

namespace quillfen::platform::macos {
namespace {

static_assert(kEventLeftMouseDown == static_cast<std::uint32_t>(kCGEventLeftMouseDown));
static_assert(kEventLeftMouseUp == static_cast<std::uint32_t>(kCGEventLeftMouseUp));
static_assert(kMouseButtonLeft == static_cast<std::uint32_t>(kCGMouseButtonLeft));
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

class MacEvent final : public Event {
 public:
  explicit MacEvent(CFRef<CGEventRef> event) : event_(std::move(event)) {}
  CGEventRef get() const { return event_.get(); }

 private:
  CFRef<CGEventRef> event_;
};

class MacEventSource final : public EventSource {
 public:
  explicit MacEventSource(CFRef<CGEventSourceRef> source) : source_(std::move(source)) {}
  CGEventSourceRef get() const { return source_.get(); }

 private:
  CFRef<CGEventSourceRef> source_;
};

// Create rule for every CGEventCreate* call: the event is ours until its unique_ptr ends.
std::unique_ptr<Event> wrap(CGEventRef created) {
  if (created == nullptr) {
    return nullptr;
  }
  return std::make_unique<MacEvent>(CFRef<CGEventRef>::adopt(created));
}

// Events reach the layer only from its own create calls; anything else is ignored.
CGEventRef unwrap(Event& event) {
  auto* mac = dynamic_cast<MacEvent*>(&event);
  return mac != nullptr ? mac->get() : nullptr;
}

}  // namespace

void MacPlatform::warpPointer(double x, double y) {
  // Moves the cursor without making an event. The mouse events that follow carry their own
  // location, so the system's short suppression of local mouse input after a warp does not
  // move them. The CGError result has nothing the driver could act on.
  CGWarpMouseCursorPosition(CGPointMake(x, y));
}

std::unique_ptr<Event> MacPlatform::createMouseEvent(std::uint32_t eventType, double x, double y,
                                                     std::uint32_t button) {
  return wrap(CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(eventType),
                                      CGPointMake(x, y), static_cast<CGMouseButton>(button)));
}

void MacPlatform::setIntegerValueField(Event& event, std::uint32_t field, std::int64_t value) {
  if (CGEventRef cg = unwrap(event)) {
    CGEventSetIntegerValueField(cg, static_cast<CGEventField>(field), value);
  }
}

std::unique_ptr<EventSource> MacPlatform::createEventSource(std::int32_t stateId) {
  CGEventSourceRef created = CGEventSourceCreate(static_cast<CGEventSourceStateID>(stateId));
  if (created == nullptr) {
    return nullptr;
  }
  return std::make_unique<MacEventSource>(CFRef<CGEventSourceRef>::adopt(created));
}

std::unique_ptr<Event> MacPlatform::createKeyboardEvent(EventSource* source,
                                                        std::uint16_t virtualKey, bool keyDown) {
  auto* mac = dynamic_cast<MacEventSource*>(source);
  return wrap(CGEventCreateKeyboardEvent(mac != nullptr ? mac->get() : nullptr,
                                         static_cast<CGKeyCode>(virtualKey), keyDown));
}

void MacPlatform::keyboardSetUnicodeString(Event& event, std::u16string_view units) {
  // Passed as given. Reports say that strings longer than 20 UTF-16 units are cut short by
  // the system; the documentation is silent, and the driver sends one character per event.
  if (CGEventRef cg = unwrap(event)) {
    CGEventKeyboardSetUnicodeString(cg, static_cast<UniCharCount>(units.size()),
                                    reinterpret_cast<const UniChar*>(units.data()));
  }
}

void MacPlatform::setFlags(Event& event, std::uint64_t flags) {
  if (CGEventRef cg = unwrap(event)) {
    CGEventSetFlags(cg, static_cast<CGEventFlags>(flags));
  }
}

std::unique_ptr<Event> MacPlatform::createScrollWheelEvent(std::uint32_t units,
                                                           std::uint32_t wheelCount,
                                                           std::int32_t wheel1, std::int32_t wheel2,
                                                           std::int32_t wheel3) {
  // The fixed-argument form (macOS 10.13); CGEventCreateScrollWheelEvent is variadic.
  return wrap(CGEventCreateScrollWheelEvent2(nullptr, static_cast<CGScrollEventUnit>(units),
                                             wheelCount, wheel1, wheel2, wheel3));
}

void MacPlatform::postEvent(std::uint32_t tapLocation, Event& event) {
  // CGEventPost does not take ownership; the caller's unique_ptr still frees the event.
  if (CGEventRef cg = unwrap(event)) {
    CGEventPost(static_cast<CGEventTapLocation>(tapLocation), cg);
  }
}

}  // namespace quillfen::platform::macos
