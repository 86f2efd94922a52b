#include "RealApps.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillfen::desktop_test {

namespace {

// The parent of `pid` (field 4 of /proc/PID/stat), or -1.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return fields ? parent : -1;
}

}  // namespace

std::string pagePath(const std::string& name) {
  return std::string(QF_DESKTOP_PAGES_DIR) + "/" + name;
}

std::string pageAddress(const std::string& name) {
  return "file://" + pagePath(name);
}

std::vector<pid_t> descendantsOf(pid_t pid) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (process, parent)
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t process = std::stoi(name);
    parents.emplace_back(process, parentOf(process));
  }
  std::vector<pid_t> found{pid};
  for (std::size_t next = 0; next < found.size(); ++next) {
    for (const auto& [process, parent] : parents) {
      if (parent == found[next]) {
        found.push_back(process);
      }
    }
  }
  found.erase(found.begin());
  return found;
}

std::optional<Accessible> applicationOfProcessTree(pid_t pid, pid_t* owner) {
  std::vector<pid_t> candidates{pid};
  for (const pid_t descendant : descendantsOf(pid)) {
    candidates.push_back(descendant);
  }
  for (const pid_t candidate : candidates) {
    if (auto application = applicationOfProcess(candidate)) {
      if (owner != nullptr) {
        *owner = candidate;
      }
      return application;
    }
  }
  return std::nullopt;
}

RealApp startRealApp(const std::string& kind, const std::string& dir,
                     const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  std::vector<std::string> all{kind, dir};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto process = std::make_unique<ChildApp>(kStartApp, all, EnvironmentChange{}, true);
  std::optional<RealApp> shown;
  waitUntil(
      [&] {
        pid_t owner = -1;
        std::optional<Accessible> application = applicationOfProcessTree(process->pid(), &owner);
        if (!application) {
          return false;
        }
        for (Accessible& child : application->children()) {
          if (child.isShowing() && child.extents()) {
            shown = RealApp{nullptr, owner, *application, child};
            return true;
          }
        }
        return false;
      },
      limit);
  if (!shown) {
    throw std::runtime_error("start-app " + kind + " showed no window over AT-SPI");
  }
  shown->process = std::move(process);
  return std::move(*shown);
}

std::string writeRealAppEntry(const std::string& kind, const std::string& dir,
                              const std::string& dataHome, const std::string& id,
                              const std::vector<std::string>& arguments) {
  std::string exec = std::string(kStartApp) + " " + kind + " " + dir;
  for (const auto& argument : arguments) {
    exec += " " + argument;
  }
  const std::filesystem::path directory = std::filesystem::path(dataHome) / "applications";
  std::filesystem::create_directories(directory);
  const std::string path = (directory / (id + ".desktop")).string();
  writeFile(path, "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec +
                      "\nPath=" + dir + "\n");
  return path;
}

void endRealApps() {
  for (const char* executable :
       {kFirefox, kFirefoxCrashHelper, kSofficeBin, kOosplash, kTextEditor}) {
    endDesktopProcessesOf(executable);
  }
}

}  // namespace quillfen::desktop_test
