// Desktop entries read with GLib's key-file parser: lookup by desktop file ID over
// XDG_DATA_HOME and XDG_DATA_DIRS, loading a given .desktop file, and every installed entry,
// by the rules GIO's application index follows. Nothing here keeps state, watches directories
// or starts threads (GIO's index does all three), so a request that only reads entries leaves
// nothing to tear down at exit.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/ApplicationMatching.h"

namespace quillfen::platform::linux_desktop {

// The data directories entries are looked for under, highest priority first: XDG_DATA_HOME,
// then XDG_DATA_DIRS in order (as GLib reads them). Each holds its entries in "applications".
std::vector<std::string> desktopDataDirs();

// The .desktop files under one applications directory by desktop file ID (with ".desktop"):
// subdirectories joined with '-' ("kde/konsole.desktop" is "kde-konsole.desktop"). Where two
// files give one ID, the one found first counts, each directory read in byte order of its
// names. A directory reached again through a symbolic link while it is being read is skipped.
std::map<std::string, std::string> applicationsIn(const std::string& applicationsDir);

// The installed entry with this ID (without ".desktop"); NoDisplay entries count. The first
// data directory whose file of that ID loads decides: nullopt when that entry is Hidden, when
// there is none, or none loads (not an application, a TryExec or an Exec program that is not
// installed, an Exec line that does not parse).
std::optional<DesktopEntry> findDesktopEntry(std::string_view id);
std::optional<DesktopEntry> findDesktopEntry(std::string_view id,
                                             std::span<const std::string> dataDirs);

// The entry in the .desktop file at `filename`, wherever it lies (Hidden or not), its ID by
// where it lies (desktopFileId).
std::optional<DesktopEntry> loadDesktopEntry(const std::string& filename);
std::optional<DesktopEntry> loadDesktopEntry(const std::string& filename,
                                             std::span<const std::string> dataDirs);

// Every installed entry, NoDisplay ones included, by ID. A file in a higher directory hides
// every lower one of the same ID, whether it loads or not; Hidden entries are left out.
std::vector<DesktopEntry> installedDesktopEntries();
std::vector<DesktopEntry> installedDesktopEntries(std::span<const std::string> dataDirs);

// The entry's executable as the desktop starts it: TryExec, else Exec's program, found on
// PATH (not made canonical). nullopt when it is not installed.
std::optional<std::string> desktopEntryExecutable(const std::string& filename);

}  // namespace quillfen::platform::linux_desktop
