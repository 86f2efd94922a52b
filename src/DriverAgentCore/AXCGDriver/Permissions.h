// Whether the operating system has granted the agent the grants it needs. Pure queries: none
// of them prompts, except requestScreenRecording. An OS that cannot answer counts as refusing.
#pragma once

namespace quillfen::platform {
class Platform;
}

namespace quillfen::Permissions {

bool accessibilityTrusted();
bool screenRecordingGranted();
bool requestScreenRecording();

// The same probes against a given platform (tests use the simulated desktop).
bool accessibilityTrusted(platform::Platform& platform);
bool screenRecordingGranted(platform::Platform& platform);
bool requestScreenRecording(platform::Platform& platform);

}  // namespace quillfen::Permissions
