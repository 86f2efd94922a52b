// Strict reading of the documents' JSON forms: the parser of a whole document and the helpers
// that read its values.
//
// Readers throw DecodeError with a message "<key path>: <problem>", e.g.
// "actions[0].selector.index: must be a whole number, got 1.5". A top-level problem has no path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Contract.h"

namespace quillfen::strictjson {

// "string", "number", "boolean", "null", "array", "object".
std::string_view typeName(const nlohmann::json& value);

// "<path>: <problem>", or the problem alone when the path is empty.
[[noreturn]] void fail(std::string_view path, std::string_view problem);

std::string childPath(std::string_view path, std::string_view key);
std::string elementPath(std::string_view path, std::size_t index);

// Reading one value that is present and not null.
std::string readString(const nlohmann::json& value, std::string_view path);
bool readBool(const nlohmann::json& value, std::string_view path);
// A JSON integer, or a floating-point number that is exactly integral, within the signed
// 64-bit range.
std::int64_t readInteger(const nlohmann::json& value, std::string_view path);
// Any JSON number (integers included).
double readNumber(const nlohmann::json& value, std::string_view path);
std::vector<std::string> readStringList(const nlohmann::json& value, std::string_view path);

// A view over one JSON object that reads its members by key. Missing and null keys are the same
// to every reader: required readers fail on them, optional readers answer nullopt.
class ObjectReader {
 public:
  // Fails unless `value` is an object. Both arguments must outlive the reader.
  ObjectReader(const nlohmann::json& value, std::string_view path);

  // The member, or nullptr when it is missing or null.
  const nlohmann::json* find(std::string_view key) const;
  const nlohmann::json& require(std::string_view key) const;
  std::string pathOf(std::string_view key) const { return childPath(path_, key); }

  std::string string(std::string_view key) const;
  std::optional<std::string> optionalString(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optionalBoolean(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::optional<std::int64_t> optionalInteger(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> optionalNumber(std::string_view key) const;
  std::vector<std::string> stringList(std::string_view key) const;
  std::optional<std::vector<std::string>> optionalStringList(std::string_view key) const;

  template <typename T>
  T record(std::string_view key) const {
    return fromJson<T>(require(key), pathOf(key));
  }
  template <typename T>
  std::optional<T> optionalRecord(std::string_view key) const {
    const nlohmann::json* member = find(key);
    if (member == nullptr) {
      return std::nullopt;
    }
    return fromJson<T>(*member, pathOf(key));
  }
  template <typename T>
  std::vector<T> recordList(std::string_view key) const {
    return readRecordList<T>(require(key), pathOf(key));
  }
  template <typename T>
  std::optional<std::vector<T>> optionalRecordList(std::string_view key) const {
    const nlohmann::json* member = find(key);
    if (member == nullptr) {
      return std::nullopt;
    }
    return readRecordList<T>(*member, pathOf(key));
  }

 private:
  template <typename T>
  static std::vector<T> readRecordList(const nlohmann::json& value, const std::string& path) {
    if (!value.is_array()) {
      fail(path, std::string("expected an array, got ") + std::string(typeName(value)));
    }
    std::vector<T> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      out.push_back(fromJson<T>(value[i], elementPath(path, i)));
    }
    return out;
  }

  const nlohmann::json& object_;
  std::string_view path_;
};

inline constexpr std::size_t kMaxNestingDepth = 64;
inline constexpr std::size_t kMaxDocumentValues = 1'000'000;

// Bounds of one document, checked while it is parsed, before the values are built: the
// values of a document cost many times its text in memory (docs/benchmarks-archive.md).
struct DocumentLimits {
  // Arrays and objects nested within one another.
  std::size_t maxNesting = kMaxNestingDepth;
  // JSON values of every kind, arrays and objects included.
  std::size_t maxValues = kMaxDocumentValues;
  // The most elements of the array at a key path ("actions").
  std::vector<std::pair<std::string, std::size_t>> maxElements;
};

// Parses one JSON document: strict UTF-8 (ill-formed bytes and lone surrogate escapes are
// errors), nothing but whitespace after it, no NUL byte, no key twice in one object, and
// within `limits`. Throws DecodeError with the parser's description of the fault, or with the
// key path and the limit that was passed ("deniedApps: duplicate key").
nlohmann::json parseDocument(std::string_view bytes, const DocumentLimits& limits = {});

}  // namespace quillfen::strictjson
