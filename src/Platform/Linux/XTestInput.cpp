#include "XTestInput.h"

namespace quillfen::platform::linux_desktop {

struct XTestInput::Connection {};

XTestInput::XTestInput() = default;
XTestInput::~XTestInput() = default;

void XTestInput::warpPointer(double, double) {}
std::unique_ptr<Event> XTestInput::createMouseEvent(std::uint32_t, double, double, std::uint32_t) {
  return nullptr;
}
void XTestInput::setIntegerValueField(Event&, std::uint32_t, std::int64_t) {}
std::unique_ptr<EventSource> XTestInput::createEventSource(std::int32_t) {
  return nullptr;
}
std::unique_ptr<Event> XTestInput::createKeyboardEvent(EventSource*, std::uint16_t, bool) {
  return nullptr;
}
void XTestInput::keyboardSetUnicodeString(Event&, std::u16string_view) {}
void XTestInput::setFlags(Event&, std::uint64_t) {}
std::unique_ptr<Event> XTestInput::createScrollWheelEvent(std::uint32_t, std::uint32_t,
                                                          std::int32_t, std::int32_t,
                                                          std::int32_t) {
  return nullptr;
}
void XTestInput::postEvent(std::uint32_t, Event&) {}

}  // namespace quillfen::platform::linux_desktop
