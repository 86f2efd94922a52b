#include "JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "Contract.h"

namespace quillfen {
namespace {

using nlohmann::json;

TEST(RenderDocumentTest, SortedPrettyTextWithOneNewline) {
  const json document =
      json::parse(R"({"b": 1, "a": {"d": [{"z": true, "y": null}], "c": "x"}, "B": [], "a1": {}})");
  EXPECT_EQ(renderDocument(document),
            "{\n"
            "  \"B\": [],\n"
            "  \"a\": {\n"
            "    \"c\": \"x\",\n"
            "    \"d\": [\n"
            "      {\n"
            "        \"y\": null,\n"
            "        \"z\": true\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"a1\": {},\n"
            "  \"b\": 1\n"
            "}\n");
}

TEST(RenderDocumentTest, ResponseKeysSortedAtEveryLevel) {
  ActionReceipt receipt;
  receipt.action = "query";
  receipt.queryResult =
      std::vector<ElementInfo>{{"AXButton", "T", "i", true, "v", Rect{1, 2, 3, 4}}};
  receipt.postActionStructuralState = StructuralState{"com.f", 2, {{"b", 1}, {"AXZ", 1}}};
  const std::string text = *renderDocument(toJson(DriverResponse::make("s", true, {receipt}, "e")));
  const std::vector<std::string> inOrder = {
      "\"error\"",
      "\"ok\"",
      "\"protocolVersion\"",
      "\"receipts\"",
      "\"action\"",
      "\"binarySha256\"",
      "\"bundleIdentifier\"",
      "\"frontmostTargetMatch\"",
      "\"postActionStructuralState\"",
      "\"elementCount\"",
      "\"frontmostBundleId\"",
      "\"roleHistogram\"",
      "\"AXZ\"",
      "\"b\"",
      "\"queryResult\"",
      "\"frame\"",
      "\"height\"",
      "\"width\"",
      "\"x\"",
      "\"y\"",
      "\"identifier\"",
      "\"role\"",
      "\"title\"",
      "\"value\"",
      "\"valuePresent\"",
      "\"receiptId\"",
      "\"reversible\"",
      "\"schema\"",
      "\"succeeded\"",
      "\"ts\"",
      "\"sessionId\"",
  };
  std::size_t at = 0;
  for (const auto& key : inOrder) {
    const std::size_t found = text.find(key + ":", at);
    ASSERT_NE(found, std::string::npos) << key << " after offset " << at << " in\n" << text;
    at = found + key.size();
  }
  EXPECT_EQ(text.find("null"), std::string::npos);
}

TEST(RenderDocumentTest, NonFiniteNumbersHaveNoText) {
  for (const double bad :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(renderDocument(toJson(Rect{0, bad, 1, 1})), std::nullopt);
    ActionReceipt receipt;
    receipt.queryResult = std::vector<ElementInfo>{{"r", {}, {}, false, {}, Rect{bad, 0, 0, 0}}};
    EXPECT_EQ(renderDocument(toJson(DriverResponse::make("s", true, {receipt}, {}))), std::nullopt);
  }
  EXPECT_NE(renderDocument(toJson(Rect{-0.0, 1e308, std::numeric_limits<double>::denorm_min(), 0})),
            std::nullopt);
}

TEST(RenderDocumentTest, MalformedUtf8IsReplaced) {
  const json document = {{"title", "Save\xFF as\xC3"}, {"k\xFE", 1}};
  const std::optional<std::string> text = renderDocument(document);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"Save\xEF\xBF\xBD as\xEF\xBF\xBD\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"k\xEF\xBF\xBD\""), std::string::npos) << *text;
  EXPECT_TRUE(json::accept(*text)) << *text;
}

TEST(RenderDocumentTest, IntegralNumbersReadBack) {
  const std::string text = *renderDocument(toJson(Point{10, -20.5}));
  EXPECT_EQ(fromJson<Point>(json::parse(text)), (Point{10, -20.5}));
}

TEST(EmitTest, WritesTheDocumentOrNothing) {
  testing::internal::CaptureStdout();
  emit(Rect{1, 2, 3, 4});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), *renderDocument(toJson(Rect{1, 2, 3, 4})));

  testing::internal::CaptureStdout();
  emit(Rect{1, 2, std::nan(""), 4});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace quillfen
