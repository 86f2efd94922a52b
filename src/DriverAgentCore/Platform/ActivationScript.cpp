#include "Platform/ActivationScript.h"

namespace quillfen::platform {

namespace {

constexpr std::string_view kPrefix = "tell application id \"";
constexpr std::string_view kSuffix = " to activate";

}  // namespace

std::string activationStatement(std::string_view bundleId) {
  std::string statement(kPrefix);
  statement.reserve(kPrefix.size() + bundleId.size() + 1 + kSuffix.size());
  for (const char c : bundleId) {
    if (c == '\\' || c == '"') {
      statement += '\\';
    }
    statement += c;
  }
  statement += '"';
  statement += kSuffix;
  return statement;
}

std::vector<std::string> activationArguments(std::string_view bundleId) {
  return {"-e", activationStatement(bundleId)};
}

std::optional<std::string> parseActivationArguments(const std::vector<std::string>& arguments) {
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

}  // namespace quillfen::platform
