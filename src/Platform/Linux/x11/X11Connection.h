// A connection to the X server named by DISPLAY that can never end the process: Xlib's default
// handlers print and exit on a protocol error or a lost server. Open every display of the
// layer through here.
#pragma once

#include <chrono>
#include <memory>

#include "posix/Bounded.h"

typedef struct _XDisplay Display;

namespace quillfen::platform::linux_desktop {

class XConnection {
 public:
  // nullptr when DISPLAY does not name a server that accepts the connection.
  static std::unique_ptr<XConnection> open();
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  ::Display* display() const { return display_; }
  // True once the server has gone away; every request on it is then a no-op.
  bool lost() const { return lost_; }

  // Waits until the server has handled every request sent so far and answers the code of the
  // first protocol error they caused on this thread (0 when none).
  int sync();

 private:
  explicit XConnection(::Display* display);
  static void onLost(::Display*, void* self);
  ::Display* display_;
  bool lost_ = false;
};

}  // namespace quillfen::platform::linux_desktop
