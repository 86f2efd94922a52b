#include "workspace/ProcFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <sstream>

namespace quillfen::platform::linux_desktop {
namespace {

// /proc itself, opened once: a scan names each process's files from it ("PID/exe"), which
// spares the walk through "/" and "proc" on every one of them. -1 when it cannot be opened,
// and then the absolute names are used.
int procDirectory() {
  static const int fd = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// "PID/entry" under /proc, or "/proc/PID/entry" without its directory; no allocation.
struct ProcName {
  ProcName(std::int32_t pid, std::string_view entry) {
    char* at = text;
    if (procDirectory() < 0) {
      constexpr std::string_view kProc = "/proc/";
      at = std::copy(kProc.begin(), kProc.end(), at);
    }
    at = std::to_chars(at, text + sizeof text, pid).ptr;
    *at++ = '/';
    at = std::copy(entry.begin(), entry.end(), at);
    *at = '\0';
  }
  char text[64];
};

std::optional<std::string> readLink(const ProcName& name, int* error = nullptr) {
  char target[4096];
  const auto length = ::readlinkat(procDirectory(), name.text, target, sizeof target);
  if (length < 0 && error != nullptr) {
    *error = errno;
  }
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
    return std::nullopt;
  }
  return std::string(target, static_cast<std::size_t>(length));
}

// Plain reads: a scan reads a file or two of every process, and setting up a stream for each
// cost a quarter of the scan.
std::string readSmallFile(const ProcName& name) {
  std::string content;
  const int fd = ::openat(procDirectory(), name.text, O_RDONLY | O_CLOEXEC);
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
  bool withoutMemory = false;
  return processExecutable(pid, withoutMemory);
}

std::optional<std::string> processExecutable(std::int32_t pid, bool& withoutMemory) {
  int error = 0;
  auto exe = readLink(ProcName(pid, "exe"), &error);
  // The link of a process without memory answers ENOENT; one of another user's, EACCES.
  withoutMemory = !exe && error == ENOENT;
  // A replaced or removed executable is no longer the entry's file.
  if (exe && exe->ends_with(" (deleted)")) {
    return std::nullopt;
  }
  return exe;
}

std::optional<std::uint64_t> processStartTime(std::int32_t pid) {
  const std::string stat = readSmallFile(ProcName(pid, "stat"));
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

std::optional<std::int32_t> processParentId(std::int32_t pid) {
  const std::string stat = readSmallFile(ProcName(pid, "stat"));
  const auto close = stat.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  std::int32_t parent = 0;
  if (!(fields >> state >> parent)) {
    return std::nullopt;
  }
  return parent;
}

bool inOwnPidNamespace(std::int32_t pid) {
  struct stat own {};
  struct stat theirs {};
  if (::stat("/proc/self/ns/pid", &own) != 0) {
    return true;  // no namespaces to tell apart
  }
  return ::fstatat(procDirectory(), ProcName(pid, "ns/pid").text, &theirs, 0) == 0 &&
         theirs.st_dev == own.st_dev && theirs.st_ino == own.st_ino;
}

bool processRuns(std::int32_t pid) {
  return pid > 0 && statSaysRuns(readSmallFile(ProcName(pid, "stat")));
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
  const std::string environment = readSmallFile(ProcName(pid, "environ"));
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
  result.launchedPid = launchedPid ? parsePid(*launchedPid) : std::nullopt;
  if (!result.launchedPid) {
    result.launchedDesktopFile.reset();
  }
  return result;
}

}  // namespace quillfen::platform::linux_desktop
