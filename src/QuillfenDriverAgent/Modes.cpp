#include "Modes.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "AXCGDriver/Permissions.h"
#include "Contract.h"
#include "JsonWriter.h"
#include "Manifest.h"
#include "Platform/Platform.h"
#include "RunMode.h"
#include "StandardStreams.h"

#if defined(QF_HAS_MCP_MODE)
#include "McpServer.h"
#endif

extern "C" __attribute__((visibility("default"))) int quillfenAgentMode(const char* mode) {
  const std::string_view name(mode);
  if (name == "self-check") {
    auto& permissions = quillfen::platform::hostPlatform().permissions;
    const bool accessibility = quillfen::Permissions::accessibilityTrusted(permissions);
    const bool screenRecording = quillfen::Permissions::screenRecordingGranted(permissions);
    quillfen::emit(quillfen::SelfCheck{std::string(quillfen::kDriverBrokerProtocol), accessibility,
                                       screenRecording, accessibility});
    // The document says what is refused; standard error says why, for whoever reads it.
    if (!accessibility || !screenRecording) {
      for (const auto& reason : permissions.missingReasons()) {
        quillfen::writeStandardError("self-check: " + reason + "\n");
      }
    }
    return 0;
  }
  if (name == "register") {
    quillfen::emit(quillfen::DriverInstanceManifest::makeDefault(
        std::string(quillfen::kAgentBundleIdentifier)));
    return 0;
  }
  return quillfen::runMode(STDIN_FILENO, quillfen::platform::hostPlatform());
}

extern "C" __attribute__((visibility("default"))) int quillfenAgentMcp(const char* sessionPath) {
#if defined(QF_HAS_MCP_MODE)
  return quillfen::mcp::serve(sessionPath);
#else
  (void)sessionPath;
  quillfen::writeStandardError("the mcp mode is not built on this platform\n");
  return 64;
#endif
}
