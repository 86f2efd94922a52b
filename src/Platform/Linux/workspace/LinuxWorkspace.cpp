#include "workspace/LinuxWorkspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "Ownership.h"
#include "atspi/AccessibilityBus.h"
#include "posix/Bounded.h"
#include "posix/LinuxTasks.h"
#include "rules/ApplicationMatching.h"
#include "workspace/DesktopEntries.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop {

namespace {

using SteadyClock = std::chrono::steady_clock;

// --- /proc ----------------------------------------------------------------------------------

std::string procPath(std::int32_t pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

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

// The processes named by the windows, once each: without a desktop entry only a window can
// make a process an instance, so these are the only ones a scan of /proc could find.
std::vector<std::int32_t> windowOwners(const std::vector<ClientWindow>& windows) {
  std::vector<std::int32_t> pids;
  for (const auto& w : windows) {
    if (w.pid && *w.pid > 0 && std::ranges::find(pids, *w.pid) == pids.end()) {
      pids.push_back(*w.pid);
    }
  }
  return pids;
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

std::optional<std::string> processExecutable(std::int32_t pid) {
  auto exe = readLink(procPath(pid, "exe"));
  // A replaced or removed executable is no longer the entry's file.
  if (exe && exe->ends_with(" (deleted)")) {
    return std::nullopt;
  }
  return exe;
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

// Start time in clock ticks after boot (field 22 of /proc/PID/stat); orders processes by age
// and tells a reused process id from the process once launched with it.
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

// A display name without its screen number: ":1.0" and ":1" are the same display.
std::string displayWithoutScreen(std::string_view display) {
  const auto colon = display.rfind(':');
  const auto dot = display.find('.', colon == std::string_view::npos ? 0 : colon);
  return std::string(colon != std::string_view::npos ? display.substr(0, dot) : display);
}

// What a process's environment says about how it was started.
struct Environment {
  std::optional<std::string> launchedDesktopFile;
  std::optional<std::string> display;
};

Environment processEnvironment(std::int32_t pid) {
  const std::string environment = readSmallFile(procPath(pid, "environ"));
  Environment result;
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

// --- child processes ------------------------------------------------------------------------

std::string describeExit(int status) {
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

void startOwnSession(gpointer) {
  ::setsid();
}

// What starting a desktop entry gave: the process GIO started (when it said), or an error.
struct Started {
  std::optional<pid_t> pid;
  std::optional<std::string> error;
};

// Starts the desktop entry at `location` through GIO, without a shell, in a session of its own,
// with the desktop's display and buses and its standard streams on /dev/null.
Started startDesktopEntry(const std::string& location) {
  const GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(location.c_str()));
  const GObjectRef<GAppLaunchContext> context(g_app_launch_context_new());
  if (!info || !context) {
    return {std::nullopt, "cannot load the desktop entry " + location};
  }
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name)) {
      g_app_launch_context_setenv(context.get(), name, value);
    }
  }
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    return {std::nullopt, "cannot open /dev/null"};
  }
  Started started;
  GError* error = nullptr;
  const auto launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info.get(), nullptr, context.get(),
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), startOwnSession,
      nullptr,
      [](GDesktopAppInfo*, GPid pid, gpointer data) {
        *static_cast<std::optional<pid_t>*>(data) = pid;
      },
      &started.pid, devNull, devNull, devNull, &error);
  ::close(devNull);
  if (!launched) {
    started.error = error != nullptr ? error->message : "the launch failed";
    g_clear_error(&error);
  }
  return started;
}

}  // namespace

// --- shared state ---------------------------------------------------------------------------

struct LinuxWorkspace::State {
  struct Launch {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    std::string filename;
  };
  // Shared with launch watchers, which may outlive a call.
  struct Shared {
    std::mutex mutex;
    std::vector<Launch> launches;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::unique_ptr<X11Windows> focusConnection;

  static std::vector<Launch> launches(Shared& s) {
    std::lock_guard lock(s.mutex);
    return s.launches;
  }

  static ProcessFacts factsOf(std::int32_t pid, const std::vector<ClientWindow>& windows,
                              const std::vector<Launch>& launches, const Environment& environment) {
    ProcessFacts facts = cheapFactsOf(pid, windows, launches, true);
    facts.launchedDesktopFile = environment.launchedDesktopFile;
    return facts;
  }

