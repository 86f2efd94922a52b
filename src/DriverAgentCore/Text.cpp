#include "Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace quillfen::text {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  // fromUTF8 substitutes U+FFFD for every ill-formed sequence.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

const icu::Normalizer2& nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || instance == nullptr) {
    // Only when ICU's data library is missing: nothing in this process could work.
    std::abort();
  }
  return *instance;
}

icu::UnicodeString decomposed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfd().normalize(toUnicode(text), status);
  return U_SUCCESS(status) ? out : toUnicode(text);
}

// One character-break iterator per thread: creating one costs far more than a search.
icu::BreakIterator& characterBreaks() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !created) {
      std::abort();
    }
    return created;
  }();
  return *iterator;
}

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// ASCII is its own decomposition, and its only pair of characters that stays together is
// CR LF; selectors and consent lists are mostly ASCII, so this spares the normaliser.
bool asciiContains(std::string_view haystack, std::string_view needle) {
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    const std::size_t end = at + needle.size();
    const bool startSplitsCrLf = at > 0 && haystack[at - 1] == '\r' && haystack[at] == '\n';
    const bool endSplitsCrLf =
        end < haystack.size() && haystack[end - 1] == '\r' && haystack[end] == '\n';
    if (!startSplitsCrLf && !endSplitsCrLf) {
      return true;
    }
  }
  return false;
}

bool isTrimmed(UChar32 c) {
  return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < length) {
    // U8_NEXT works on 32-bit offsets; step through the text in windows that fit.
    const int64_t window = std::min<int64_t>(length - i, INT32_MAX);
    int32_t j = 0;
    const auto* base = bytes + i;
    const auto windowLength = static_cast<int32_t>(window);
    while (j < windowLength) {
      const int32_t start = j;
      UChar32 c = 0;
      U8_NEXT(base, j, windowLength, c);
      if (c < 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(reinterpret_cast<const char*>(base + start), static_cast<size_t>(j - start));
      }
    }
    i += window;
  }
  return out;
}

std::string toLower(std::string_view text) {
  // ASCII maps within ASCII by the root locale's rules; identifiers are mostly ASCII, and this
  // spares a request ICU's set-up of its root locale.
  if (isAscii(text)) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return lower;
  }
  icu::UnicodeString s = toUnicode(text);
  s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

bool canonicalContains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) {
    return false;
  }
  if (isAscii(haystack) && isAscii(needle)) {
    return asciiContains(haystack, needle);
  }
  const icu::UnicodeString h = decomposed(haystack);
  const icu::UnicodeString n = decomposed(needle);
  if (n.isEmpty() || n.length() > h.length()) {
    return false;
  }
  // A match counts only when it starts and ends between user-perceived characters, so that
  // "e" is not found inside a decomposed "é" and "café" does not contain "cafe".
  icu::BreakIterator* breaks = nullptr;
  for (int32_t at = h.indexOf(n); at >= 0; at = h.indexOf(n, at + 1)) {
    if (breaks == nullptr) {
      breaks = &characterBreaks();
      breaks->setText(h);
    }
    if (breaks->isBoundary(at) && breaks->isBoundary(at + n.length())) {
      return true;
    }
  }
  return false;
}

bool canonicalEquals(std::string_view a, std::string_view b) {
  if (a == b) {
    return true;
  }
  if (isAscii(a) && isAscii(b)) {
    return false;
  }
  return decomposed(a) == decomposed(b);
}

std::string trimSpaces(std::string_view text) {
  const std::string clean = sanitizeUtf8(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(clean.data());
  const auto length = static_cast<int32_t>(clean.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!isTrimmed(c)) {
      break;
    }
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (!isTrimmed(c)) {
      break;
    }
    end = previous;
  }
  return clean.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

std::vector<std::u16string> graphemeClustersUtf16(std::string_view text) {
  const icu::UnicodeString s = toUnicode(text);
  std::vector<std::u16string> clusters;
  icu::BreakIterator& breaks = characterBreaks();
  breaks.setText(s);
  int32_t start = breaks.first();
  for (int32_t end = breaks.next(); end != icu::BreakIterator::DONE; end = breaks.next()) {
    clusters.emplace_back(s.getBuffer() + start, static_cast<size_t>(end - start));
    start = end;
  }
  return clusters;
}

}  // namespace quillfen::text
