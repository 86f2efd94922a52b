// The agent's entry point: selects the mode from the first argument and answers it. `version`
// and an unknown mode are answered here; the other modes are in the modes program (Modes.h),
// executed only for them, which is the only place that picks the host platform. Only `mcp`
// reads a second argument, its session file; every other mode reads the first alone.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "Contract.h"
#include "Modes.h"
#include "StandardStreams.h"

#if QF_MODES_IN_PROGRAM
#include <limits.h>
#endif

namespace {

constexpr int kStatusUnknownMode = 64;
[[maybe_unused]] constexpr int kStatusNoModes = 70;  // unused where the modes are built in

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

#if QF_MODES_IN_PROGRAM
// Executes the modes program beside the executable (the build tree), else where an installation
// puts it (QF_INSTALLED_MODES_DIR, relative to the executable's directory), with the mode as
// its argument (and `session`, when given, after it). Returns only when neither can be executed.
int answerInModesProgram(const std::string& mode, const char* session = nullptr) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string directory = ".";
  if (length > 0) {
    directory.assign(self, static_cast<std::size_t>(length));
    directory.erase(directory.rfind('/'));
  }
  std::string reasons;
  for (const std::string& path :
       {directory + "/" QF_MODES_PROGRAM_NAME,
        directory + "/" QF_INSTALLED_MODES_DIR "/" QF_MODES_PROGRAM_NAME}) {
    char* const arguments[] = {const_cast<char*>(path.c_str()), const_cast<char*>(mode.c_str()),
                               const_cast<char*>(session), nullptr};
    ::execv(path.c_str(), arguments);
    reasons += "\n  " + path + ": " + std::strerror(errno);
  }
  quillfen::writeStandardError("cannot load the agent's modes:" + reasons + "\n");
  return kStatusNoModes;
}
#else
int answerInModesProgram(const std::string& mode, const char* session = nullptr) {
  return mode == "mcp" ? quillfenAgentMcp(session) : quillfenAgentMode(mode.c_str());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // A broker that stops reading must still learn the status, not see the agent killed.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string mode = argc < 2 ? std::string("run") : withoutDoubleHyphens(argv[1]);

  if (mode == "version") {
    quillfen::writeStandardOutput(std::string(quillfen::kDriverBrokerProtocol) + "\n");
    return 0;
  }
  if (mode == "self-check" || mode == "register" || mode == "run") {
    return answerInModesProgram(mode);
  }
  if (mode == "mcp") {
    return answerInModesProgram(mode, argc > 2 ? argv[2] : nullptr);
  }
  quillfen::writeStandardError("unknown mode: " + mode + "\n");
  return kStatusUnknownMode;
}