  // The facts that need no read of the process's environment; its executable only when
  // `withExecutable` (matching an entry's executable needs it, nothing else does).
  static ProcessFacts cheapFactsOf(std::int32_t pid, const std::vector<ClientWindow>& windows,
                                   const std::vector<Launch>& launches, bool withExecutable) {
    ProcessFacts facts;
    facts.pid = pid;
    if (withExecutable) {
      facts.executable = processExecutable(pid);
    }
    for (const auto& w : windows) {
      if (w.pid == pid) {
        facts.windows.push_back(w.facts);
      }
    }
    if (!launches.empty()) {
      const auto started = processStartTime(pid);
      for (const auto& l : launches) {
        if (l.pid == pid && started == l.startTime) {
          facts.launchedHere.push_back(l.filename);
        }
      }
    }
    return facts;
  }

  // Running instances of `id`, whose desktop entry is `entry` (null when none), oldest first.
  // A scan reads every process, so each fact is read only when it can still change the answer:
  // the executable only when the entry names one, the environment (the costliest read) only
  // for a process that nothing cheaper made an instance, or to tell its display. Without an
  // entry only a window makes an instance, so only the windows' owners are read.
  static std::vector<std::int32_t> instances(Shared& s, std::string_view id,
                                             const DesktopEntry* entry,
                                             const std::vector<ClientWindow>& windows) {
    const auto launched = launches(s);
    struct Found {
      std::uint64_t startTime;
      std::int32_t pid;
    };
    std::vector<Found> found;
    const char* ownDisplay = std::getenv("DISPLAY");
    if (ownDisplay == nullptr || *ownDisplay == '\0') {
      return {};
    }
    const auto display = displayWithoutScreen(ownDisplay);
    const bool byExecutable = entry != nullptr && entry->executable.has_value();
    for (const auto pid : entry != nullptr ? allProcessIds() : windowOwners(windows)) {
      ProcessFacts facts = cheapFactsOf(pid, windows, launched, byExecutable);
      std::optional<Environment> environment;
      bool instance = isInstance(facts, id, entry);
      // Without an entry only windows make an instance; with one, a launch through GIO (named
      // in the environment) still may. Matching only gains from more facts.
      if (!instance && entry != nullptr) {
        environment = processEnvironment(pid);
        facts.launchedDesktopFile = environment->launchedDesktopFile;
        instance = facts.launchedDesktopFile.has_value() && isInstance(facts, id, entry);
      }
      if (!instance) {
        continue;
      }
      // Instances on other displays (another desktop of the same user) are not this desktop's.
      if (facts.windows.empty() && facts.launchedHere.empty()) {
        if (!environment) {
          environment = processEnvironment(pid);
        }
        if (environment->display != display) {
          continue;
        }
      }
      if (const auto started = processStartTime(pid)) {
        found.push_back({*started, pid});
      }
    }
    std::ranges::sort(found, [](const Found& a, const Found& b) {
      return a.startTime != b.startTime ? a.startTime < b.startTime : a.pid < b.pid;
    });
    std::vector<std::int32_t> pids;
    for (const auto& f : found) {
      pids.push_back(f.pid);
    }
    return pids;
  }

  // Waits until the launch shows a window (a following focus can then find it), or the process
  // ends first, for at most kLaunchWindowWatch; then completes. A single-instance application
  // hands over to its running instance and ends with status 0: then any instance's window will
  // do.
  // `launched` is the started process when GIO told it; it is reaped here.
  static void watchLaunch(const std::shared_ptr<Shared>& shared, const DesktopEntry& entry,
                          std::optional<pid_t> launched, bool activates,
                          const OpenCompletion& completion) {
    const auto deadline = SteadyClock::now() + kLaunchWindowWatch;
    std::optional<int> exitStatus;
    for (;;) {
      if (launched && !exitStatus) {
        int status = 0;
        if (::waitpid(*launched, &status, WNOHANG) == *launched) {
          exitStatus = status;
          if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            completion(describeExit(status));
            return;
          }
        }
      }
      X11Windows x;
      const auto windows = x.clientWindows();
      // The launched process's own window while it runs; once it has ended (or when GIO did not
      // say which process it started), any instance's.
      const auto shown = launched && !exitStatus ? windowOf(*launched, windows)
                                                 : instanceWindow(*shared, entry, windows);
      if (shown) {
        if (activates) {
          x.requestActivation(*shown, ActivationSource::application);
        }
        completion(std::nullopt);
        break;
      }
      if (SteadyClock::now() >= deadline) {
        // Started but windowless so far: the launch itself worked.
        completion(exitStatus ? std::optional(describeExit(*exitStatus)) : std::nullopt);
        break;
      }
      std::this_thread::sleep_for(kLaunchWatchInterval);
    }
    if (launched && !exitStatus) {
      reap(*launched);
    }
  }

