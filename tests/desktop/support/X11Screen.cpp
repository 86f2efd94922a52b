#include <X11/Xlib.h>

#include <stdexcept>
#include <utility>

#include "Processes.h"

namespace quillfen::desktop_test {

std::pair<int, int> screenSize() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  const std::pair<int, int> size{DisplayWidth(display, DefaultScreen(display)),
                                 DisplayHeight(display, DefaultScreen(display))};
  XCloseDisplay(display);
  return size;
}

}  // namespace quillfen::desktop_test
