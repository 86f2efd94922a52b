#include "Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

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

// The parser's verdict on `text`: "ok" or the DecodeError's message.
std::string verdict(std::string_view text, const strictjson::DocumentLimits& limits = {}) {
  try {
    strictjson::parseDocument(text, limits);
  } catch (const DecodeError& error) {
    return error.what();
  }
  return "ok";
}

using namespace std::string_literals;

TEST(ParseDocumentTest, ARepeatedKeyNamesItsPath) {
  const struct {
    std::string text;
    std::string verdict;
  } cases[] = {
      {R"({"deniedApps": ["x"], "deniedApps": []})", "deniedApps: duplicate key"},
      {R"({"a": 1, "b": 2, "a": 1})", "a: duplicate key"},
      {R"({"actions": [{"kind": "click"}, {"kind": "click", "kind": "scroll"}]})",
       "actions[1].kind: duplicate key"},
      {R"({"consent": {"allowScreenshots": false, "allowScreenshots": true}})",
       "consent.allowScreenshots: duplicate key"},
      {R"({"ignored": [[{"x": {"y": 1, "y": 1}}]]})", "ignored[0][0].x.y: duplicate key"},
      // The same key in different objects, or spelled apart by an escape, is no repetition.
      {R"({"a": {"a": {"a": 1}}, "b": [{"a": 1}, {"a": 1}]})", "ok"},
      {R"({"a": 1, "\u0061b": 2, "A": 3})", "ok"},
      // An escape can spell the same key; the key is its text, not its spelling.
      {R"({"a": 1, "\u0061": 2})", "a: duplicate key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.text), c.verdict) << c.text;
  }
}

TEST(ParseDocumentTest, ANulByteOutsideAStringIsASyntaxError) {
  const struct {
    std::string name;
    std::string text;
    std::string verdict;
  } cases[] = {
      {"after the document", "{}\0anything"s,
       "parse error at line 1, column 3: syntax error - unexpected NUL byte (U+0000) outside a "
       "string"},
      {"alone after the document", "{\"a\": 1}\n \0"s,
       "parse error at line 2, column 2: syntax error - unexpected NUL byte (U+0000) outside a "
       "string"},
      {"where a value belongs", "{\"a\": \0}"s,
       "parse error at line 1, column 7: syntax error - unexpected NUL byte (U+0000) outside a "
       "string"},
      {"after an escaped quote", "{\"a\": \"\\\"\"\0}"s,
       "parse error at line 1, column 11: syntax error - unexpected NUL byte (U+0000) outside a "
       "string"},
      // A fault before the NUL byte is the one named.
      {"after another fault", "{\"a\" 1\0}"s,
       "parse error at line 1, column 6: syntax error while parsing object separator - "
       "unexpected number literal; expected ':'"},
      {"inside a string", "{\"a\": \"b\0\"}"s,
       "parse error at line 1, column 9: syntax error while parsing value - invalid string: "
       "control character U+0000 (NUL) must be escaped to \\u0000; last read: '\"b<U+0000>'"},
      {"escaped inside a string", R"({"a": "b\u0000"})", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.text), c.verdict) << c.name;
  }
}

TEST(ParseDocumentTest, LimitsAreCheckedWhileParsing) {
  strictjson::DocumentLimits limits;
  limits.maxValues = 7;
  limits.maxElements = {{"list", 2}, {"a.list", 1}};
  const struct {
    std::string text;
    std::string verdict;
  } cases[] = {
      {R"({"list": [1, 2], "a": {"list": [3]}})", "ok"},  // seven values, the root included
      {R"({"list": [1, 2], "a": {"list": [3]}, "b": 4})", "the document holds more than 7 values"},
      {R"({"list": [1, 2, 3]})", "list: more than 2 elements"},
      {R"({"a": {"list": [[], []]}})", "a.list: more than 1 elements"},
      // The limit is the array's at that path, not of arrays nested in it or named alike.
      {R"({"list": [[1, 2, 3]]})", "ok"},
      {R"({"b": {"list": [1, 2, 3]}})", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.text, limits), c.verdict) << c.text;
  }
  // The default budget: a million values, the flood stopped long before it is built.
  std::string zeros = "[0";
  for (std::size_t i = 1; i < strictjson::kMaxDocumentValues; ++i) {
    zeros += ",0";
  }
  EXPECT_EQ(verdict(zeros + "]"), "the document holds more than 1000000 values");
  zeros.erase(zeros.size() - 2);
  EXPECT_EQ(verdict(zeros + "]"), "ok");
}

TEST(TextScannerTest, TellsWhenTheFirstValueEnds) {
  const struct {
    std::string text;
    bool ended;
    bool hopeless;
    std::optional<std::size_t> nul;
  } cases[] = {
      {"", false, false, {}},
      {" \n\t\r", false, false, {}},
      {"{", false, false, {}},
      {R"({"a": [1, {"b": "}]"}])", false, false, {}},
      {R"({"a": [1, {"b": "}]"}]})", true, false, {}},
      {"{} \n", true, false, {}},
      {"\xEF\xBB\xBF{}", true, false, {}},
      {"[\"\\\"]\"", false, false, {}},  // the escaped quote leaves the string open
      {"[\"\\\\\"]", true, false, {}},   // an escaped backslash does not
      {"\"text\"", true, false, {}},
      {"\"te", false, false, {}},
      {"42", false, false, {}},  // more digits may follow
      {"42 ", true, false, {}},
      {"true}", true, true, {}},
      {"{}x", true, true, {}},
      {"{} {}", true, true, {}},
      {"}", true, false, {}},
      {"{\"a\": \"\0\"}"s, true, false, {}},  // inside a string: the parser's to name
      {"{\"a\": \0"s, false, true, 6},
      {"{}\0"s, true, true, 2},
  };
  for (const auto& c : cases) {
    strictjson::TextScanner whole;
    whole.feed(c.text);
    // Byte by byte, as a pipe may deliver it.
    strictjson::TextScanner bytewise;
    for (const char byte : c.text) {
      bytewise.feed(std::string_view(&byte, 1));
    }
    for (const auto* scanner : {&whole, &bytewise}) {
      EXPECT_EQ(scanner->valueEnded(), c.ended) << c.text;
      EXPECT_EQ(scanner->hopeless(), c.hopeless) << c.text;
      EXPECT_EQ(scanner->firstNulOutsideString(), c.nul) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillfen
