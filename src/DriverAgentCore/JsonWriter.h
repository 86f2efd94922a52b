// The document writer: a document's text, and writing it to standard output.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Contract.h"
#include "StandardStreams.h"

namespace quillfen {

// The document text: pretty printed (indent 2), keys sorted in ascending byte order at every
// level, followed by one "\n". Strings holding ill-formed UTF-8 are written with U+FFFD in place
// of the bad bytes. nullopt when some number is not finite, which has no JSON form.
std::optional<std::string> renderDocument(const nlohmann::json& document);

// Writes the document to standard output; writes nothing when it cannot be rendered.
template <class T>
void emit(const T& document) {
  if (const std::optional<std::string> text = renderDocument(toJson(document))) {
    writeStandardOutput(*text);
  }
}

}  // namespace quillfen