  // The facts of every process of this desktop (with a window on it, launched here, or on its
  // display).
  static std::vector<ProcessFacts> desktopProcesses(Shared& s,
                                                    const std::vector<ClientWindow>& windows) {
    const auto launched = launches(s);
    const char* ownDisplay = std::getenv("DISPLAY");
    if (ownDisplay == nullptr || *ownDisplay == '\0') {
      return {};
    }
    const auto display = displayWithoutScreen(ownDisplay);
    std::vector<ProcessFacts> processes;
    for (const auto pid : allProcessIds()) {
      const auto environment = processEnvironment(pid);
      auto facts = factsOf(pid, windows, launched, environment);
      if (facts.windows.empty() && facts.launchedHere.empty() && environment.display != display) {
        continue;
      }
      processes.push_back(std::move(facts));
    }
    return processes;
  }

  // Every installed entry, and the entries the processes were launched from wherever they lie.
  static std::vector<DesktopEntry> entriesFor(std::span<const ProcessFacts> processes) {
    auto entries = installedDesktopEntries();
    for (const auto& facts : processes) {
      std::vector<std::string> files = facts.launchedHere;
      if (facts.launchedDesktopFile) {
        files.push_back(*facts.launchedDesktopFile);
      }
      for (const auto& file : files) {
        if (std::ranges::none_of(entries,
                                 [&](const DesktopEntry& e) { return e.filename == file; })) {
          if (auto entry = loadDesktopEntry(file)) {
            entries.push_back(std::move(*entry));
          }
        }
      }
    }
    return entries;
  }

  // The window of the first instance of the entry that has one.
  static std::optional<std::uint32_t> instanceWindow(Shared& shared, const DesktopEntry& entry,
                                                     const std::vector<ClientWindow>& windows) {
    for (const auto pid : instances(shared, entry.id, &entry, windows)) {
      if (const auto window = windowOf(pid, windows)) {
        return window;
      }
    }
    return std::nullopt;
  }

  // The window to activate for a process: its topmost managed window.
  static std::optional<std::uint32_t> windowOf(std::int32_t pid,
                                               const std::vector<ClientWindow>& windows) {
    for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
      if (w->pid == pid) {
        return w->facts.window;
      }
    }
    return std::nullopt;
  }
};

LinuxWorkspace::LinuxWorkspace() : state_(std::make_unique<State>()) {}
LinuxWorkspace::~LinuxWorkspace() = default;

std::optional<std::string> LinuxWorkspace::frontmostApplicationId(std::string_view preferredId) {
  X11Windows x;
  const auto active = x.activeWindow();
  if (!active) {
    return std::nullopt;
  }
  const auto windows = x.clientWindows();
  const auto owner = std::ranges::find_if(
      windows, [&](const ClientWindow& w) { return w.facts.window == *active; });
  if (owner == windows.end() || !owner->pid) {
    return std::nullopt;
  }
  const auto launches = State::launches(*state_->shared);
  const auto facts =
      State::factsOf(*owner->pid, windows, launches, processEnvironment(*owner->pid));
  // The caller's vocabulary first.
  if (!preferredId.empty()) {
    const auto entry = findDesktopEntry(preferredId);
    if (isInstance(facts, preferredId, entry ? &*entry : nullptr)) {
      return std::string(preferredId);
    }
  }
  auto entries = installedDesktopEntries();
  std::vector<std::string> launchedFiles = facts.launchedHere;
  if (facts.launchedDesktopFile) {
    launchedFiles.push_back(*facts.launchedDesktopFile);
  }
  for (const auto& file : launchedFiles) {
    if (std::ranges::none_of(entries, [&](const DesktopEntry& e) { return e.filename == file; })) {
      if (auto entry = loadDesktopEntry(file)) {
        entries.push_back(std::move(*entry));
      }
    }
  }
  return primaryApplicationId(facts, entries);
}

std::vector<RunningApplication> LinuxWorkspace::runningApplications(std::string_view bundleId) {
  if (bundleId.empty()) {
    return {};
  }
  const auto entry = findDesktopEntry(bundleId);
  X11Windows x;
  const auto windows = x.clientWindows();
  std::vector<RunningApplication> apps;
  for (const auto pid :
       State::instances(*state_->shared, bundleId, entry ? &*entry : nullptr, windows)) {
    apps.push_back({pid, "/proc/" + std::to_string(pid)});
  }
  return apps;
}

void LinuxWorkspace::activate(const RunningApplication& app) {
  X11Windows x;
  if (const auto window = State::windowOf(app.processId, x.clientWindows())) {
    x.requestActivation(*window, ActivationSource::application);
  }
}

std::optional<std::string> LinuxWorkspace::bundleLocation(std::string_view bundleId) {
  if (auto entry = findDesktopEntry(bundleId)) {
    return entry->filename;
  }
  return std::nullopt;
}

