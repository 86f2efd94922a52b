// Workspace services of the Linux desktop: application identifiers (freedesktop desktop entry
// IDs), running instances, the frontmost application, launching through GIO, activation through
// the window manager, and child processes. LinuxPlatform forwards the seam's workspace and
// child-process calls here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

class LinuxWorkspace {
 public:
  LinuxWorkspace();
  ~LinuxWorkspace();
  LinuxWorkspace(const LinuxWorkspace&) = delete;
  LinuxWorkspace& operator=(const LinuxWorkspace&) = delete;

  // The application ID of the process that owns the window manager's active window.
  std::optional<std::string> frontmostApplicationId();
  // Running instances of the application ID, oldest process first.
  std::vector<RunningApplication> runningApplications(std::string_view appId);
  // Polite activation: _NET_ACTIVE_WINDOW as an application's request.
  void activate(const RunningApplication& app);
  // The desktop entry file of the ID, looked up over the XDG data directories.
  std::optional<std::string> applicationLocation(std::string_view appId);
  // Launches the desktop entry at `location` through GIO, detached, without a shell.
  void openApplication(const std::string& location, bool activates, OpenCompletion completion);
  // "/proc/PID" gives that process's executable; a desktop entry file gives its executable on
  // PATH.
  std::optional<std::string> bundleExecutable(const std::string& bundleLocation);
  // Starts a child process without a shell, inheriting the standard streams. The script runner
  // "/usr/bin/osascript", absent on Linux, is answered in-process: its one activation statement
  // becomes a forced activation (a pager's _NET_ACTIVE_WINDOW request with raise and focus).
  std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                             const std::vector<std::string>& arguments);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillfen::platform::linux_desktop
