#include <X11/Xlib.h>

#include <stdexcept>
#include <utility>
#include <vector>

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

void movePointer(int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
  XSync(display, False);
  XCloseDisplay(display);
}

std::vector<unsigned long> keyboardMapping() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(display, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode),
                                    maxKeycode - minKeycode + 1, &perKeycode);
  std::vector<unsigned long> syms;
  if (map != nullptr) {
    syms.assign(map, map + (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(map);
  }
  XCloseDisplay(display);
  return syms;
}

}  // namespace quillfen::desktop_test
