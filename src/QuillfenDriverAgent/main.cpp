// The agent's entry point: selects the mode from the first argument and answers it. The only
// place that picks the host platform; everything below is handed it.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "AXCGDriver/Permissions.h"
#include "Contract.h"
#include "Json.h"
#include "Manifest.h"
#include "Platform/Platform.h"
#include "RunMode.h"

namespace {

constexpr int kStatusUnknownMode = 64;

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

std::string readAllStandardInput() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return bytes;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A broker that stops reading must still learn the status, not see the agent killed.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string mode = argc < 2 ? std::string("run") : withoutDoubleHyphens(argv[1]);

  if (mode == "version") {
    quillfen::writeStandardOutput(std::string(quillfen::kDriverBrokerProtocol) + "\n");
    return 0;
  }
  if (mode == "self-check") {
    auto& permissions = quillfen::platform::hostPlatform().permissions;
    const bool accessibility = quillfen::Permissions::accessibilityTrusted(permissions);
    const bool screenRecording = quillfen::Permissions::screenRecordingGranted(permissions);
    quillfen::emit(quillfen::SelfCheck{std::string(quillfen::kDriverBrokerProtocol), accessibility,
                                       screenRecording, accessibility});
    return 0;
  }
  if (mode == "register") {
    quillfen::emit(quillfen::DriverInstanceManifest::makeDefault(
        std::string(quillfen::kAgentBundleIdentifier)));
    return 0;
  }
  if (mode == "run") {
    return quillfen::runMode(readAllStandardInput(), quillfen::platform::hostPlatform());
  }
  quillfen::writeStandardError("unknown mode: " + mode + "\n");
  return kStatusUnknownMode;
}
