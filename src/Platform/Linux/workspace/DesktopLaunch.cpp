#include "workspace/DesktopLaunch.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Ownership.h"
#include "posix/Bounded.h"
#include "posix/LinuxEnvironment.h"
#include "posix/LinuxTasks.h"
#include "rules/ProcessTree.h"
#include "workspace/ProcFacts.h"

namespace quillfen::platform::linux_desktop {
namespace {

std::string describeExit(int status) {
  if (WIFSIGNALED(status)) {
    return "ended by signal " + std::to_string(WTERMSIG(status));
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

// Runs in the child between fork and exec: only async-signal-safe calls. GIO has already
// changed to the entry's Path when it has one; `directory` is set only when it has none.
void startOwnSession(gpointer directory) {
  ::setsid();
  if (directory != nullptr) {
    // A desktop's launcher starts applications in the user's home, not in its own working
    // directory; one that cannot be entered leaves the inherited one.
    [[maybe_unused]] const int changed = ::chdir(static_cast<const char*>(directory));
  }
}

// Where a launched application starts when its entry names no Path: the user's home.
std::optional<std::string> startDirectory(GDesktopAppInfo* info) {
  char* path = g_desktop_app_info_get_string(info, "Path");
  const bool hasPath = path != nullptr && *path != '\0';
  g_free(path);
  const char* home = g_get_home_dir();
  if (hasPath || home == nullptr || *home == '\0') {
    return std::nullopt;
  }
  return std::string(home);
}

}  // namespace

StartedEntry startDesktopEntry(const std::string& location) {
  const GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(location.c_str()));
  const GObjectRef<GAppLaunchContext> context(g_app_launch_context_new());
  if (!info || !context) {
    return {std::nullopt, "cannot load the desktop entry " + location};
  }
  for (const auto& [name, value] : environment::launchVariables()) {
    g_app_launch_context_setenv(context.get(), name, value.c_str());
  }
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    return {std::nullopt, "cannot open /dev/null"};
  }
  const auto directory = startDirectory(info.get());
  StartedEntry started;
  GError* error = nullptr;
  const auto launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
      info.get(), nullptr, context.get(),
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), startOwnSession,
      directory ? const_cast<char*>(directory->c_str()) : nullptr,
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

std::optional<std::uint32_t> topmostWindowOf(std::int32_t pid,
                                             const std::vector<ClientWindow>& windows) {
  for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
    if (w->pid == pid) {
      return w->facts.window;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> topmostWindowBelow(std::int32_t root,
                                                const std::vector<ClientWindow>& windows) {
  for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
    if (w->pid && inProcessTree(*w->pid, root, processParentId)) {
      return w->facts.window;
    }
  }
  return std::nullopt;
}

void watchLaunch(XcbLink& display, std::optional<pid_t> launched, bool activates,
                 const InstanceWindow& instanceWindow, const OpenCompletion& completion) {
  const auto deadline = std::chrono::steady_clock::now() + kLaunchWindowWatch;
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
    X11Windows x(display);
    const auto windows = x.clientWindows();
    // While the launched process runs, a window of it or of a process below it (a launcher
    // script's program, LibreOffice's soffice.bin below oosplash); once it has ended (or when
    // GIO did not say which process it started), any instance's.
    const auto shown =
        launched && !exitStatus ? topmostWindowBelow(*launched, windows) : instanceWindow(windows);
    if (shown) {
      if (activates) {
        x.requestActivation(*shown, ActivationSource::application);
      }
      completion(std::nullopt);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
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

}  // namespace quillfen::platform::linux_desktop
