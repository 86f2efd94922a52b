// The permission probes asked of a given platform.

#include "AXCGDriver/Permissions.h"

#include "Platform/Platform.h"

namespace quillfen::Permissions {

bool accessibilityTrusted(platform::Platform& platform) {
  return platform.accessibilityTrusted();
}

bool screenRecordingGranted(platform::Platform& platform) {
  return platform.screenRecordingGranted();
}

bool requestScreenRecording(platform::Platform& platform) {
  return platform.requestScreenRecording();
}

}  // namespace quillfen::Permissions
