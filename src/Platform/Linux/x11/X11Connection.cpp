#include "x11/X11Connection.h"

#include <X11/Xlib.h>

#include <mutex>

namespace quillfen::platform::linux_desktop {
namespace {

// Protocol errors are collected per thread; each connection is used by one thread at a time.
thread_local int firstError = 0;

int collectError(::Display*, XErrorEvent* event) {
  if (firstError == 0) {
    firstError = event->error_code;
  }
  return 0;
}

// Called before the per-connection exit handler; silent, so nothing reaches standard error.
int quietIOError(::Display*) {
  return 0;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Captures run on background threads with connections of their own; libX11 1.8 already
    // makes Xlib thread-safe by itself, this keeps older ones safe too.
    XInitThreads();
    XSetErrorHandler(collectError);
    XSetIOErrorHandler(quietIOError);
  });
}

}  // namespace

std::unique_ptr<XConnection> XConnection::open() {
  installHandlers();
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<XConnection>(new XConnection(display));
}

XConnection::XConnection(::Display* display) : display_(display) {
  // Returning from this handler, instead of exiting, leaves the connection dead and every
  // later call on it harmless (libX11 1.7 and later).
  XSetIOErrorExitHandler(display_, &XConnection::onLost, this);
}

XConnection::~XConnection() {
  if (!lost_) {
    XCloseDisplay(display_);
  }
}

void XConnection::onLost(::Display*, void* self) {
  static_cast<XConnection*>(self)->lost_ = true;
}

int XConnection::sync() {
  if (lost_) {
    return BadImplementation;
  }
  firstError = 0;
  XSync(display_, False);
  const int error = firstError;
  firstError = 0;
  return lost_ ? BadImplementation : error;
}

}  // namespace quillfen::platform::linux_desktop
