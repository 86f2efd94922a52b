#include "rules/ApplicationMatching.h"

#include <algorithm>
#include <array>

namespace quillfen::platform::linux_desktop {

namespace {

std::string_view baseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view withoutDesktopSuffix(std::string_view name) {
  constexpr std::string_view kSuffix = ".desktop";
  if (name.ends_with(kSuffix)) {
    name.remove_suffix(kSuffix.size());
  }
  return name;
}

bool hasWindowClass(const ProcessFacts& process, std::string_view wmClass) {
  return std::ranges::any_of(process.windows, [&](const WindowFacts& w) {
    return w.wmClass == wmClass || w.wmInstance == wmClass;
  });
}

bool launchedFrom(const ProcessFacts& process, const std::string& filename) {
  return process.launchedDesktopFile == filename ||
         std::ranges::find(process.launchedHere, filename) != process.launchedHere.end();
}

const DesktopEntry* entryWithId(std::span<const DesktopEntry> entries, std::string_view id) {
  for (const auto& e : entries) {
    if (e.id == id) {
      return &e;
    }
  }
  return nullptr;
}

// The first entry by ID that satisfies `pred`.
template <class Pred>
const DesktopEntry* firstById(std::span<const DesktopEntry> entries, Pred pred) {
  const DesktopEntry* best = nullptr;
  for (const auto& e : entries) {
    if (pred(e) && (best == nullptr || e.id < best->id)) {
      best = &e;
    }
  }
  return best;
}

}  // namespace

bool isGenericLauncher(std::string_view executable) {
  static constexpr std::array<std::string_view, 16> kGeneric = {
      "sh",   "bash", "dash",    "zsh",  "env",      "perl", "ruby", "node",
      "java", "gjs",  "flatpak", "snap", "xdg-open", "wine", "mono", "electron"};
  const auto name = baseName(executable);
  if (name.starts_with("python")) {
    return true;
  }
  return std::ranges::find(kGeneric, name) != kGeneric.end();
}

bool matchesEntry(const ProcessFacts& process, const DesktopEntry& entry) {
  if (launchedFrom(process, entry.filename)) {
    return true;
  }
  if (entry.executable && process.executable == entry.executable &&
      !isGenericLauncher(*entry.executable)) {
    return true;
  }
  return entry.startupWMClass && !entry.startupWMClass->empty() &&
         hasWindowClass(process, *entry.startupWMClass);
}

bool publishesApplicationId(const ProcessFacts& process, std::string_view applicationId) {
  return std::ranges::any_of(
      process.windows, [&](const WindowFacts& w) { return w.applicationId == applicationId; });
}

bool isInstance(const ProcessFacts& process, std::string_view bundleId, const DesktopEntry* entry) {
  if (bundleId.empty()) {
    return false;
  }
  return publishesApplicationId(process, bundleId) ||
         (entry != nullptr && matchesEntry(process, *entry));
}

std::optional<std::string> primaryApplicationId(const ProcessFacts& process,
                                                std::span<const DesktopEntry> entries) {
  if (const auto* e = firstById(
          entries, [&](const DesktopEntry& d) { return launchedFrom(process, d.filename); })) {
    return e->id;
  }
  for (const auto& w : process.windows) {
    if (w.applicationId) {
      if (const auto* e = entryWithId(entries, *w.applicationId)) {
        return e->id;
      }
    }
  }
  if (const auto* e = firstById(entries, [&](const DesktopEntry& d) {
        return d.startupWMClass && !d.startupWMClass->empty() &&
               hasWindowClass(process, *d.startupWMClass);
      })) {
    return e->id;
  }
  if (const auto* e = firstById(entries, [&](const DesktopEntry& d) {
        return d.executable && process.executable == d.executable &&
               !isGenericLauncher(*d.executable);
      })) {
    return e->id;
  }
  for (const auto& w : process.windows) {
    if (w.applicationId && !w.applicationId->empty()) {
      return w.applicationId;
    }
  }
  for (const auto& w : process.windows) {
    if (w.wmClass && !w.wmClass->empty()) {
      return w.wmClass;
    }
  }
  return std::nullopt;
}

std::vector<std::string> applicationIdentifiers(std::string_view id,
                                                std::span<const DesktopEntry> entries,
                                                std::span<const ProcessFacts> processes) {
  std::vector<std::string> ids;
  const auto add = [&](const std::optional<std::string>& name) {
    if (name && !name->empty() && std::ranges::find(ids, *name) == ids.end()) {
      ids.push_back(*name);
      return true;
    }
    return false;
  };
  const auto known = [&](const std::optional<std::string>& name) {
    return name && !name->empty() && std::ranges::find(ids, *name) != ids.end();
  };
  add(std::string(id));
  std::vector<std::string> executables;  // of the entries found, the generic ones left out
  std::vector<bool> instance(processes.size(), false);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : entries) {
      const bool sameProgram =
          e.executable && std::ranges::find(executables, *e.executable) != executables.end();
      if (!known(e.id) && !known(e.startupWMClass) && !sameProgram) {
        continue;
      }
      grew = add(e.id) || grew;
      grew = add(e.startupWMClass) || grew;
      if (e.executable && !isGenericLauncher(*e.executable) && !sameProgram) {
        executables.push_back(*e.executable);
        grew = true;
      }
    }
    for (std::size_t i = 0; i < processes.size(); ++i) {
      if (instance[i]) {
        continue;
      }
      const auto& p = processes[i];
      const bool isOne = std::ranges::any_of(ids, [&](const std::string& name) {
        return isInstance(p, name, entryWithId(entries, name));
      });
      if (!isOne) {
        continue;
      }
      instance[i] = true;
      grew = true;
      for (const auto& w : p.windows) {
        add(w.applicationId);
      }
      for (const auto& e : entries) {
        if (matchesEntry(p, e)) {
          add(e.id);
        }
      }
      add(primaryApplicationId(p, entries));
    }
  }
  return ids;
}

std::string desktopFileId(std::string_view filename, std::span<const std::string> dataDirs) {
  for (const auto& dir : dataDirs) {
    std::string prefix = dir;
    while (!prefix.empty() && prefix.back() == '/') {
      prefix.pop_back();
    }
    prefix += "/applications/";
    if (filename.starts_with(prefix)) {
      std::string id(withoutDesktopSuffix(filename.substr(prefix.size())));
      std::ranges::replace(id, '/', '-');
      return id;
    }
  }
  return std::string(withoutDesktopSuffix(baseName(filename)));
}

}  // namespace quillfen::platform::linux_desktop
