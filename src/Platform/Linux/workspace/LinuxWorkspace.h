// Workspace services of the Linux desktop: application identifiers (freedesktop desktop entry
// IDs), running instances, the frontmost application, launching through GIO, activation through
// the window manager. The adapter over the parts: the process facts from /proc (ProcFacts), the
// launcher (DesktopLaunch), the desktop entries (DesktopEntries), the window manager
// (X11Windows) and the matching rules (ApplicationMatching, ProcessTree).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Platform.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop {

class X11Windows;

class LinuxWorkspace final : public Workspace {
 public:
  // The launches this agent made (LinuxWorkspace.cpp).
  struct LaunchRecords;

  // The window manager is asked over `display`.
  explicit LinuxWorkspace(std::shared_ptr<XcbLink> display);
  ~LinuxWorkspace() override;
  LinuxWorkspace(const LinuxWorkspace&) = delete;
  LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

  // An application ID of the process that owns the window manager's active window: the
  // preferred one when it names the process, else its primary ID (ApplicationMatching.h).
  std::optional<std::string> frontmostApplicationId(std::string_view preferredId) override;
  // Running instances of the application ID: those that show a managed window first (the
  // process that owns an application's windows and accessibility connection, not the launcher
  // above it), then oldest first.
  std::vector<RunningApplication> runningApplications(std::string_view bundleId) override;
  // A window's owner that is an instance answers at once; only without one is /proc scanned.
  bool anyRunning(std::string_view bundleId) override;
  // The oldest window owner that is an instance, by the same rule; /proc is scanned only
  // when no window's owner is one.
  std::optional<RunningApplication> firstRunning(std::string_view bundleId) override;
  // Polite activation: _NET_ACTIVE_WINDOW as an application's request.
  void activate(const RunningApplication& app) override;
  // SIGTERM to the instance's process.
  void terminate(const RunningApplication& app) override;
  // The desktop entry file of the ID, looked up over the XDG data directories.
  std::optional<std::string> bundleLocation(std::string_view bundleId) override;
  // Launches the desktop entry at `location` through GIO, detached, without a shell.
  void openApplication(const std::string& location, bool activates,
                       OpenCompletion completion) override;
  // "/proc/PID" gives that process's executable; a desktop entry file gives its executable on
  // PATH.
  std::optional<std::string> bundleExecutable(const std::string& bundleLocation) override;
  // _NET_WM_PID of the window with the input focus, over one connection kept for these checks.
  std::optional<std::int32_t> focusedProcessId() override;
  // The root's viewable children, topmost first: frames carry their client's process.
  std::vector<WindowInfo> windowsOnScreen() override;
  std::optional<AXPointValue> pointerLocation() override;
  // The identifiers linked to `bundleId` through desktop entries and running instances
  // (ApplicationMatching.h).
  std::vector<std::string> applicationIdentifiers(std::string_view bundleId) override;
  // The identifiers of the process's primary ID, and its windows' IDs and WM_CLASS parts.
  std::vector<std::string> processApplicationNames(std::int32_t processId) override;
  // The display's lock in the user's runtime directory (LinuxSeat.cpp).
  std::unique_ptr<SeatHold> tryHoldSeat() override;
  // A pager's _NET_ACTIVE_WINDOW request, then a raise and the input focus, for the first
  // instance (runningApplications' order) that has a window.
  void forceActivate(std::string_view bundleId) override;

 private:
  std::shared_ptr<XcbLink> display_;
  std::shared_ptr<LaunchRecords> launches_;
  // Kept for the check made before every input event; made again once it fails.
  std::unique_ptr<X11Windows> focusConnection_;
};

}  // namespace quillfen::platform::linux_desktop
