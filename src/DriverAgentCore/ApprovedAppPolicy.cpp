#include "ApprovedAppPolicy.h"

#include <array>
#include <utility>

#include "Text.h"

namespace quillfen {

namespace {

std::vector<std::string> normalise(std::vector<std::string> entries) {
  std::vector<std::string> kept;
  kept.reserve(entries.size());
  for (const auto& entry : entries) {
    auto trimmed = text::trimSpaces(entry);
    if (!trimmed.empty()) {
      kept.push_back(std::move(trimmed));
    }
  }
  return kept;
}

bool matchesAny(const std::vector<std::string>& entries,
                const std::array<std::string, 2>& candidates) {
  for (const auto& entry : entries) {
    const auto needle = text::toLower(entry);
    for (const auto& candidate : candidates) {
      if (!candidate.empty() && text::canonicalContains(candidate, needle)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

ApprovedAppPolicy::ApprovedAppPolicy(std::vector<std::string> approved,
                                     std::vector<std::string> denied)
    : approved_(normalise(std::move(approved))), denied_(normalise(std::move(denied))) {}

bool ApprovedAppPolicy::isAllowed(std::string_view appBundleId,
                                  const std::optional<std::string>& appName) const {
  if (approved_.empty()) {
    return false;
  }
  const std::array<std::string, 2> candidates{text::toLower(appBundleId),
                                              text::toLower(appName.value_or(""))};
  if (matchesAny(denied_, candidates)) {
    return false;
  }
  return matchesAny(approved_, candidates);
}

bool ApprovedAppPolicy::denies(std::string_view name) const {
  return matchesAny(denied_, {text::toLower(name), std::string()});
}

std::vector<std::string> ApprovedAppPolicy::parseList(const std::optional<std::string>& text) {
  std::vector<std::string> pieces;
  if (!text) {
    return pieces;
  }
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    pieces.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(comma + 1);
  }
  return normalise(std::move(pieces));
}

}  // namespace quillfen
