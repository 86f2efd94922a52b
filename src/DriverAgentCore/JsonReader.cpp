#include "JsonReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "JsonScanner.h"
#include "Text.h"

namespace quillfen::strictjson {

namespace {

std::string renderNumber(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Builds the document from the parser's events, refusing what breaks a limit before it is
// built: copying, comparing and writing a document recurse once per level, and its values cost
// memory many times its text.
class BoundedDocumentBuilder {
 public:
  using json = nlohmann::json;

  // `nulAt`: where the text was cut at a NUL byte outside a string; the parser takes that byte
  // for the end of the text, so a document that ends there, whole or not, ends at a NUL.
  BoundedDocumentBuilder(json& root, const DocumentLimits& limits, std::string_view text,
                         std::optional<std::size_t> nulAt)
      : root_(root), limits_(limits), text_(text), nulAt_(nulAt) {}

  bool null() { return value(nullptr); }
  bool boolean(bool b) { return value(b); }
  bool number_integer(json::number_integer_t n) { return value(n); }
  bool number_unsigned(json::number_unsigned_t n) { return value(n); }
  bool number_float(json::number_float_t n, const json::string_t& literal) {
    // The parser turns an integer literal beyond 64 bits into a double; -9223372036854775809
    // rounds to exactly -2^63 and would pass as an in-range whole number. Move such a literal
    // off the boundary so that it reads as out of range, as it is.
    if (literal.find_first_of(".eE") == json::string_t::npos && n == -0x1p63) {
      n = std::nextafter(n, -INFINITY);
    }
    return value(n);
  }
  bool string(json::string_t& s) { return value(std::move(s)); }
  bool binary(json::binary_t& b) { return value(json::binary(std::move(b))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool key(json::string_t& k) {
    // Readers differ on which of two equal keys wins; a document that says both is refused.
    if (open_.back().container->contains(k)) {
      fail(childPath(open_.back().path, k), "duplicate key");
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const json::exception& error) {
    // Past the cut means the parser ran into the end of the text: the NUL byte is the fault.
    if (nulAt_ && position > *nulAt_) {
      nulFault();
    }
    std::string message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest reads well.
    if (!message.empty() && message.front() == '[') {
      if (const auto end = message.find("] "); end != std::string::npos) {
        message.erase(0, end + 2);
      }
    }
    // "last read" may quote the very bytes that were ill-formed.
    throw DecodeError(text::sanitizeUtf8(message));
  }

  // The parse succeeded up to the cut.
  void finish() {
    if (nulAt_) {
      nulFault();
    }
  }

 private:
  struct Open {
    json* container;
    std::string path;
    std::size_t maxElements;
  };

  [[noreturn]] void nulFault() const {
    const std::string_view before = text_.substr(0, *nulAt_);
    // rfind answers npos when there is no line break, and npos + 1 is 0.
    const std::size_t lineStart = before.rfind('\n') + 1;
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    throw DecodeError("parse error at line " + std::to_string(line) + ", column " +
                      std::to_string(*nulAt_ - lineStart + 1) +
                      ": syntax error - unexpected NUL byte (U+0000) outside a string");
  }

  // The path of the value about to be inserted, for the container opened by it.
  std::string nextPath() const {
    if (open_.empty()) {
      return {};
    }
    const Open& parent = open_.back();
    if (parent.container->is_array()) {
      return elementPath(parent.path, parent.container->size());
    }
    return childPath(parent.path, key_);
  }

  json* insert(json item) {
    if (++values_ > limits_.maxValues) {
      throw DecodeError("the document holds more than " + std::to_string(limits_.maxValues) +
                        " values");
    }
    if (open_.empty()) {
      root_ = std::move(item);
      return &root_;
    }
    Open& parent = open_.back();
    json& container = *parent.container;
    if (container.is_array()) {
      if (container.size() >= parent.maxElements) {
        fail(parent.path, "more than " + std::to_string(parent.maxElements) + " elements");
      }
      container.push_back(std::move(item));
      return &container.back();
    }
    json& slot = container[key_];
    slot = std::move(item);
    return &slot;
  }
  bool value(json item) {
    insert(std::move(item));
    return true;
  }
  bool open(json container) {
    if (open_.size() >= limits_.maxNesting) {
      throw DecodeError("arrays and objects nest deeper than " +
                        std::to_string(limits_.maxNesting) + " levels");
    }
    std::string path = nextPath();
    std::size_t maxElements = SIZE_MAX;
    for (const auto& [limitedPath, most] : limits_.maxElements) {
      if (limitedPath == path) {
        maxElements = most;
      }
    }
    json* const inserted = insert(std::move(container));
    open_.push_back(Open{inserted, std::move(path), maxElements});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  const DocumentLimits& limits_;
  std::string_view text_;
  std::optional<std::size_t> nulAt_;
  std::vector<Open> open_;
  json::string_t key_;
  std::size_t values_ = 0;
};

}  // namespace

std::string_view typeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "binary";
  }
}

void fail(std::string_view path, std::string_view problem) {
  if (path.empty()) {
    throw DecodeError(std::string(problem));
  }
  std::string message(path);
  message += ": ";
  message += problem;
  throw DecodeError(message);
}

std::string childPath(std::string_view path, std::string_view key) {
  if (path.empty()) {
    return std::string(key);
  }
  std::string out(path);
  out += '.';
  out += key;
  return out;
}

std::string elementPath(std::string_view path, std::size_t index) {
  std::string out(path);
  out += '[';
  out += std::to_string(index);
  out += ']';
  return out;
}

namespace {
[[noreturn]] void wrongType(const nlohmann::json& value, std::string_view path,
                            std::string_view expected) {
  std::string problem = "expected ";
  problem += expected;
  problem += ", got ";
  problem += typeName(value);
  fail(path, problem);
}
}  // namespace

std::string readString(const nlohmann::json& value, std::string_view path) {
  if (!value.is_string()) {
    wrongType(value, path, "a string");
  }
  return value.get_ref<const std::string&>();
}

bool readBool(const nlohmann::json& value, std::string_view path) {
  if (!value.is_boolean()) {
    wrongType(value, path, "a boolean");
  }
  return value.get<bool>();
}

std::int64_t readInteger(const nlohmann::json& value, std::string_view path) {
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) {
      fail(path,
           "must be a whole number within the signed 64-bit range, got " + renderNumber(value));
    }
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || std::trunc(d) != d) {
      fail(path, "must be a whole number, got " + renderNumber(value));
    }
    // [-2^63, 2^63): both bounds are exact doubles.
    if (d < -0x1p63 || d >= 0x1p63) {
      fail(path,
           "must be a whole number within the signed 64-bit range, got " + renderNumber(value));
    }
    return static_cast<std::int64_t>(d);
  }
  wrongType(value, path, "a whole number");
}

double readNumber(const nlohmann::json& value, std::string_view path) {
  if (value.is_number_float()) {
    // The parser reads a literal beyond the double range (1e400) as an infinity.
    const double d = value.get<double>();
    if (!std::isfinite(d)) {
      fail(path, "must be a finite number, got " + renderNumber(value));
    }
    return d;
  }
  if (value.is_number_unsigned()) {
    return static_cast<double>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    return static_cast<double>(value.get<std::int64_t>());
  }
  wrongType(value, path, "a number");
}

std::vector<std::string> readStringList(const nlohmann::json& value, std::string_view path) {
  if (!value.is_array()) {
    wrongType(value, path, "an array of strings");
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(readString(value[i], elementPath(path, i)));
  }
  return out;
}

ObjectReader::ObjectReader(const nlohmann::json& value, std::string_view path)
    : object_(value), path_(path) {
  if (!value.is_object()) {
    wrongType(value, path, "an object");
  }
}

const nlohmann::json* ObjectReader::find(std::string_view key) const {
  const auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

const nlohmann::json& ObjectReader::require(std::string_view key) const {
  const auto it = object_.find(key);
  if (it == object_.end()) {
    fail(pathOf(key), "required key is missing");
  }
  if (it->is_null()) {
    fail(pathOf(key), "required key is null");
  }
  return *it;
}

std::string ObjectReader::string(std::string_view key) const {
  return readString(require(key), pathOf(key));
}

std::optional<std::string> ObjectReader::optionalString(std::string_view key) const {
  const nlohmann::json* member = find(key);
  if (member == nullptr) {
    return std::nullopt;
  }
  return readString(*member, pathOf(key));
}

bool ObjectReader::boolean(std::string_view key) const {
  return readBool(require(key), pathOf(key));
}

std::optional<bool> ObjectReader::optionalBoolean(std::string_view key) const {
  const nlohmann::json* member = find(key);
  if (member == nullptr) {
    return std::nullopt;
  }
  return readBool(*member, pathOf(key));
}

std::int64_t ObjectReader::integer(std::string_view key) const {
  return readInteger(require(key), pathOf(key));
}

std::optional<std::int64_t> ObjectReader::optionalInteger(std::string_view key) const {
  const nlohmann::json* member = find(key);
  if (member == nullptr) {
    return std::nullopt;
  }
  return readInteger(*member, pathOf(key));
}

double ObjectReader::number(std::string_view key) const {
  return readNumber(require(key), pathOf(key));
}

std::optional<double> ObjectReader::optionalNumber(std::string_view key) const {
  const nlohmann::json* member = find(key);
  if (member == nullptr) {
    return std::nullopt;
  }
  return readNumber(*member, pathOf(key));
}

std::vector<std::string> ObjectReader::stringList(std::string_view key) const {
  return readStringList(require(key), pathOf(key));
}

std::optional<std::vector<std::string>> ObjectReader::optionalStringList(
    std::string_view key) const {
  const nlohmann::json* member = find(key);
  if (member == nullptr) {
    return std::nullopt;
  }
  return readStringList(*member, pathOf(key));
}

nlohmann::json parseDocument(std::string_view bytes, const DocumentLimits& limits) {
  // The parser stops at a NUL byte outside a string as if the text ended there. Cut the text
  // there, so that the parser's own faults before it still come first.
  std::optional<std::size_t> nulAt;
  if (bytes.find('\0') != std::string_view::npos) {
    TextScanner scanner;
    scanner.feed(bytes);
    nulAt = scanner.firstNulOutsideString();
  }
  const std::string_view text = nulAt ? bytes.substr(0, *nulAt) : bytes;
  nlohmann::json document;
  BoundedDocumentBuilder builder(document, limits, bytes, nulAt);
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  builder.finish();
  return document;
}

}  // namespace quillfen::strictjson
