// Whether the operating system has granted the agent the grants it needs. Pure queries: none
// of them prompts, except requestScreenRecording. An OS that cannot answer counts as refusing.
#pragma once

namespace quillfen::platform {
class Permissions;
}

namespace quillfen::Permissions {

// Trusted for the Accessibility API and allowed to post input events: the agent reads and
// drives applications through both, and the self-check has one answer for them. Posting is
// asked only of a trusted process.
bool accessibilityTrusted(platform::Permissions& permissions);
bool screenRecordingGranted(platform::Permissions& permissions);
bool requestScreenRecording(platform::Permissions& permissions);

}  // namespace quillfen::Permissions
