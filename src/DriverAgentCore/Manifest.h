// The two documents that carry no request: the self-check report and the registration
// manifest. Reading either is strict (every key required, no defaults) and throws DecodeError.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Contract.h"

namespace quillfen {

// The agent's own application identifier, and where the broker reaches it. Kept here as plain
// text so that the bundle's property list can carry the very same strings.
inline constexpr std::string_view kAgentBundleIdentifier = "org.quillfen.DriverAgent";
inline constexpr std::string_view kAgentEndpoint = "loopback://quillfen-driver-agent/exec";

struct SelfCheck {
  std::string protocolVersion;
  bool accessibilityTrusted = false;
  bool screenRecordingGranted = false;
  // The entry sets it to accessibilityTrusted; the Screen Recording grant does not enter it.
  bool healthy = false;
};

struct DriverInstanceManifest {
  std::string kind;
  std::string surface;
  std::vector<std::string> capabilities;
  bool requiresLease = false;
  std::string endpoint;
  std::string protocolVersion;
  std::string bundleIdentifier;
  std::string platform;

  // What register mode prints: fixed values everywhere but bundleIdentifier, which is stored
  // unchanged.
  static DriverInstanceManifest makeDefault(std::string bundleIdentifier);
};

nlohmann::json toJson(const SelfCheck&);
nlohmann::json toJson(const DriverInstanceManifest&);

template <>
SelfCheck fromJson<SelfCheck>(const nlohmann::json&, std::string_view);
template <>
DriverInstanceManifest fromJson<DriverInstanceManifest>(const nlohmann::json&, std::string_view);

}  // namespace quillfen
