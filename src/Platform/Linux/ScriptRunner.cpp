#include "ScriptRunner.h"

namespace quillfen::platform::linux_desktop {

namespace {

constexpr std::string_view kPrefix = "tell application id \"";
constexpr std::string_view kSuffix = " to activate";

}  // namespace

std::optional<std::string> parseActivationScript(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || arguments[0] != "-e") {
    return std::nullopt;
  }
  std::string_view statement = arguments[1];
  if (!statement.starts_with(kPrefix)) {
    return std::nullopt;
  }
  statement.remove_prefix(kPrefix.size());
  std::string id;
  for (std::size_t i = 0; i < statement.size(); ++i) {
    const char c = statement[i];
    if (c == '"') {
      if (statement.substr(i + 1) != kSuffix) {
        return std::nullopt;
      }
      return id;
    }
    if (c == '\\') {
      // Anything but \\ and \" would make the statement mean something else.
      if (i + 1 >= statement.size() || (statement[i + 1] != '\\' && statement[i + 1] != '"')) {
        return std::nullopt;
      }
      ++i;
      id += statement[i];
      continue;
    }
    id += c;
  }
  return std::nullopt;  // the literal never ends
}

}  // namespace quillfen::platform::linux_desktop
