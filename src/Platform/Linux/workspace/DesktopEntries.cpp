#include "workspace/DesktopEntries.h"

#include <dirent.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "Ownership.h"

namespace quillfen::platform::linux_desktop {

namespace {

using GChars = GMemory<gchar>;

constexpr std::string_view kSuffix = ".desktop";

// What matching and launching read of an entry that loads.
struct Loaded {
  bool hidden = false;
  std::optional<std::string> tryExec;
  std::optional<std::string> exec;
  std::optional<std::string> startupWMClass;
};

std::optional<std::string> stringKey(GKeyFile* file, const char* key) {
  GChars value(g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr));
  if (!value) {
    return std::nullopt;
  }
  return std::string(value.get());
}

bool installed(const std::string& program) {
  return GChars(g_find_program_in_path(program.c_str())) != nullptr;
}

// The file as an application entry, by the rules GIO loads one with: the first group is
// "Desktop Entry", of Type Application; a TryExec, and the program of an Exec line, must be on
// PATH, and the Exec line must parse as a command line.
std::optional<Loaded> load(const std::string& filename) {
  GKeyFileRef file(g_key_file_new());
  if (!g_key_file_load_from_file(file.get(), filename.c_str(), G_KEY_FILE_NONE, nullptr)) {
    return std::nullopt;
  }
  GChars start(g_key_file_get_start_group(file.get()));
  if (!start || std::strcmp(start.get(), G_KEY_FILE_DESKTOP_GROUP) != 0) {
    return std::nullopt;
  }
  if (stringKey(file.get(), G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) {
    return std::nullopt;
  }
  Loaded entry;
  entry.tryExec = stringKey(file.get(), G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
  if (entry.tryExec && !entry.tryExec->empty() && !installed(*entry.tryExec)) {
    return std::nullopt;
  }
  entry.exec = stringKey(file.get(), G_KEY_FILE_DESKTOP_KEY_EXEC);
  if (entry.exec && !entry.exec->empty()) {
    gchar** words = nullptr;
    if (!g_shell_parse_argv(entry.exec->c_str(), nullptr, &words, nullptr)) {
      return std::nullopt;
    }
    const GStringArray argv(words);
    if (!installed(argv.get()[0])) {
      return std::nullopt;
    }
  }
  entry.hidden = g_key_file_get_boolean(file.get(), G_KEY_FILE_DESKTOP_GROUP,
                                        G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr) != FALSE;
  entry.startupWMClass = stringKey(file.get(), "StartupWMClass");
  return entry;
}

// TryExec, else the Exec line's first word (split at spaces, not parsed: GIO's executable),
// found on PATH.
std::optional<std::string> onPath(const Loaded& entry) {
  std::string program;
  if (entry.tryExec && !entry.tryExec->empty()) {
    program = *entry.tryExec;
  } else if (entry.exec) {
    const std::string_view line(*entry.exec);
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    program = line.substr(start, line.find(' ', start) - start);
  }
  if (program.empty()) {
    return std::nullopt;
  }
  GChars found(g_find_program_in_path(program.c_str()));
  if (!found) {
    return std::nullopt;
  }
  return std::string(found.get());
}

std::optional<std::string> canonical(const std::optional<std::string>& path) {
  if (!path) {
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path->c_str(), nullptr), &::free);
  if (!resolved) {
    return path;
  }
  return std::string(resolved.get());
}

DesktopEntry describe(const Loaded& loaded, std::string id, std::string filename) {
  DesktopEntry entry;
  entry.id = std::move(id);
  entry.filename = std::move(filename);
  entry.executable = canonical(onPath(loaded));
  entry.startupWMClass = loaded.startupWMClass;
  return entry;
}

// Joined as GIO joins them, so that a file's name compares equal to the one GIO puts in
// GIO_LAUNCHED_DESKTOP_FILE.
std::string joined(const std::string& directory, const char* name) {
  GChars path(g_build_filename(directory.c_str(), name, nullptr));
  return std::string(path.get());
}

std::string applicationsDir(const std::string& dataDir) {
  return joined(dataDir, "applications");
}

using DirectoryKey = std::pair<dev_t, ino_t>;

void collect(const std::string& directory, const std::string& prefix,
             std::set<DirectoryKey>& reading, std::map<std::string, std::string>& into) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      !reading.insert({info.st_dev, info.st_ino}).second) {
    return;
  }
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(directory.c_str())) {
    while (const dirent* item = ::readdir(listing)) {
      if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
        names.emplace_back(item->d_name);
      }
    }
    ::closedir(listing);
  }
  std::ranges::sort(names);
  for (const auto& name : names) {
    const std::string path = joined(directory, name.c_str());
    if (name.ends_with(kSuffix)) {
      into.emplace(prefix + name, path);
    } else {
      collect(path, prefix + name + "-", reading, into);
    }
  }
  reading.erase({info.st_dev, info.st_ino});
}

