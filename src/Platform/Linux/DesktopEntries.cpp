#include "DesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <memory>

#include "Ownership.h"

namespace quillfen::platform::linux_desktop {

namespace {

using AppInfo = GObjectRef<GDesktopAppInfo>;
using GChars = GMemory<gchar>;

std::vector<std::string> dataDirs() {
  std::vector<std::string> dirs{g_get_user_data_dir()};
  for (const gchar* const* d = g_get_system_data_dirs(); *d != nullptr; ++d) {
    dirs.emplace_back(*d);
  }
  return dirs;
}

std::optional<std::string> onPath(GDesktopAppInfo* info) {
  GChars tryExec(g_desktop_app_info_get_string(info, "TryExec"));
  const char* program = tryExec && *tryExec ? tryExec.get() : nullptr;
  if (program == nullptr) {
    program = g_app_info_get_executable(G_APP_INFO(info));
  }
  if (program == nullptr || *program == '\0') {
    return std::nullopt;
  }
  GChars found(g_find_program_in_path(program));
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

std::optional<DesktopEntry> describe(GDesktopAppInfo* info, std::optional<std::string> id) {
  const char* filename = g_desktop_app_info_get_filename(info);
  if (filename == nullptr) {
    return std::nullopt;
  }
  DesktopEntry entry;
  entry.filename = filename;
  entry.id = id ? std::move(*id) : desktopFileId(entry.filename, dataDirs());
  entry.executable = canonical(onPath(info));
  if (const char* wmClass = g_desktop_app_info_get_startup_wm_class(info)) {
    entry.startupWMClass = wmClass;
  }
  return entry;
}

}  // namespace

std::optional<DesktopEntry> findDesktopEntry(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string desktopId = std::string(id) + ".desktop";
  AppInfo info(g_desktop_app_info_new(desktopId.c_str()));
  if (!info) {
    return std::nullopt;
  }
  return describe(info.get(), std::string(id));
}

std::optional<DesktopEntry> loadDesktopEntry(const std::string& filename) {
  AppInfo info(g_desktop_app_info_new_from_filename(filename.c_str()));
  if (!info) {
    return std::nullopt;
  }
  return describe(info.get(), std::nullopt);
}

std::vector<DesktopEntry> installedDesktopEntries() {
  std::vector<DesktopEntry> entries;
  const GObjectList all(g_app_info_get_all());
  for (GList* item = all.get(); item != nullptr; item = item->next) {
    auto* appInfo = static_cast<GAppInfo*>(item->data);
    if (G_IS_DESKTOP_APP_INFO(appInfo)) {
      std::optional<std::string> id;
      if (const char* desktopId = g_app_info_get_id(appInfo)) {
        std::string_view name(desktopId);
        if (name.ends_with(".desktop")) {
          name.remove_suffix(8);
        }
        id = std::string(name);
      }
      if (auto entry = describe(G_DESKTOP_APP_INFO(appInfo), std::move(id))) {
        entries.push_back(std::move(*entry));
      }
    }
  }
  return entries;
}

std::optional<std::string> desktopEntryExecutable(const std::string& filename) {
  AppInfo info(g_desktop_app_info_new_from_filename(filename.c_str()));
  if (!info) {
    return std::nullopt;
  }
  return onPath(info.get());
}

}  // namespace quillfen::platform::linux_desktop
