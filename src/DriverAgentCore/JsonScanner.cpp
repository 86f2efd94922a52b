#include "JsonScanner.h"

namespace quillfen::strictjson {

namespace {

bool isJsonWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isStructural(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

}  // namespace

void TextScanner::feed(std::string_view bytes) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  for (const char c : bytes) {
    const std::size_t at = offset_++;
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (value_ == Value::string) {
          ended_ = true;
        }
      }
      continue;
    }
    if (c == '\0' && !firstNul_) {
      firstNul_ = at;
    }
    if (ended_) {
      if (!isJsonWhitespace(c)) {
        trailing_ = true;
        inString_ = c == '"';
      }
      continue;
    }
    switch (value_) {
      case Value::none:
        // The parser skips a byte order mark at the very start.
        if (at == bomBytes_ && bomBytes_ < kByteOrderMark.size() && c == kByteOrderMark[at]) {
          ++bomBytes_;
        } else if (isJsonWhitespace(c)) {
        } else if (c == '{' || c == '[') {
          value_ = Value::container;
          depth_ = 1;
        } else if (c == '"') {
          value_ = Value::string;
          inString_ = true;
        } else {
          // A number or a literal; a stray bracket or separator is a value of one byte.
          value_ = Value::bare;
          ended_ = isStructural(c);
        }
        break;
      case Value::bare:
        if (isJsonWhitespace(c) || isStructural(c)) {
          ended_ = true;
          trailing_ = !isJsonWhitespace(c);
          inString_ = c == '"';
        }
        break;
      case Value::container:
        if (c == '"') {
          inString_ = true;
        } else if (c == '{' || c == '[') {
          ++depth_;
        } else if (c == '}' || c == ']') {
          ended_ = --depth_ == 0;
        }
        break;
      case Value::string:
        break;  // not reached: a string value is read in the branch above
    }
  }
}

}  // namespace quillfen::strictjson
