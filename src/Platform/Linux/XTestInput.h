// Synthesised input through the XTest extension: the CoreGraphics event model recorded into
// events and performed as fake X input when posted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

class XTestInput {
 public:
  XTestInput();
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void warpPointer(double x, double y);
  std::unique_ptr<Event> createMouseEvent(std::uint32_t eventType, double x, double y,
                                          std::uint32_t button);
  void setIntegerValueField(Event& event, std::uint32_t field, std::int64_t value);
  std::unique_ptr<EventSource> createEventSource(std::int32_t stateId);
  std::unique_ptr<Event> createKeyboardEvent(EventSource* source, std::uint16_t virtualKey,
                                             bool keyDown);
  void keyboardSetUnicodeString(Event& event, std::u16string_view units);
  void setFlags(Event& event, std::uint64_t flags);
  std::unique_ptr<Event> createScrollWheelEvent(std::uint32_t units, std::uint32_t wheelCount,
                                                std::int32_t wheel1, std::int32_t wheel2,
                                                std::int32_t wheel3);
  void postEvent(std::uint32_t tapLocation, Event& event);

 private:
  struct Connection;
  // The connection, opened on first use and again after the server went away; null when no
  // server can be reached, or once one failed to answer in time. Called with mutex_ held.
  std::shared_ptr<Connection> connection();
  // Runs `work` on the connection within the X time-out; a server that does not answer in
  // time is given up for good. Called with mutex_ held.
  void perform(std::function<void(Connection&)> work);
  void restoreKeymap();
  std::mutex mutex_;
  std::shared_ptr<Connection> connection_;
  bool unresponsive_ = false;
};

}  // namespace quillfen::platform::linux_desktop
