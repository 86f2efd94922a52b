// Whether the broker's consent lists let the agent drive a target application. Matching is
// loose (lower-cased, canonical substring search against the bundle identifier and the display
// name); the defaults are strict (nothing without an approved entry; a denied match wins).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen {

class ApprovedAppPolicy {
 public:
  // Trims every entry of tabs and space separators at both ends and drops the empty ones;
  // order, duplicates and letter case are kept.
  ApprovedAppPolicy(std::vector<std::string> approved, std::vector<std::string> denied);

  const std::vector<std::string>& approved() const { return approved_; }
  const std::vector<std::string>& denied() const { return denied_; }

  // False without approved entries; false when a denied entry occurs in the lower-cased bundle
  // identifier or display name; otherwise whether an approved entry does. Entries match
  // literally ("*" is an asterisk), anywhere inside either name.
  bool isAllowed(std::string_view appBundleId, const std::optional<std::string>& appName) const;
  // Whether a denied entry occurs in the lower-cased name (an identifier or a display name).
  bool denies(std::string_view name) const;

  // One comma-separated text as a list of trimmed, non-empty entries; nullopt gives none.
  static std::vector<std::string> parseList(const std::optional<std::string>& text);

 private:
  std::vector<std::string> approved_;
  std::vector<std::string> denied_;
};

}  // namespace quillfen
