#include "Modes.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "AXCGDriver/Permissions.h"
#include "Contract.h"
#include "Json.h"
#include "Manifest.h"
#include "Platform/Platform.h"
#include "RunMode.h"

namespace {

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

extern "C" __attribute__((visibility("default"))) int quillfenAgentMode(const char* mode) {
  const std::string_view name(mode);
  if (name == "self-check") {
    auto& permissions = quillfen::platform::hostPlatform().permissions;
    const bool accessibility = quillfen::Permissions::accessibilityTrusted(permissions);
    const bool screenRecording = quillfen::Permissions::screenRecordingGranted(permissions);
    quillfen::emit(quillfen::SelfCheck{std::string(quillfen::kDriverBrokerProtocol), accessibility,
                                       screenRecording, accessibility});
    return 0;
  }
  if (name == "register") {
    quillfen::emit(quillfen::DriverInstanceManifest::makeDefault(
        std::string(quillfen::kAgentBundleIdentifier)));
    return 0;
  }
  return quillfen::runMode(readAllStandardInput(), quillfen::platform::hostPlatform());
}
