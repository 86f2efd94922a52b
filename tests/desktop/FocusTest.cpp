// The focused process as the input's check before every event reads it, after each kind of
// move of the X input focus: to another top-level window, into a window inside one and out
// again, to windows that name no process, to PointerRoot and None, and the focus window going
// away. The windows are the test's own, outside the window manager's care, each naming a
// process of its own.
#include <functional>
#include <optional>
#include <stdexcept>

#include "DesktopTest.h"
#include "workspace/LinuxWorkspace.h"
// After the test's headers: Xlib's None and Bool macros clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace quillfen::desktop_test {
namespace {

// Process ids the windows publish; no process needs to have them.
constexpr long kFirst = 101;
constexpr long kSecond = 202;
constexpr long kInner = 303;

class FocusTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      throw std::runtime_error("cannot open the X display");
    }
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
      XCloseDisplay(display_);  // its windows go with it
    }
    DesktopTest::TearDown();
  }

  // A mapped window inside `parent`, naming `pid` when given.
  Window show(Window parent, int x, std::optional<long> pid) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display_, parent, x, 500, 100, 100, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect, &attributes);
    if (pid) {
      XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL,
                      32, PropModeReplace, reinterpret_cast<const unsigned char*>(&*pid), 1);
    }
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
  }

  Display* display_ = nullptr;
};

TEST_F(FocusTest, TheFocusedProcessFollowsEveryMoveOfTheFocus) {
  const Window root = DefaultRootWindow(display_);
  const Window first = show(root, 0, kFirst);
  const Window second = show(root, 200, kSecond);
  const Window nameless = show(root, 400, std::nullopt);
  const Window inner = show(first, 10, kInner);                // names a process of its own
  const Window innerNameless = show(first, 40, std::nullopt);  // belongs to the first's
  const Window doomed = show(first, 70, kInner);

  const auto focus = [&](Window window, int revertTo = RevertToParent) {
    return [=, this] { XSetInputFocus(display_, window, revertTo, CurrentTime); };
  };
  struct Case {
    const char* name;
    std::function<void()> move;
    std::optional<long> owner;  // none: no process of the test's windows
    // Made again while waiting: the window manager may move a focus that went nowhere, also
    // after the test has moved it on.
    bool again = true;
  };
  // The moves to nowhere come last: the window manager then gives the focus to a window of its
  // choice, at a moment of its choice.
  const Case cases[] = {
      {"a top-level window", focus(first), kFirst},
      {"another top-level window", focus(second), kSecond},
      {"a window inside the first that names its own process", focus(inner), kInner},
      {"out to the window around it", focus(first), kFirst},
      {"into a window inside that names none", focus(innerNameless), kFirst},
      {"a top-level window that names none", focus(nameless), std::nullopt},
      {"from there to a named window", focus(second), kSecond},
      {"a window inside again", focus(doomed), kInner},
      {"the focus window destroyed, the focus back to its parent",
       [&] { XDestroyWindow(display_, doomed); }, kFirst, false},
      {"a window inside that takes the focus with it", focus(inner, RevertToNone), kInner},
      {"the focus window unmapped, the focus gone", [&] { XUnmapWindow(display_, inner); },
       std::nullopt, false},
      {"PointerRoot", focus(PointerRoot, RevertToPointerRoot), std::nullopt, false},
      {"None", focus(None, RevertToNone), std::nullopt, false},
  };

  platform::linux_desktop::LinuxWorkspace workspace(
      std::make_shared<platform::linux_desktop::XcbLink>());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.move();
    XSync(display_, False);
    // The server tells the watch of the move a moment after it made it.
    std::optional<std::int32_t> seen;
    const bool followed = waitUntil([&] {
      if (c.again) {
        c.move();
        XSync(display_, False);
      }
      seen = workspace.focusedProcessId();
      if (c.owner) {
        return seen == *c.owner;
      }
      return !seen || (*seen != kFirst && *seen != kSecond && *seen != kInner);
    });
    EXPECT_TRUE(followed) << "answered " << (seen ? std::to_string(*seen) : "none");
    // Asked again without a move, the answer stands (the window manager may move a focus
    // that went nowhere).
    if (followed && c.owner) {
      EXPECT_EQ(workspace.focusedProcessId(), seen);
    }
  }
}

}  // namespace
}  // namespace quillfen::desktop_test
