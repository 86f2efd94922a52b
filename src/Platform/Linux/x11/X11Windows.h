// The window manager's view of the X display, over XCB: the active window, the top-level
// client windows with their owners and application IDs, and the EWMH activation requests.
// Every reply is awaited with a deadline, so a server that hangs makes answers absent; XCB
// never ends the process on a lost connection (unlike Xlib's default IO error handler).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rules/ApplicationMatching.h"
#include "rules/WindowOrigin.h"

namespace quillfen::platform::linux_desktop {

struct ClientWindow {
  WindowFacts facts;
  std::optional<std::int32_t> pid;  // _NET_WM_PID
};

// A viewable top-level window of the screen: a window manager's frame or an unmanaged window
// (a menu, a tooltip), with the process owning it or the client it frames.
struct ScreenWindow {
  std::uint32_t window = 0;
  std::optional<std::int32_t> pid;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Who asks the window manager to activate a window (_NET_ACTIVE_WINDOW source indication).
enum class ActivationSource : std::uint32_t { application = 1, pager = 2 };

struct KeptXcb;

// The process's one XCB connection to the display named by $DISPLAY (XCB is thread-safe), kept
// between calls while it works: a call then costs no connection set-up. Made on first use and
// made again after it broke (a late reply gives it up). Its mutex guards which connection is
// kept; a kept connection's own mutex guards the atoms learnt on it.
class XcbLink {
 public:
  XcbLink();
  ~XcbLink();
  XcbLink(const XcbLink&) = delete;
  XcbLink& operator=(const XcbLink&) = delete;

  // The working connection, made when there is none; null when none can be made.
  std::shared_ptr<KeptXcb> current();

 private:
  std::mutex mutex_;
  std::shared_ptr<KeptXcb> kept_;
};

// The window manager's answers on the display of `link`, asked afresh by every call. Without a
// display, or once any reply is late, every call answers empty and does nothing.
class X11Windows {
 public:
  explicit X11Windows(XcbLink& link);
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool usable() const;
  // _NET_ACTIVE_WINDOW of the root window; nullopt when none.
  std::optional<std::uint32_t> activeWindow();
  // The root window's AT_SPI_BUS: the accessibility bus address a desktop session publishes.
  // Any client of the display can set it.
  std::optional<std::string> rootAccessibilityBus();
  // The managed top-level windows, bottom of the stack first (_NET_CLIENT_LIST_STACKING, else
  // _NET_CLIENT_LIST), with their owning process and identifiers.
  std::vector<ClientWindow> clientWindows();
  // _NET_WM_PID of the window that has the input focus (or of its nearest ancestor that has
  // one). A full check (three round trips or so) selects the focus window's FocusChange and
  // StructureNotify events; until any event arrives on this connection the answer stands and
  // is given without a round trip. Only this call reads the connection's events.
  std::optional<std::int32_t> focusedWindowPid();
  // The root's viewable children, bottom of the stack first (XQueryTree's order), with their
  // frames on the screen; a frame's owner is that of the managed client inside it.
  std::vector<ScreenWindow> screenWindows();
  // Where the pointer is on the screen.
  std::optional<std::pair<int, int>> pointer();
  // The managed top-level windows of process `pid`, with their titles and where they are.
  std::vector<PlacedWindow> placedWindowsOf(std::int32_t pid);
  // The viewable unmanaged (override-redirect) children of the root whose _NET_WM_PID is `pid`:
  // the menus and popovers a toolkit places itself (GTK 4 draws each popover in one), with
  // where they are; no titles.
  std::vector<PlacedWindow> popupWindowsOf(std::int32_t pid);
  // Sends _NET_ACTIVE_WINDOW for `window` and waits until the server has taken the request.
  void requestActivation(std::uint32_t window, ActivationSource source);
  // Raises the window and gives it the input focus.
  void raiseAndFocus(std::uint32_t window);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace quillfen::platform::linux_desktop
