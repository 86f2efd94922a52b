// The agent's entry point: selects the mode from the first argument and answers it. `version`
// and an unknown mode are answered here; the other modes are in the modes module (Modes.h),
// loaded only for them, which is the only place that picks the host platform.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Contract.h"
#include "Modes.h"

#if QF_MODES_IN_MODULE
#include <dlfcn.h>
#include <limits.h>
#endif

namespace {

constexpr int kStatusUnknownMode = 64;
constexpr int kStatusNoModule = 70;

// Every "--" in the word goes, wherever it stands: "--run", "run--" and "r--un" all say run.
std::string withoutDoubleHyphens(std::string_view word) {
  std::string mode;
  mode.reserve(word.size());
  for (std::size_t i = 0; i < word.size();) {
    if (word.compare(i, 2, "--") == 0) {
      i += 2;
    } else {
      mode += word[i++];
    }
  }
  return mode;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Whether the process is built to check its memory at exit (LeakSanitizer runs from exit).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChecksLeaksAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kChecksLeaksAtExit = true;
#else
constexpr bool kChecksLeaksAtExit = false;
#endif
#else
constexpr bool kChecksLeaksAtExit = false;
#endif

// Ends the process once its answer is written. Nothing after that is anyone's business but
// the work registered with at_quick_exit (giving back what was borrowed from the X server):
// the libraries' destructors and exit handlers (OpenSSL's, ICU's, the loader's finalisers
// of some forty libraries) only free memory the kernel frees anyway, and detached helper
// threads may still be running while they would.
[[noreturn]] void endProcess(int status) {
  std::fflush(nullptr);
  std::quick_exit(status);
}

#if QF_MODES_IN_MODULE
// The module beside the executable (the build tree), else where an installation puts it
// (QF_INSTALLED_MODULE_DIR, relative to the executable's directory).
QuillfenAgentModeFunction loadModes() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string directory = ".";
  if (length > 0) {
    directory.assign(self, static_cast<std::size_t>(length));
    directory.erase(directory.rfind('/'));
  }
  std::string reasons;
  for (const std::string& path :
       {directory + "/" QF_MODES_MODULE_NAME,
        directory + "/" QF_INSTALLED_MODULE_DIR "/" QF_MODES_MODULE_NAME}) {
    if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      if (void* entry = ::dlsym(module, QF_MODES_ENTRY_NAME)) {
        return reinterpret_cast<QuillfenAgentModeFunction>(entry);
      }
    }
    const char* reason = ::dlerror();
    reasons += "\n  " + (reason != nullptr ? std::string(reason) : path);
  }
  writeAll(STDERR_FILENO, "cannot load the agent's modes:" + reasons + "\n");
  return nullptr;
}
#else
QuillfenAgentModeFunction loadModes() {
  return &quillfenAgentMode;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A broker that stops reading must still learn the status, not see the agent killed.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string mode = argc < 2 ? std::string("run") : withoutDoubleHyphens(argv[1]);

  if (mode == "version") {
    writeAll(STDOUT_FILENO, std::string(quillfen::kDriverBrokerProtocol) + "\n");
    return 0;
  }
  if (mode == "self-check" || mode == "register" || mode == "run") {
    const QuillfenAgentModeFunction answer = loadModes();
    if (answer == nullptr) {
      return kStatusNoModule;
    }
    const int status = answer(mode.c_str());
    if (kChecksLeaksAtExit) {
      return status;
    }
    endProcess(status);
  }
  // One write, so that the line is never interleaved with another writer's.
  writeAll(STDERR_FILENO, "unknown mode: " + mode + "\n");
  return kStatusUnknownMode;
}
