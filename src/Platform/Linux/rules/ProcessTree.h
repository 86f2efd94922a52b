// Which processes make up an application's instance when it was started through a launcher (a
// shell script, a splash program, a sandbox's runner) that starts the real program below
// itself: pure rules over a process tree, so they test on any host.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quillfen::platform::linux_desktop {

// The parent of a process (field 4 of /proc/PID/stat); nullopt when it has gone or has none.
using ParentOf = std::function<std::optional<std::int32_t>(std::int32_t pid)>;

// How far up a chain of parents is followed: deeper trees than any launcher builds end there.
inline constexpr int kDeepestProcessTree = 64;

// Whether `pid` is `root` or lies below it (its child, grandchild, ...).
bool inProcessTree(std::int32_t pid, std::int32_t root, const ParentOf& parentOf);

// Whether the launch that process `pid` inherited (GIO_LAUNCHED_DESKTOP_FILE_PID names
// `launcher`) is the process's own: it is the launched process, or it runs below a launched
// process that shows no window of its own. A launcher without a window starts the program that
// is the application (LibreOffice's oosplash its soffice.bin, a wrapper script its program); a
// launched program with windows (a terminal) is the application, and what runs below it (the
// programs started in the terminal) is not. A process that merely inherited the variable from
// a launch it does not descend from is not that launch.
bool ownsInheritedLaunch(std::int32_t pid, std::int32_t launcher, bool launcherShowsWindow,
                         const ParentOf& parentOf);

// An instance of an application as the order of instances sees it.
struct InstanceCandidate {
  std::int32_t pid = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot
  bool showsWindow = false;     // it owns a managed window
};

// The order in which instances are used: those that show a managed window first (the process
// that owns the windows owns the accessibility connection too; a windowless launcher above it
// is older), then oldest first, then by process id.
std::vector<std::int32_t> instanceOrder(std::vector<InstanceCandidate> candidates);

}  // namespace quillfen::platform::linux_desktop
