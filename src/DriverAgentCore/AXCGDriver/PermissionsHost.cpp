// The permission probes asked of the host platform. Kept apart from Permissions.cpp so that
// programs probing another platform (the simulated desktop) link without a platform layer.

#include "AXCGDriver/Permissions.h"
#include "Platform/Platform.h"

namespace quillfen::Permissions {

bool accessibilityTrusted() {
  return accessibilityTrusted(platform::hostPlatform());
}

bool screenRecordingGranted() {
  return screenRecordingGranted(platform::hostPlatform());
}

bool requestScreenRecording() {
  return requestScreenRecording(platform::hostPlatform());
}

}  // namespace quillfen::Permissions
