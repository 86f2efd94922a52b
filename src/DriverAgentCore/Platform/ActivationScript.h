// The one statement the macOS layer hands to the system script runner for a forced activation
// (Workspace::forceActivate), made here and read back here (by the simulated desktop's script
// runner). No OS calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform {

// The script runner's path. Linux has no such program; its workspace activates through the
// window manager instead.
inline constexpr std::string_view kScriptRunnerPath = "/usr/bin/osascript";

// `tell application id "<literal>" to activate`. The identifier appears only inside the string
// literal, with every backslash and double quote escaped, so no identifier can change what the
// statement does.
std::string activationStatement(std::string_view bundleId);

// The script runner's arguments for the statement: {"-e", statement}.
std::vector<std::string> activationArguments(std::string_view bundleId);

// The identifier of exactly the statement above given as the two arguments {"-e", statement}.
// The literal's only escapes are a backslash before a backslash or a double quote. nullopt for
// any other arguments.
std::optional<std::string> parseActivationArguments(const std::vector<std::string>& arguments);

}  // namespace quillfen::platform
