#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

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
  // And what the keyboard extension holds beyond the core view: each key's types, groups and
  // actions.
  XkbDescPtr xkb =
      XkbGetMap(display, XkbKeySymsMask | XkbKeyTypesMask | XkbKeyActionsMask, XkbUseCoreKbd);
  if (xkb != nullptr && xkb->map != nullptr) {
    for (int key = xkb->min_key_code; key <= xkb->max_key_code; ++key) {
      const XkbSymMapRec& symbols = xkb->map->key_sym_map[key];
      syms.insert(syms.end(), std::begin(symbols.kt_index), std::end(symbols.kt_index));
      syms.push_back(symbols.group_info);
      syms.push_back(symbols.width);
      if (xkb->server != nullptr && XkbKeyHasActions(xkb, key)) {
        const XkbAction* actions = XkbKeyActionsPtr(xkb, key);
        for (int i = 0; i < XkbKeyNumActions(xkb, key); ++i) {
          syms.push_back(actions[i].type);
          syms.insert(syms.end(), std::begin(actions[i].any.data), std::end(actions[i].any.data));
        }
      }
    }
  }
  if (xkb != nullptr) {
    XkbFreeKeyboard(xkb, 0, True);
  }
  XCloseDisplay(display);
  return syms;
}

KeymapChanges::KeymapChanges() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  int opcode = 0;
  int error = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display_, &opcode, &eventBase_, &error, &major, &minor) ||
      !XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask)) {
    XCloseDisplay(display_);
    throw std::runtime_error("the X server has no keyboard extension");
  }
  // The device's own id, which notifications carry (a map asked of the core keyboard keeps
  // the alias as its device).
  XkbDescPtr xkb = XkbGetKeyboard(display_, XkbAllComponentsMask, XkbUseCoreKbd);
  if (xkb != nullptr) {
    coreKeyboard_ = xkb->device_spec;
    XkbFreeKeyboard(xkb, 0, True);
  }
  XSync(display_, False);
}

KeymapChanges::~KeymapChanges() {
  XCloseDisplay(display_);
}

int KeymapChanges::count() {
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    const auto& any = reinterpret_cast<const XkbAnyEvent&>(event);
    if (event.type == eventBase_ && any.xkb_type == XkbMapNotify && any.device == coreKeyboard_) {
      ++count_;
    }
  }
  return count_;
}

namespace {

std::optional<std::string> swapRootBusAddress(const std::optional<std::string>& value) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  const Atom property = XInternAtom(display, "AT_SPI_BUS", False);
  const Window root = DefaultRootWindow(display);
  std::optional<std::string> previous;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, property, 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      type != None && format == 8) {
    previous = std::string(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  if (value && !value->empty()) {
    XChangeProperty(display, root, property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value->data()),
                    static_cast<int>(value->size()));
  } else {
    XDeleteProperty(display, root, property);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return previous;
}

}  // namespace

RootBusAddress::RootBusAddress(const std::string& value) : previous_(swapRootBusAddress(value)) {}

RootBusAddress::~RootBusAddress() {
  swapRootBusAddress(previous_);
}

