#include "workspace/ProcFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <sstream>

namespace quillfen::platform::linux_desktop {
namespace {

std::string procPath(std::int32_t pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

std::optional<std::string> readLink(const std::string& path) {
  std::string target(4096, '\0');
  const auto length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
    return std::nullopt;
  }
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Plain reads: a scan reads a file or two of every process, and setting up a stream for each
// cost a quarter of the scan.
std::string readSmallFile(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return content;
  }
  constexpr std::size_t kChunk = 4096;
  std::size_t used = 0;
  for (;;) {
    content.resize(used + kChunk);
    const auto n = ::read(fd, content.data() + used, kChunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(used);
  return content;
}

}  // namespace

std::optional<std::int32_t> parsePid(std::string_view text) {
  std::int32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

std::vector<std::int32_t> allProcessIds() {
  std::vector<std::int32_t> pids;
  struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> dir(::opendir("/proc"));
  if (!dir) {
    return pids;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    if (const auto pid = parsePid(entry->d_name)) {
      pids.push_back(*pid);
    }
  }
  return pids;
}

std::optional<std::string> processExecutable(std::int32_t pid) {
  auto exe = readLink(procPath(pid, "exe"));
  // A replaced or removed executable is no longer the entry's file.
  if (exe && exe->ends_with(" (deleted)")) {
    return std::nullopt;
  }
  return exe;
}

std::optional<std::uint64_t> processStartTime(std::int32_t pid) {
  const std::string stat = readSmallFile(procPath(pid, "stat"));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) {
      return std::nullopt;
    }
    if (i == 3 && field == "Z") {
      return std::nullopt;  // a zombie is no running instance
    }
  }
  std::uint64_t ticks = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc()) {
    return std::nullopt;
  }
  return ticks;
}

bool processRuns(std::int32_t pid) {
  return pid > 0 && statSaysRuns(readSmallFile(procPath(pid, "stat")));
}

bool statSaysRuns(std::string_view stat) {
  // The command's name, in parentheses, may hold spaces and parentheses of its own.
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 3 > stat.size() || stat[close + 1] != ' ') {
    return false;
  }
  const char state = stat[close + 2];
  constexpr std::string_view kRuns = "RSDIWKP";
  return kRuns.find(state) != std::string_view::npos &&
         (close + 3 == stat.size() || stat[close + 3] == ' ');
}

std::string displayWithoutScreen(std::string_view display) {
  const auto colon = display.rfind(':');
  const auto dot = display.find('.', colon == std::string_view::npos ? 0 : colon);
  return std::string(colon != std::string_view::npos ? display.substr(0, dot) : display);
}

ProcessEnvironment processEnvironment(std::int32_t pid) {
  const std::string environment = readSmallFile(procPath(pid, "environ"));
  ProcessEnvironment result;
  std::optional<std::string> launchedPid;
  std::size_t start = 0;
  while (start < environment.size()) {
    auto end = environment.find('\0', start);
    if (end == std::string::npos) {
      end = environment.size();
    }
    const std::string_view variable(environment.data() + start, end - start);
    constexpr std::string_view kFile = "GIO_LAUNCHED_DESKTOP_FILE=";
    constexpr std::string_view kPid = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
    constexpr std::string_view kDisplay = "DISPLAY=";
    if (variable.starts_with(kFile)) {
      result.launchedDesktopFile = std::string(variable.substr(kFile.size()));
    } else if (variable.starts_with(kPid)) {
      launchedPid = std::string(variable.substr(kPid.size()));
    } else if (variable.starts_with(kDisplay)) {
      result.display = displayWithoutScreen(variable.substr(kDisplay.size()));
    }
    start = end + 1;
  }
  // Children inherit the variable; only the process GIO started is that launch.
  if (!launchedPid || parsePid(*launchedPid) != pid) {
    result.launchedDesktopFile.reset();
  }
  return result;
}

}  // namespace quillfen::platform::linux_desktop
