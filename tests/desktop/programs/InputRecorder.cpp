// A plain X window that writes down the input it receives, for checking what reached which
// application. Arguments: RECORD X Y WIDTH HEIGHT [TAKE_BACK_MS | second:MOVE_MS]. Appends to
// RECORD one line per event: "ready X Y WIDTH HEIGHT" (its place on the screen, once shown),
// "key C" (the character typed, or the keysym's name), "button B X Y" (root coordinates). With
// TAKE_BACK_MS it takes the focus back that many milliseconds after losing it. With
// second:MOVE_MS it also shows a second window below the first (and says ready once both
// show), and MOVE_MS milliseconds after the first key gives the focus to the window that did not
// receive it; the second window's keys are written down as "second key C". White inside; ends when
// signalled, at the latest after a minute.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

void takeFocus(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // as a pager: the window manager does not refuse it
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    return 2;
  }
  FILE* record = std::fopen(argv[1], "a");
  if (record == nullptr) {
    return 3;
  }
  const auto note = [&](const std::string& line) {
    std::fprintf(record, "%s\n", line.c_str());
    std::fflush(record);
  };
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  const auto width = static_cast<unsigned>(std::atoi(argv[4]));
  const auto height = static_cast<unsigned>(std::atoi(argv[5]));
  const std::string option = argc > 6 ? argv[6] : "";
  constexpr std::string_view kSecond = "second:";
  std::optional<int> takeBackMs;
  std::optional<int> moveMs;
  if (option.starts_with(kSecond)) {
    moveMs = std::atoi(option.c_str() + kSecond.size());
  } else if (!option.empty()) {
    takeBackMs = std::atoi(option.c_str());
  }

  alarm(60);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return 4;
  }
  const int screen = DefaultScreen(display);
  const long pid = getpid();
  const auto show = [&](int atX, int atY) {
    const Window made = XCreateSimpleWindow(display, DefaultRootWindow(display), atX, atY, width,
                                            height, 0, 0, WhitePixel(display, screen));
    XChangeProperty(display, made, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("qf_input_recorder"), const_cast<char*>("QfInputRecorder")};
    XSetClassHint(display, made, &hint);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = atX;
    size.y = atY;
    size.width = static_cast<int>(width);
    size.height = static_cast<int>(height);
    XSetWMNormalHints(display, made, &size);
    XWMHints wm{};
    wm.flags = InputHint;
    wm.input = True;
    XSetWMHints(display, made, &wm);
    XSelectInput(
        display, made,
        KeyPressMask | ButtonPressMask | FocusChangeMask | StructureNotifyMask | ExposureMask);
    XMapWindow(display, made);
    return made;
  };
  const Window window = show(x, y);
  const Window second = moveMs ? show(x, y + static_cast<int>(height) + 40) : None;
  XFlush(display);

  bool shown = false;
  bool firstExposed = false;
  bool secondExposed = second == None;
  constexpr Clock::time_point kNever = Clock::time_point::max();
  Clock::time_point takeBackAt = kNever;
  Clock::time_point moveAt = kNever;
  Window moveTo = None;
  const int fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      switch (event.type) {
        case Expose:
          (event.xexpose.window == window ? firstExposed : secondExposed) = true;
          if (!shown && firstExposed && secondExposed) {
            shown = true;
            Window child = 0;
            int rootX = 0;
            int rootY = 0;
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &rootX, &rootY,
                                  &child);
            note("ready " + std::to_string(rootX) + " " + std::to_string(rootY) + " " +
                 std::to_string(width) + " " + std::to_string(height));
          }
          break;
        case KeyPress: {
          char text[16] = {};
          KeySym keysym = 0;
          const int length = XLookupString(&event.xkey, text, sizeof text - 1, &keysym, nullptr);
          const char* name = XKeysymToString(keysym);
          if (moveMs && moveAt == kNever) {
            moveAt = Clock::now() + std::chrono::milliseconds(*moveMs);
            moveTo = event.xkey.window == window ? second : window;
          }
          note(std::string(event.xkey.window == second ? "second key " : "key ") +
               (length > 0 ? std::string(text, static_cast<std::size_t>(length))
                           : std::string(name != nullptr ? name : "?")));
          break;
        }
        case ButtonPress:
          note("button " + std::to_string(event.xbutton.button) + " " +
               std::to_string(event.xbutton.x_root) + " " + std::to_string(event.xbutton.y_root));
          break;
        case FocusOut:
          if (takeBackMs && event.xfocus.mode == NotifyNormal &&
              event.xfocus.detail != NotifyInferior) {
            takeBackAt = Clock::now() + std::chrono::milliseconds(*takeBackMs);
          }
          break;
        default:
          break;
      }
    }
    timeval wait{0, 5000};
    if (moveTo != None && Clock::now() >= moveAt) {
      takeFocus(display, moveTo);
      moveTo = None;  // once
      note("moved the focus");
      continue;
    }
    if (takeBackAt != kNever) {
      if (Clock::now() >= takeBackAt) {
        takeBackAt = kNever;
        takeFocus(display, window);
        note("took the focus");
        continue;
      }
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    select(fd + 1, &readable, nullptr, nullptr, &wait);
  }
}
