// What /proc tells of a process: its id among all, its executable, its start time and what its
// environment says about how and where it was started. Plain reads; nothing is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform::linux_desktop {

// A process id written in decimal, as /proc's directories are named; nullopt for anything
// else or for an id that is not positive.
std::optional<std::int32_t> parsePid(std::string_view text);

// The ids of every process /proc lists now.
std::vector<std::int32_t> allProcessIds();

// The target of /proc/PID/exe; nullopt when it cannot be read or the file was replaced or
// removed since the process started it.
std::optional<std::string> processExecutable(std::int32_t pid);
// The same; `withoutMemory` tells that the process has no memory of its own (a kernel thread,
// a process that has exited, or one gone from /proc): no program, and no environment either.
std::optional<std::string> processExecutable(std::int32_t pid, bool& withoutMemory);

// Start time in clock ticks after boot (field 22 of /proc/PID/stat): orders processes by age
// and tells a reused process id from the process once launched with it. nullopt for a zombie
// or a process that has gone.
std::optional<std::uint64_t> processStartTime(std::int32_t pid);

// The parent's id (field 4 of /proc/PID/stat); nullopt for a process that has gone, and 0 for
// one whose parent lies outside this process's PID namespace.
std::optional<std::int32_t> processParentId(std::int32_t pid);

// Whether a process can answer at all, by its state (field 3 of /proc/PID/stat): false for one
// stopped by a signal or a tracer, a zombie, a dead one, or one whose state cannot be read;
// true for one running, waiting or sleeping. `processRuns` reads it; `statSaysRuns` reads the
// text of a /proc/PID/stat.
bool processRuns(std::int32_t pid);

// Whether the process is in this process's PID namespace. A container's processes are visible
// in the host's /proc with the display number of their own X server, which may well be the same
// as the host's: only a process of this namespace is taken for one of this display by its
// environment alone. False for a process that has gone or whose namespace cannot be read.
bool inOwnPidNamespace(std::int32_t pid);
bool statSaysRuns(std::string_view stat);

// A display name without its screen number: ":1.0" and ":1" are the same display.
std::string displayWithoutScreen(std::string_view display);

// What a process's environment says about how it was started.
struct ProcessEnvironment {
  // GIO_LAUNCHED_DESKTOP_FILE and the process GIO_LAUNCHED_DESKTOP_FILE_PID names, the one GIO
  // started; both only when both are set. Children inherit the variables, so the launched
  // process may be this one or one above it (ProcessTree.h decides).
  std::optional<std::string> launchedDesktopFile;
  std::optional<std::int32_t> launchedPid;
  std::optional<std::string> display;  // DISPLAY without its screen number
};
ProcessEnvironment processEnvironment(std::int32_t pid);

}  // namespace quillfen::platform::linux_desktop
