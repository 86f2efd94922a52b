#include "Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillfen::text {
namespace {

TEST(TextTest, ToLowerIsFullMappingInRootLocale) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"Com.Apple.TextEdit", "com.apple.textedit"},
      {"ÄÖÜ ÉCOLE", "äöü école"},
      // Full mapping: dotted capital I becomes i and a combining dot (not Turkish rules).
      {"İstanbul", "i\xCC\x87stanbul"},
      {"ΣΟΦΟΣ", "σοφος"},
      {"ẞ", "ß"},
      {"", ""},
      {"bad\xFFtail", "bad\xEF\xBF\xBDtail"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toLower(c.in), c.out) << c.in;
  }
}

TEST(TextTest, CanonicalContains) {
  struct Case {
    const char* haystack;
    const char* needle;
    bool contained;
  };
  const std::vector<Case> cases = {
      {"com.apple.textedit", "textedit", true},
      {"com.apple.textedit", "com", true},
      {"com.apple.textedit", "edit", true},
      {"com.apple.textedit", "*", false},
      {"a*b", "*", true},
      {"abc", "", false},
      {"", "", false},
      {"", "a", false},
      {"ab", "abc", false},
      // Precomposed é (U+00E9) against e + combining acute (U+0301), both ways.
      {"caf\xC3\xA9", "cafe\xCC\x81", true},
      {"cafe\xCC\x81 noir", "caf\xC3\xA9", true},
      // A base letter alone is not found inside an accented one.
      {"caf\xC3\xA9", "cafe", false},
      {"cafe\xCC\x81", "cafe", false},
      {"e\xCC\x81", "\xCC\x81", false},
      // Combining marks in either order are canonically the same.
      {"xq\xCC\xA3\xCC\x87y", "q\xCC\x87\xCC\xA3", true},
      // Hangul syllable against its jamo.
      {"\xEA\xB0\x81", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", true},
      {"\xEA\xB0\x81", "\xEA\xB0\x80", false},
      // CR LF is one character: neither half is found alone inside it.
      {"a\r\nb", "a\r", false},
      {"a\r\nb", "\nb", false},
      {"a\r\nb", "\r\n", true},
      {"a\r\r\nb", "a\r", true},
      {"caf\xC3\xA9\r\n", "\r", false},
      // Case is not folded here.
      {"TextEdit", "textedit", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalContains(c.haystack, c.needle), c.contained)
        << "haystack '" << c.haystack << "' needle '" << c.needle << "'";
  }
}

TEST(TextTest, CanonicalEquals) {
  EXPECT_TRUE(canonicalEquals("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_TRUE(canonicalEquals("", ""));
  EXPECT_TRUE(canonicalEquals("AXButton", "AXButton"));
  EXPECT_FALSE(canonicalEquals("AXButton", "axbutton"));
  EXPECT_FALSE(canonicalEquals("caf\xC3\xA9", "cafe"));
  // Compatibility forms are not canonical: the ligature fi stays apart from "fi".
  EXPECT_FALSE(canonicalEquals("\xEF\xAC\x81", "fi"));
}

TEST(TextTest, TrimSpacesRemovesTabAndSpaceSeparatorsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"  lease  ", "lease"},
      {"\tlease\t", "lease"},
      {"\xC2\xA0lease\xE3\x80\x80", "lease"},    // no-break space, ideographic space
      {"\xE2\x80\x89 a b \xE2\x80\x89", "a b"},  // thin space
      {"\nlease\n", "\nlease\n"},                // line breaks stay
      {"\r\n", "\r\n"},
      {"\xE2\x80\xA8x", "\xE2\x80\xA8x"},  // line separator is Zl, not Zs
      {" \t \xC2\xA0 ", ""},
      {"", ""},
      {"\xE2\x80\x8B", "\xE2\x80\x8B"},  // zero-width space is Cf
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpaces(c.in), c.out) << "'" << c.in << "'";
  }
}

TEST(TextTest, GraphemeClusters) {
  struct Case {
    const char* in;
    std::vector<std::u16string> clusters;
  };
  const std::vector<Case> cases = {
      {"ab", {u"a", u"b"}},
      {"", {}},
      {"e\xCC\x81x", {u"e\u0301", u"x"}},
      // Thumbs up with a skin tone: one character of four UTF-16 units.
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", {u"\U0001F44D\U0001F3FD", u"!"}},
      // Family built with zero-width joiners.
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", {u"\U0001F468\u200D\U0001F469"}},
      {"\r\n", {u"\r\n"}},
      {"\xFF", {u"\uFFFD"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graphemeClustersUtf16(c.in), c.clusters) << c.in;
  }
}

TEST(TextTest, SanitizeUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8D"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC3", fffd},                                   // truncated sequence
      {"\xED\xA0\x80", fffd + fffd + fffd},             // encoded surrogate
      {"\xC0\xAF", fffd + fffd},                        // overlong
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeUtf8(c.in), c.out);
  }
}

}  // namespace
}  // namespace quillfen::text
