// Whether the operating system has granted the agent the grants it needs. Pure queries: none
// of them prompts, except requestScreenRecording. An OS that cannot answer counts as refusing.
#pragma once

namespace quillfen::platform {
class Permissions;
}

namespace quillfen::Permissions {

bool accessibilityTrusted(platform::Permissions& permissions);
bool screenRecordingGranted(platform::Permissions& permissions);
bool requestScreenRecording(platform::Permissions& permissions);

}  // namespace quillfen::Permissions
