#include "JsonWriter.h"

#include <cmath>

namespace quillfen {

namespace {
bool allNumbersFinite(const nlohmann::json& value) {
  if (value.is_number_float()) {
    return std::isfinite(value.get<double>());
  }
  if (value.is_structured()) {
    for (const auto& member : value) {
      if (!allNumbersFinite(member)) {
        return false;
      }
    }
  }
  return true;
}
}  // namespace

std::optional<std::string> renderDocument(const nlohmann::json& document) {
  // The writer would print a non-finite number as null, which no reader takes for a number.
  if (!allNumbersFinite(document)) {
    return std::nullopt;
  }
  // Objects are std::map-backed, so keys come out sorted at every level. A malformed string
  // (a window title read from another process) must not cost the whole response: replace.
  std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  text += '\n';
  return text;
}

}  // namespace quillfen
