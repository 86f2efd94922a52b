// Launching a desktop entry through GIO and watching the launch until it shows a window: the
// launcher of LinuxWorkspace::openApplication.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Platform.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop {

// What starting a desktop entry gave: the process GIO started (when it said), or an error.
struct StartedEntry {
  std::optional<pid_t> pid;
  std::optional<std::string> error;
};

// Starts the desktop entry at `location` through GIO, without a shell, in a session of its own,
// with the desktop's display and buses and its standard streams on /dev/null, in the entry's
// Path, else in the user's home (as a desktop's launcher starts it, not where the agent runs). The
// child is not reaped here: watchLaunch does that.
StartedEntry startDesktopEntry(const std::string& location);

// The window to activate for a process: its topmost managed window among `windows` (in the
// window manager's stacking order, bottom first).
std::optional<std::uint32_t> topmostWindowOf(std::int32_t pid,
                                             const std::vector<ClientWindow>& windows);

// The topmost managed window of process `root` or of a process below it (ProcessTree.h).
std::optional<std::uint32_t> topmostWindowBelow(std::int32_t root,
                                                const std::vector<ClientWindow>& windows);

// The window of any running instance of the launched entry among `windows`, if one has one.
using InstanceWindow =
    std::function<std::optional<std::uint32_t>(const std::vector<ClientWindow>& windows)>;

// Waits until the launch shows a window (of the launched process or of one below it: a launcher
// may start the program that shows it; a following focus can then find it), or the process
// ends first, for at most kLaunchWindowWatch, asking the X server every kLaunchWatchInterval;
// then completes: nullopt on success, "exited with status N" or "ended by signal N" when the
// process ended with a failure. A single-instance application hands over to its running
// instance and ends with status 0: then `instanceWindow` decides. With `activates`, the window
// found is asked to activate as an application asks. `launched` is the started process when
// GIO told it; it is reaped here. The windows are asked for over `display`. Blocks the calling
// thread.
void watchLaunch(XcbLink& display, std::optional<pid_t> launched, bool activates,
                 const InstanceWindow& instanceWindow, const OpenCompletion& completion);

}  // namespace quillfen::platform::linux_desktop