std::string withoutSuffix(std::string_view name) {
  if (name.ends_with(kSuffix)) {
    name.remove_suffix(kSuffix.size());
  }
  return std::string(name);
}

}  // namespace

std::vector<std::string> desktopDataDirs() {
  std::vector<std::string> dirs{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) {
    dirs.emplace_back(*d);
  }
  return dirs;
}

std::map<std::string, std::string> applicationsIn(const std::string& applicationsDirectory) {
  std::map<std::string, std::string> files;
  std::set<DirectoryKey> reading;
  collect(applicationsDirectory, "", reading, files);
  return files;
}

std::optional<DesktopEntry> findDesktopEntry(std::string_view id) {
  return findDesktopEntry(id, desktopDataDirs());
}

std::optional<DesktopEntry> findDesktopEntry(std::string_view id,
                                             std::span<const std::string> dataDirs) {
  if (id.empty() || id.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string desktopId = std::string(id) + std::string(kSuffix);
  for (const auto& dataDir : dataDirs) {
    const auto files = applicationsIn(applicationsDir(dataDir));
    const auto file = files.find(desktopId);
    if (file == files.end()) {
      continue;
    }
    if (const auto loaded = load(file->second)) {
      if (loaded->hidden) {
        return std::nullopt;
      }
      return describe(*loaded, std::string(id), file->second);
    }
  }
  return std::nullopt;
}

std::optional<DesktopEntry> loadDesktopEntry(const std::string& filename) {
  return loadDesktopEntry(filename, desktopDataDirs());
}

std::optional<DesktopEntry> loadDesktopEntry(const std::string& filename,
                                             std::span<const std::string> dataDirs) {
  const auto loaded = load(filename);
  if (!loaded) {
    return std::nullopt;
  }
  return describe(*loaded, desktopFileId(filename, dataDirs), filename);
}

std::vector<DesktopEntry> installedDesktopEntries() {
  return installedDesktopEntries(desktopDataDirs());
}

std::vector<DesktopEntry> installedDesktopEntries(std::span<const std::string> dataDirs) {
  std::map<std::string, std::string> chosen;  // by ID: the highest directory's file
  for (const auto& dataDir : dataDirs) {
    chosen.merge(applicationsIn(applicationsDir(dataDir)));  // keeps what is there
  }
  std::vector<DesktopEntry> entries;
  for (const auto& [desktopId, filename] : chosen) {
    if (const auto loaded = load(filename); loaded && !loaded->hidden) {
      entries.push_back(describe(*loaded, withoutSuffix(desktopId), filename));
    }
  }
  return entries;
}

std::optional<std::string> desktopEntryExecutable(const std::string& filename) {
  const auto loaded = load(filename);
  if (!loaded) {
    return std::nullopt;
  }
  return onPath(*loaded);
}

}  // namespace quillfen::platform::linux_desktop
