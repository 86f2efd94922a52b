// Following a JSON text while it arrives, without parsing it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillfen::strictjson {

// Follows a JSON text byte by byte without reading its values: where strings open and close
// and how deeply arrays and objects nest. Enough to tell, while the text is still arriving,
// that its first top-level value is whole and whether anything but whitespace follows it, and
// to find a NUL byte outside a string, which the parser would take for the end of the text.
class TextScanner {
 public:
  void feed(std::string_view bytes);

  // The first top-level value has ended: its closing bracket or quote was read, or the
  // whitespace or bracket that ends a bare number or literal.
  bool valueEnded() const { return ended_; }
  // Something that no JSON document can hold has been read: a byte other than whitespace after
  // the value, or a NUL byte outside a string. No byte that follows can make the text a
  // document.
  bool hopeless() const { return trailing_ || firstNul_.has_value(); }
  // Offset of the first NUL byte read outside a string.
  std::optional<std::size_t> firstNulOutsideString() const { return firstNul_; }

 private:
  enum class Value { none, container, string, bare };
  std::size_t offset_ = 0;
  std::size_t bomBytes_ = 0;
  Value value_ = Value::none;
  std::size_t depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool ended_ = false;
  bool trailing_ = false;
  std::optional<std::size_t> firstNul_;
};

}  // namespace quillfen::strictjson
