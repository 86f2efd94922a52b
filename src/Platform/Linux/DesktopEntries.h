// Desktop entries through GIO: lookup by desktop file ID over XDG_DATA_HOME and XDG_DATA_DIRS
// (as GIO does), loading a given .desktop file, and every installed entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ApplicationMatching.h"

namespace quillfen::platform::linux_desktop {

// The installed entry with this ID (without ".desktop"); NoDisplay entries count. nullopt when
// there is none, or GIO rejects it (Hidden, or a TryExec that is not installed).
std::optional<DesktopEntry> findDesktopEntry(std::string_view id);

// The entry in the .desktop file at `filename`, wherever it lies.
std::optional<DesktopEntry> loadDesktopEntry(const std::string& filename);

// Every installed entry, NoDisplay ones included.
std::vector<DesktopEntry> installedDesktopEntries();

// The entry's executable as the desktop starts it: TryExec, else Exec's program, found on
// PATH (not made canonical). nullopt when it is not installed.
std::optional<std::string> desktopEntryExecutable(const std::string& filename);

}  // namespace quillfen::platform::linux_desktop
