// The permission probes asked of a given platform.

#include "AXCGDriver/Permissions.h"

#include "Platform/Platform.h"

namespace quillfen::Permissions {

bool accessibilityTrusted(platform::Permissions& permissions) {
  return permissions.accessibilityTrusted() && permissions.eventPostingGranted();
}

bool screenRecordingGranted(platform::Permissions& permissions) {
  return permissions.screenRecordingGranted();
}

bool requestScreenRecording(platform::Permissions& permissions) {
  return permissions.requestScreenRecording();
}

}  // namespace quillfen::Permissions
