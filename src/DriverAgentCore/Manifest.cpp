#include "Manifest.h"

#include <utility>

#include "JsonReader.h"

namespace quillfen {

using nlohmann::json;

DriverInstanceManifest DriverInstanceManifest::makeDefault(std::string bundleIdentifier) {
  DriverInstanceManifest manifest;
  manifest.kind = "native_gui";
  manifest.surface = "desktop_app";
  manifest.capabilities = {"read", "write", "destructive"};
  manifest.requiresLease = true;
  manifest.endpoint = std::string(kAgentEndpoint);
  manifest.protocolVersion = std::string(kDriverBrokerProtocol);
  manifest.bundleIdentifier = std::move(bundleIdentifier);
  // The broker's name for the family the agent serves, also when it runs on the Linux desktop.
  manifest.platform = "darwin";
  return manifest;
}

json toJson(const SelfCheck& check) {
  return json{{"protocolVersion", check.protocolVersion},
              {"accessibilityTrusted", check.accessibilityTrusted},
              {"screenRecordingGranted", check.screenRecordingGranted},
              {"healthy", check.healthy}};
}

json toJson(const DriverInstanceManifest& manifest) {
  return json{{"kind", manifest.kind},
              {"surface", manifest.surface},
              {"capabilities", manifest.capabilities},
              {"requiresLease", manifest.requiresLease},
              {"endpoint", manifest.endpoint},
              {"protocolVersion", manifest.protocolVersion},
              {"bundleIdentifier", manifest.bundleIdentifier},
              {"platform", manifest.platform}};
}

template <>
SelfCheck fromJson<SelfCheck>(const json& value, std::string_view path) {
  const strictjson::ObjectReader in(value, path);
  SelfCheck check;
  check.protocolVersion = in.string("protocolVersion");
  check.accessibilityTrusted = in.boolean("accessibilityTrusted");
  check.screenRecordingGranted = in.boolean("screenRecordingGranted");
  check.healthy = in.boolean("healthy");
  return check;
}

template <>
DriverInstanceManifest fromJson<DriverInstanceManifest>(const json& value, std::string_view path) {
  const strictjson::ObjectReader in(value, path);
  DriverInstanceManifest manifest;
  manifest.kind = in.string("kind");
  manifest.surface = in.string("surface");
  manifest.capabilities = in.stringList("capabilities");
  manifest.requiresLease = in.boolean("requiresLease");
  manifest.endpoint = in.string("endpoint");
  manifest.protocolVersion = in.string("protocolVersion");
  manifest.bundleIdentifier = in.string("bundleIdentifier");
  manifest.platform = in.string("platform");
  return manifest;
}

}  // namespace quillfen
