#include "workspace/LinuxWorkspace.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "atspi/AccessibilityBus.h"
#include "posix/LinuxEnvironment.h"
#include "rules/ApplicationMatching.h"
#include "rules/ProcessTree.h"
#include "workspace/DesktopEntries.h"
#include "workspace/DesktopLaunch.h"
#include "workspace/ProcFacts.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop {

// The launches this agent made, shared with their watchers, which may outlive a call.
struct LinuxWorkspace::LaunchRecords {
  // A launch, known again by its process id and start time.
  struct Launch {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    std::string filename;  // the desktop entry it was launched from
  };

  void add(Launch launch) {
    std::lock_guard lock(mutex_);
    launches_.push_back(std::move(launch));
  }
  std::vector<Launch> copy() {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::vector<Launch> launches_;  // guarded by mutex_
};

namespace {

using LaunchRecords = LinuxWorkspace::LaunchRecords;
using LaunchRecord = LaunchRecords::Launch;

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

// The facts that need no read of the process's environment; its executable only when
// `withExecutable` (matching an entry's executable needs it, nothing else does).
// `withoutMemory` tells, once the executable was read, that the process has no environment.
ProcessFacts cheapFactsOf(std::int32_t pid, const std::vector<ClientWindow>& windows,
                          const std::vector<LaunchRecord>& launches, bool withExecutable,
                          bool* withoutMemory = nullptr) {
  ProcessFacts facts;
  facts.pid = pid;
  if (withExecutable) {
    bool gone = false;
    facts.executable = processExecutable(pid, gone);
    if (withoutMemory != nullptr) {
      *withoutMemory = gone;
    }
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

// The desktop file of the GIO launch the process belongs to (ProcessTree.h): its own, or one
// it inherited from the windowless launcher it runs below.
std::optional<std::string> launchOf(std::int32_t pid, const ProcessEnvironment& environment,
                                    const std::vector<ClientWindow>& windows) {
  if (!environment.launchedDesktopFile || !environment.launchedPid) {
    return std::nullopt;
  }
  const auto launcher = *environment.launchedPid;
  const bool launcherShowsWindow =
      std::ranges::any_of(windows, [&](const ClientWindow& w) { return w.pid == launcher; });
  if (!ownsInheritedLaunch(pid, launcher, launcherShowsWindow, processParentId)) {
    return std::nullopt;
  }
  return environment.launchedDesktopFile;
}

ProcessFacts factsOf(std::int32_t pid, const std::vector<ClientWindow>& windows,
                     const std::vector<LaunchRecord>& launches,
                     const ProcessEnvironment& environment) {
  ProcessFacts facts = cheapFactsOf(pid, windows, launches, true);
  facts.launchedDesktopFile = launchOf(pid, environment, windows);
  return facts;
}

// The instances of `id`, whose desktop entry is `entry` (null when none), among the processes
// `candidates`, in the order of instanceOrder (ProcessTree.h): those with a managed window
// first, then oldest first. A scan reads every candidate, so each fact is read only when it can
// still change the answer: the executable only when the entry names one, the environment (the
// costliest read) only for a process that nothing cheaper made an instance, or to tell its
// display.
std::vector<std::int32_t> instancesAmong(const std::vector<std::int32_t>& candidates,
                                         LaunchRecords& records, std::string_view id,
                                         const DesktopEntry* entry,
                                         const std::vector<ClientWindow>& windows) {
  const auto launched = records.copy();
  std::vector<InstanceCandidate> found;
  const char* ownDisplay = environment::display();
  if (ownDisplay == nullptr || *ownDisplay == '\0') {
    return {};
  }
  const auto display = displayWithoutScreen(ownDisplay);
  const bool byExecutable = entry != nullptr && entry->executable.has_value();
  for (const auto pid : candidates) {
    bool withoutMemory = false;
    ProcessFacts facts = cheapFactsOf(pid, windows, launched, byExecutable, &withoutMemory);
    std::optional<ProcessEnvironment> environment;
    bool instance = isInstance(facts, id, entry);
    // Without an entry only windows make an instance; with one, a launch through GIO (named
    // in the environment) still may. Matching only gains from more facts. Most of /proc is
    // kernel threads, which have no environment: their empty read is left out.
    if (!instance && entry != nullptr && withoutMemory) {
      continue;
    }
    if (!instance && entry != nullptr) {
      environment = processEnvironment(pid);
      facts.launchedDesktopFile = launchOf(pid, *environment, windows);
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
      found.push_back({pid, *started, !facts.windows.empty()});
    }
  }
  return instanceOrder(std::move(found));
}

// The facts of every process of this desktop (with a window on it, launched here, or on its
// display).
std::vector<ProcessFacts> desktopProcesses(LaunchRecords& records,
                                           const std::vector<ClientWindow>& windows) {
  const auto launched = records.copy();
  const char* ownDisplay = environment::display();
  if (ownDisplay == nullptr || *ownDisplay == '\0') {
    return {};
  }
  const auto display = displayWithoutScreen(ownDisplay);
  std::vector<ProcessFacts> processes;
  for (const auto pid : allProcessIds()) {
    // A process without memory (most of /proc: kernel threads) has no environment to read.
    bool withoutMemory = false;
    auto facts = cheapFactsOf(pid, windows, launched, true, &withoutMemory);
    const auto environment = withoutMemory ? ProcessEnvironment{} : processEnvironment(pid);
    facts.launchedDesktopFile = environment.launchedDesktopFile;
    if (facts.windows.empty() && facts.launchedHere.empty() &&
        (environment.display != display || !inOwnPidNamespace(pid))) {
      continue;
    }
    processes.push_back(std::move(facts));
  }
  return processes;
}

// Every installed entry, and the entries the processes were launched from wherever they lie.
std::vector<DesktopEntry> entriesFor(std::span<const ProcessFacts> processes) {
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

// Every running instance of `id`. Without an entry only a window makes an instance, so only
// the windows' owners are read; with one, all of /proc.
std::vector<std::int32_t> instances(LaunchRecords& records, std::string_view id,
                                    const DesktopEntry* entry,
                                    const std::vector<ClientWindow>& windows) {
  return instancesAmong(entry != nullptr ? allProcessIds() : windowOwners(windows), records, id,
                        entry, windows);
}

// The instances among the windows' owners. Every process with a window on this display is one
// that instances() keeps by the same rules (a window spares the display check), and
// instanceOrder puts those that show a window first: these lead instances() in the same order,
// found without reading all of /proc, and are all of its instances that have a window.
std::vector<std::int32_t> windowedInstances(LaunchRecords& records, std::string_view id,
                                            const DesktopEntry* entry,
                                            const std::vector<ClientWindow>& windows) {
  return instancesAmong(windowOwners(windows), records, id, entry, windows);
}

// The window of the first instance of the entry that has one.
std::optional<std::uint32_t> firstInstanceWindow(LaunchRecords& records, const DesktopEntry& entry,
                                                 const std::vector<ClientWindow>& windows) {
  for (const auto pid : windowedInstances(records, entry.id, &entry, windows)) {
    if (const auto window = topmostWindowOf(pid, windows)) {
      return window;
    }
  }
  return std::nullopt;
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<XcbLink> display)
    : display_(std::move(display)), launches_(std::make_shared<LaunchRecords>()) {}
LinuxWorkspace::~LinuxWorkspace() = default;

std::optional<std::string> LinuxWorkspace::frontmostApplicationId(std::string_view preferredId) {
  X11Windows x(*display_);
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
  const auto facts =
      factsOf(*owner->pid, windows, launches_->copy(), processEnvironment(*owner->pid));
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
  X11Windows x(*display_);
  const auto windows = x.clientWindows();
  std::vector<RunningApplication> apps;
  for (const auto pid : instances(*launches_, bundleId, entry ? &*entry : nullptr, windows)) {
    apps.push_back({pid, "/proc/" + std::to_string(pid)});
  }
  return apps;
}

bool LinuxWorkspace::anyRunning(std::string_view bundleId) {
  return firstRunning(bundleId).has_value();
}

std::optional<RunningApplication> LinuxWorkspace::firstRunning(std::string_view bundleId) {
  if (bundleId.empty()) {
    return std::nullopt;
  }
  const auto entry = findDesktopEntry(bundleId);
  const DesktopEntry* known = entry ? &*entry : nullptr;
  X11Windows x(*display_);
  const auto windows = x.clientWindows();
  auto first = windowedInstances(*launches_, bundleId, known, windows);
  if (first.empty() && known != nullptr) {
    first = instances(*launches_, bundleId, known, windows);
  }
  if (first.empty()) {
    return std::nullopt;
  }
  return RunningApplication{first.front(), "/proc/" + std::to_string(first.front())};
}

void LinuxWorkspace::activate(const RunningApplication& app) {
  X11Windows x(*display_);
  if (const auto window = topmostWindowOf(app.processId, x.clientWindows())) {
    x.requestActivation(*window, ActivationSource::application);
  }
}

void LinuxWorkspace::terminate(const RunningApplication& app) {
  if (app.processId > 1) {
    ::kill(app.processId, SIGTERM);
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
  const StartedEntry started = startDesktopEntry(location);
  if (started.error) {
    completion(*started.error);
    return;
  }
  if (started.pid) {
    launches_->add({*started.pid, processStartTime(*started.pid).value_or(0), entry->filename});
  }
  // A window of any instance of the entry counts once the started process has handed over.
  InstanceWindow instanceWindow =
      [records = launches_, entry = std::move(*entry)](const std::vector<ClientWindow>& windows) {
        return firstInstanceWindow(*records, entry, windows);
      };
  // Off the caller's thread: the completion may come late or, without a watcher, never, which
  // the caller takes as a launch without news.
  try {
    std::thread([display = display_, launched = started.pid, activates,
                 instanceWindow = std::move(instanceWindow), completion = std::move(completion)] {
      watchLaunch(*display, launched, activates, instanceWindow, completion);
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
  if (!focusConnection_ || !focusConnection_->usable()) {
    focusConnection_ = std::make_unique<X11Windows>(*display_);
  }
  return focusConnection_->focusedWindowPid();
}

std::vector<WindowInfo> LinuxWorkspace::windowsOnScreen() {
  X11Windows x(*display_);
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
  X11Windows x(*display_);
  if (const auto at = x.pointer()) {
    return AXPointValue{static_cast<double>(at->first), static_cast<double>(at->second)};
  }
  return std::nullopt;
}

std::vector<std::string> LinuxWorkspace::applicationIdentifiers(std::string_view bundleId) {
  if (bundleId.empty()) {
    return {};
  }
  X11Windows x(*display_);
  const auto processes = desktopProcesses(*launches_, x.clientWindows());
  const auto entries = entriesFor(processes);
  return linux_desktop::applicationIdentifiers(bundleId, entries, processes);
}

std::vector<std::string> LinuxWorkspace::processApplicationNames(std::int32_t processId) {
  X11Windows x(*display_);
  const auto processes = desktopProcesses(*launches_, x.clientWindows());
  const auto own = std::ranges::find(processes, processId, &ProcessFacts::pid);
  if (own == processes.end()) {
    return {};
  }
  const auto entries = entriesFor(processes);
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
  X11Windows x(*display_);
  const auto windows = x.clientWindows();
  for (const auto pid :
       windowedInstances(*launches_, bundleId, entry ? &*entry : nullptr, windows)) {
    if (const auto window = topmostWindowOf(pid, windows)) {
      x.requestActivation(*window, ActivationSource::pager);
      x.raiseAndFocus(*window);
      return;
    }
  }
}

}  // namespace quillfen::platform::linux_desktop
