// The one statement the driver hands to the system script runner, read back on a desktop that
// has no script runner. No OS calls: the parser is tested on any host.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform::linux_desktop {

// The script runner's path; there is no such program on Linux, so the workspace answers its
// statement in-process.
inline constexpr std::string_view kScriptRunnerPath = "/usr/bin/osascript";

// The application ID of exactly `tell application id "<literal>" to activate` given as the two
// arguments {"-e", statement}. The literal is an AppleScript string literal whose only escapes
// are a backslash before a backslash or a double quote. nullopt for any other arguments.
std::optional<std::string> parseActivationScript(const std::vector<std::string>& arguments);

}  // namespace quillfen::platform::linux_desktop
