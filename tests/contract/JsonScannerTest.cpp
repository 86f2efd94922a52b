#include "JsonScanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillfen {
namespace {

using namespace std::string_literals;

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
