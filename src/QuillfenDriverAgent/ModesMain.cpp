// The modes program: executed by the entry point (main.cpp) with the mode it selected as its
// only argument; `mcp` with its session file after it.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Modes.h"
#include "StandardStreams.h"

namespace {

constexpr int kStatusUnknownMode = 64;

// Whether the program is built to check its memory at exit (LeakSanitizer runs from exit).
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

}  // namespace

int main(int argc, char** argv) {
  // Kept through the exec already; again for a direct start.
  std::signal(SIGPIPE, SIG_IGN);
  const bool mcp = (argc == 2 || argc == 3) && std::string_view(argv[1]) == "mcp";
  const std::string_view mode = argc == 2 || mcp ? argv[1] : "";
  if (mode != "self-check" && mode != "register" && mode != "run" && !mcp) {
    quillfen::writeStandardError("unknown mode: " + std::string(mode) + "\n");
    return kStatusUnknownMode;
  }
  const int status =
      mcp ? quillfenAgentMcp(argc == 3 ? argv[2] : nullptr) : quillfenAgentMode(argv[1]);
  if (kChecksLeaksAtExit) {
    return status;
  }
  // The answer is written. What is left is only the work registered with at_quick_exit (giving
  // back what was borrowed from the X server): the libraries' destructors and exit handlers
  // (OpenSSL's, GLib's, ICU's) only free memory that the kernel frees anyway, and detached
  // helper threads may still be running while they would.
  std::fflush(nullptr);
  std::quick_exit(status);
}
