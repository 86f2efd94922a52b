// Which freedesktop application IDs name a running process. Pure rules over facts gathered
// from the X server, /proc and the desktop entries; no OS calls, so they test on any host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform::linux_desktop {

// An installed desktop entry, as far as matching needs it.
struct DesktopEntry {
  std::string id;        // the desktop file ID without ".desktop"
  std::string filename;  // absolute path of the .desktop file
  // The entry's executable (TryExec, else Exec's program) resolved on PATH, canonical; absent
  // when it is not installed.
  std::optional<std::string> executable;
  std::optional<std::string> startupWMClass;
};

// One top-level window of a process.
struct WindowFacts {
  std::uint32_t window = 0;
  std::optional<std::string> applicationId;  // _GTK_APPLICATION_ID
  std::optional<std::string> wmInstance;     // WM_CLASS, first part
  std::optional<std::string> wmClass;        // WM_CLASS, second part
};

// What is known about one running process.
struct ProcessFacts {
  std::int32_t pid = 0;
  std::optional<std::string> executable;  // target of /proc/PID/exe
  // GIO_LAUNCHED_DESKTOP_FILE of the process's environment, only when the launch it names is
  // the process's own (ProcessTree.h: it is the launched process, or runs below a windowless
  // one).
  std::optional<std::string> launchedDesktopFile;
  // Desktop files this agent launched the process from.
  std::vector<std::string> launchedHere;
  std::vector<WindowFacts> windows;  // in the window manager's client-list order
};

// Whether `executable` is a generic program (a shell, an interpreter, a sandbox launcher) that
// many unrelated entries start, so that running it says nothing about which entry it is.
bool isGenericLauncher(std::string_view executable);

// Whether the process is an instance of the desktop entry: launched from it (here or by GIO),
// running its executable, or showing a window whose WM_CLASS is the entry's StartupWMClass.
bool matchesEntry(const ProcessFacts& process, const DesktopEntry& entry);

// Whether a window of the process publishes `applicationId` (_GTK_APPLICATION_ID).
bool publishesApplicationId(const ProcessFacts& process, std::string_view applicationId);

// Whether the process is an instance of `bundleId` (an application ID: Platform.h's glossary):
// it publishes the ID, or it matches `entry`, the desktop entry of that ID (null when none is
// installed).
bool isInstance(const ProcessFacts& process, std::string_view bundleId, const DesktopEntry* entry);

// The process's own ID: the ID of the desktop entry it matches (the entry it was launched
// from, else the entry of its published ID, else one whose StartupWMClass or executable it
// matches, the first by ID), else its published application ID, else its WM_CLASS class.
std::optional<std::string> primaryApplicationId(const ProcessFacts& process,
                                                std::span<const DesktopEntry> entries);

// Every identifier of the application `id` names, `id` first: the desktop entries linked to it
// (by ID, by StartupWMClass, by running the same non-generic executable), their StartupWMClass
// values, and for each running instance among `processes` the IDs its windows publish, the
// entries it matches and its primary ID; repeated until nothing new is found.
std::vector<std::string> applicationIdentifiers(std::string_view id,
                                                std::span<const DesktopEntry> entries,
                                                std::span<const ProcessFacts> processes);

// The desktop file ID of `filename` when it lies under the applications directory of one of
// `dataDirs` (subdirectories joined with '-', as the Desktop Entry Specification says), else
// the file name; without ".desktop".
std::string desktopFileId(std::string_view filename, std::span<const std::string> dataDirs);

}  // namespace quillfen::platform::linux_desktop
