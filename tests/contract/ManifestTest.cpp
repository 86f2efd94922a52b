#include "Manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonWriter.h"

namespace quillfen {
namespace {

using nlohmann::json;

TEST(ManifestTest, DefaultManifest) {
  const DriverInstanceManifest m = DriverInstanceManifest::makeDefault("");
  EXPECT_EQ(m.kind, "native_gui");
  EXPECT_EQ(m.surface, "desktop_app");
  EXPECT_EQ(m.capabilities, (std::vector<std::string>{"read", "write", "destructive"}));
  EXPECT_TRUE(m.requiresLease);
  EXPECT_EQ(m.endpoint, "loopback://quillfen-driver-agent/exec");
  EXPECT_EQ(m.protocolVersion, "brimlet.driver_broker.v1");
  EXPECT_EQ(m.bundleIdentifier, "");
  EXPECT_EQ(m.platform, "darwin");
  EXPECT_EQ(DriverInstanceManifest::makeDefault(" x ").bundleIdentifier, " x ");
}

TEST(ManifestTest, DocumentsRoundTripWithSortedKeys) {
  const auto manifest = DriverInstanceManifest::makeDefault(std::string(kAgentBundleIdentifier));
  const std::string text = *renderDocument(toJson(manifest));
  const json parsed = json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"bundleIdentifier", "capabilities", "endpoint", "kind",
                                      "platform", "protocolVersion", "requiresLease", "surface"}));
  EXPECT_EQ(toJson(fromJson<DriverInstanceManifest>(parsed)), toJson(manifest));

  for (const SelfCheck& check :
       {SelfCheck{"p", true, false, true}, SelfCheck{"p", false, true, false}}) {
    const SelfCheck back = fromJson<SelfCheck>(json::parse(*renderDocument(toJson(check))));
    EXPECT_EQ(back.protocolVersion, check.protocolVersion);
    EXPECT_EQ(back.accessibilityTrusted, check.accessibilityTrusted);
    EXPECT_EQ(back.screenRecordingGranted, check.screenRecordingGranted);
    EXPECT_EQ(back.healthy, check.healthy);
  }
}

TEST(ManifestTest, ReadingIsStrict) {
  const json good = toJson(DriverInstanceManifest::makeDefault("org.x"));
  struct Case {
    const char* key;
    json value;  // discarded: the key is removed
    const char* message;
  };
  const std::vector<Case> cases = {
      {"platform", json(json::value_t::discarded), "platform: required key is missing"},
      {"requiresLease", "true", "requiresLease: expected a boolean, got string"},
      {"kind", nullptr, "kind: required key is null"},
      {"capabilities", json::array({"read", 1}), "capabilities[1]: expected a string, got number"},
      {"capabilities", "read", "capabilities: expected an array of strings, got string"},
      {"endpoint", 5, "endpoint: expected a string, got number"},
  };
  for (const auto& c : cases) {
    json document = good;
    if (c.value.is_discarded()) {
      document.erase(c.key);
    } else {
      document[c.key] = c.value;
    }
    try {
      fromJson<DriverInstanceManifest>(document);
      ADD_FAILURE() << c.message;
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  json extra = good;
  extra["extra"] = {1, 2};
  EXPECT_EQ(fromJson<DriverInstanceManifest>(extra).bundleIdentifier, "org.x");
  EXPECT_THROW(fromJson<DriverInstanceManifest>(json::array()), DecodeError);
  EXPECT_THROW(fromJson<SelfCheck>(json::parse(
                   R"({"protocolVersion": "p", "accessibilityTrusted": 1,
                       "screenRecordingGranted": false, "healthy": false})")),
               DecodeError);
}

}  // namespace
}  // namespace quillfen