ColourSquares::ColourSquares() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  const Window root = DefaultRootWindow(display_);
  int x = 0;
  for (const unsigned long colour : kColours) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;  // a 24-bit TrueColor visual: the pixel is the colour
    const Window window =
        XCreateWindow(display_, root, x, 0, kSide, kSide, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window);
    windows_.push_back(window);
    x += kSide;
  }
  XSync(display_, False);
  // Shown once the root window reads the last square's colour at its centre.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    XImage* pixel =
        XGetImage(display_, root, 3 * kSide + kSide / 2, kSide / 2, 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = pixel != nullptr ? XGetPixel(pixel, 0, 0) & 0xffffff : 0;
    if (pixel != nullptr) {
      XDestroyImage(pixel);
    }
    if (value == kColours[3]) {
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the colour squares do not show");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ColourSquares::~ColourSquares() {
  for (const unsigned long window : windows_) {
    XDestroyWindow(display_, window);
  }
  XCloseDisplay(display_);
}

unsigned long PatternColumn::colourAt(int x, int y) {
  const unsigned long red = static_cast<unsigned long>(x * 37 + y) & 0xff;
  const unsigned long green = static_cast<unsigned long>(y) & 0xff;
  const unsigned long blue =
      (static_cast<unsigned long>(y) >> 8 & 0x0f) | (static_cast<unsigned long>(x) & 0x0f) << 4;
  return red << 16 | green << 8 | blue;
}

PatternColumn::PatternColumn() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  const int screen = DefaultScreen(display_);
  const Window root = DefaultRootWindow(display_);
  const int height = DisplayHeight(display_, screen);
  // A 24-bit TrueColor visual: the pixel is the colour.
  XImage* pattern = XCreateImage(display_, DefaultVisual(display_, screen),
                                 static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, 0,
                                 nullptr, kWidth, static_cast<unsigned>(height), 32, 0);
  if (pattern == nullptr) {
    throw std::runtime_error("cannot make the pattern image");
  }
  pattern->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(pattern->bytes_per_line) *
                                                 static_cast<std::size_t>(height)));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      XPutPixel(pattern, x, y, colourAt(kLeft + x, y));
    }
  }
  pixmap_ = XCreatePixmap(display_, root, kWidth, static_cast<unsigned>(height),
                          static_cast<unsigned>(DefaultDepth(display_, screen)));
  GC gc = XCreateGC(display_, pixmap_, 0, nullptr);
  XPutImage(display_, pixmap_, gc, pattern, 0, 0, 0, 0, kWidth, static_cast<unsigned>(height));
  XFreeGC(display_, gc);
  XDestroyImage(pattern);  // frees the pixels too

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap_;
  window_ = XCreateWindow(display_, root, kLeft, 0, kWidth, static_cast<unsigned>(height), 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixmap, &attributes);
  XMapRaised(display_, window_);
  XSync(display_, False);
  // Shown once the root window reads the column's last pixel.
  const int lastX = kLeft + kWidth - 1;
  const int lastY = height - 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    XImage* pixel = XGetImage(display_, root, lastX, lastY, 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = pixel != nullptr ? XGetPixel(pixel, 0, 0) & 0xffffff : 0;
    if (pixel != nullptr) {
      XDestroyImage(pixel);
    }
    if (value == colourAt(lastX, lastY)) {
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the pattern column does not show");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PatternColumn::~PatternColumn() {
  XDestroyWindow(display_, window_);
  XFreePixmap(display_, pixmap_);
  XCloseDisplay(display_);
}

namespace {

// The managed windows of the display whose _NET_WM_PID is `pid`.
std::vector<Window> windowsOf(Display* display, pid_t pid) {
  const Window root = DefaultRootWindow(display);
  const auto cardinals = [display](Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
      }
      XFree(data);
    }
    return values;
  };
  std::vector<Window> found;
  for (const unsigned long window : cardinals(root, "_NET_CLIENT_LIST")) {
    const auto pids = cardinals(window, "_NET_WM_PID");
    if (!pids.empty() && static_cast<pid_t>(pids.front()) == pid) {
      found.push_back(window);
    }
  }
  return found;
}

}  // namespace

std::optional<std::array<int, 4>> windowGeometryOf(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  std::optional<std::array<int, 4>> geometry;
  const auto windows = windowsOf(display, pid);
  XWindowAttributes attributes;
  if (!windows.empty() && XGetWindowAttributes(display, windows.front(), &attributes) != 0) {
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display, windows.front(), DefaultRootWindow(display), 0, 0, &x, &y,
                          &child);
    geometry = std::array{x, y, attributes.width, attributes.height};
  }
  XCloseDisplay(display);
  return geometry;
}

void moveWindowOf(pid_t pid, int x, int y) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the X display");
  }
  for (const Window window : windowsOf(display, pid)) {
    // A managed window's configure request goes to the window manager, which moves it.
    XMoveWindow(display, window, x, y);
  }
  XSync(display, False);
  XCloseDisplay(display);
}

}  // namespace quillfen::desktop_test
