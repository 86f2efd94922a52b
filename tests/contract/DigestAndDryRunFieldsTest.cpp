// The request keys reportDigests and dryRun, and the keys they add to responses and receipts:
// absent unless asked for, read back as written, refused with the key path when mistyped.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "Contract.h"
#include "DecodeTesting.h"

namespace quillfen {
namespace {

using testing::decodeFailure;

using nlohmann::json;

std::string request(const std::string& extra) {
  return R"({"sessionId": "s1", "seatLease": "lease", "targetBundleId": "com.t", )" + extra +
         R"("actions": [{"kind": "healthTick"}]})";
}

TEST(DigestAndDryRunFieldsTest, RequestKeysDecodeAndAreWrittenOnlyWhenTrue) {
  const DriverRequest plain = decodeRequest(request(""));
  EXPECT_FALSE(plain.reportDigests);
  EXPECT_FALSE(plain.dryRun);
  EXPECT_FALSE(toJson(plain).contains("reportDigests"));
  EXPECT_FALSE(toJson(plain).contains("dryRun"));
  EXPECT_FALSE(decodeRequest(request(R"("reportDigests": null, "dryRun": false, )")).dryRun);

  const DriverRequest asked = decodeRequest(request(R"("reportDigests": true, "dryRun": true, )"));
  EXPECT_TRUE(asked.reportDigests);
  EXPECT_TRUE(asked.dryRun);
  EXPECT_EQ(toJson(asked)["reportDigests"], true);
  EXPECT_EQ(toJson(asked)["dryRun"], true);

  EXPECT_EQ(decodeFailure(request(R"("reportDigests": "yes", )")),
            "reportDigests: expected a boolean, got string");
  EXPECT_EQ(decodeFailure(request(R"("dryRun": 1, )")), "dryRun: expected a boolean, got number");
}

TEST(DigestAndDryRunFieldsTest, ResultKeysAreAbsentUnlessSetAndReadBack) {
  const json plainReceipt = toJson(ActionReceipt{});
  for (const char* key :
       {"screenshotSha256", "chainSha256", "dryRun", "resolvedFrame", "resolvedPoint"}) {
    EXPECT_FALSE(plainReceipt.contains(key)) << key;
  }
  EXPECT_FALSE(toJson(DriverResponse{}).contains("requestSha256"));

  ActionReceipt receipt;
  receipt.screenshotSha256 = std::string(64, 'a');
  receipt.chainSha256 = std::string(64, 'b');
  receipt.dryRun = true;
  receipt.resolvedFrame = Rect{1.5, 2, 30, 40.25};
  receipt.resolvedPoint = Point{16.5, 22.125};
  const json written = toJson(receipt);
  EXPECT_EQ(written["resolvedFrame"],
            json::parse(R"({"x":1.5,"y":2.0,"width":30.0,"height":40.25})"));
  EXPECT_EQ(written["resolvedPoint"], json::parse(R"({"x":16.5,"y":22.125})"));
  EXPECT_EQ(written["dryRun"], true);
  EXPECT_EQ(toJson(fromJson<ActionReceipt>(written)), written);

  DriverResponse response;
  response.requestSha256 = std::string(64, 'c');
  EXPECT_EQ(fromJson<DriverResponse>(toJson(response)).requestSha256, response.requestSha256);

  json mistyped = written;
  mistyped["resolvedPoint"] = json::parse(R"({"x": 1})");
  try {
    fromJson<ActionReceipt>(mistyped);
    ADD_FAILURE() << "decoded";
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), "resolvedPoint.y: required key is missing");
  }
}

}  // namespace
}  // namespace quillfen