void LinuxWorkspace::openApplication(const std::string& location, bool activates,
                                     OpenCompletion completion) {
  auto entry = loadDesktopEntry(location);
  if (!entry) {
    completion("cannot load the desktop entry " + location);
    return;
  }
  // GIO would otherwise start a bus of its own to announce the launch: the same rule as for
  // the accessibility bus, so an autolaunch address counts as none here too.
  if (!sessionBusAddress()) {
    completion("no session bus to launch " + entry->id + " on");
    return;
  }
  const Started started = startDesktopEntry(location);
  if (started.error) {
    completion(*started.error);
    return;
  }
  auto shared = state_->shared;
  if (started.pid) {
    std::lock_guard lock(shared->mutex);
    shared->launches.push_back(
        {*started.pid, processStartTime(*started.pid).value_or(0), entry->filename});
  }
  // Off the caller's thread: the completion may come late or, without a watcher, never, which
  // the caller takes as a launch without news.
  try {
    std::thread([shared, entry = std::move(*entry), launched = started.pid, activates,
                 completion = std::move(completion)] {
      State::watchLaunch(shared, entry, launched, activates, completion);
    }).detach();
  } catch (const std::system_error&) {
  }
}

std::optional<std::string> LinuxWorkspace::bundleExecutable(const std::string& bundleLocation) {
  constexpr std::string_view kProc = "/proc/";
  if (bundleLocation.starts_with(kProc)) {
    if (const auto pid = parsePid(std::string_view(bundleLocation).substr(kProc.size()))) {
      return processExecutable(*pid);
    }
    return std::nullopt;
  }
  return desktopEntryExecutable(bundleLocation);
}

std::optional<std::int32_t> LinuxWorkspace::focusedProcessId() {
  // One connection kept for the check made before every event; made again once it fails.
  if (!state_->focusConnection || !state_->focusConnection->usable()) {
    state_->focusConnection = std::make_unique<X11Windows>();
  }
  return state_->focusConnection->focusedWindowPid();
}

std::vector<WindowInfo> LinuxWorkspace::windowsOnScreen() {
  X11Windows x;
  const auto windows = x.screenWindows();
  std::vector<WindowInfo> topmostFirst;
  topmostFirst.reserve(windows.size());
  for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
    topmostFirst.push_back({w->window, w->pid.value_or(0), static_cast<double>(w->x),
                            static_cast<double>(w->y), static_cast<double>(w->width),
                            static_cast<double>(w->height)});
  }
  return topmostFirst;
}

std::optional<AXPointValue> LinuxWorkspace::pointerLocation() {
  X11Windows x;
  if (const auto at = x.pointer()) {
    return AXPointValue{static_cast<double>(at->first), static_cast<double>(at->second)};
  }
  return std::nullopt;
}

std::vector<std::string> LinuxWorkspace::applicationIdentifiers(std::string_view bundleId) {
  if (bundleId.empty()) {
    return {};
  }
  X11Windows x;
  const auto processes = State::desktopProcesses(*state_->shared, x.clientWindows());
  const auto entries = State::entriesFor(processes);
  return linux_desktop::applicationIdentifiers(bundleId, entries, processes);
}

std::vector<std::string> LinuxWorkspace::processApplicationNames(std::int32_t processId) {
  X11Windows x;
  const auto processes = State::desktopProcesses(*state_->shared, x.clientWindows());
  const auto own = std::ranges::find(processes, processId, &ProcessFacts::pid);
  if (own == processes.end()) {
    return {};
  }
  const auto entries = State::entriesFor(processes);
  const auto primary = primaryApplicationId(*own, entries);
  std::vector<std::string> names;
  if (primary) {
    names = linux_desktop::applicationIdentifiers(*primary, entries, processes);
  }
  for (const auto& w : own->windows) {
    for (const auto& name : {w.applicationId, w.wmClass, w.wmInstance}) {
      if (name && !name->empty() && std::ranges::find(names, *name) == names.end()) {
        names.push_back(*name);
      }
    }
  }
  return names;
}

void LinuxWorkspace::forceActivate(std::string_view bundleId) {
  const auto entry = findDesktopEntry(bundleId);
  X11Windows x;
  const auto windows = x.clientWindows();
  for (const auto pid :
       State::instances(*state_->shared, bundleId, entry ? &*entry : nullptr, windows)) {
    if (const auto window = State::windowOf(pid, windows)) {
      x.requestActivation(*window, ActivationSource::pager);
      x.raiseAndFocus(*window);
      return;
    }
  }
}

}  // namespace quillfen::platform::linux_desktop
