#include "JsonReader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Contract.h"

namespace quillfen {
namespace {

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

}  // namespace
}  // namespace quillfen
