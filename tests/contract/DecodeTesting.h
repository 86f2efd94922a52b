// What the contract tests share about reading requests.
#pragma once

#include <string>

#include "Contract.h"

namespace quillfen::testing {

// The message decodeRequest refuses `bytes` with, or "(decoded)" when it reads them.
inline std::string decodeFailure(const std::string& bytes) {
  try {
    decodeRequest(bytes);
  } catch (const DecodeError& error) {
    return error.what();
  }
  return "(decoded)";
}

}  // namespace quillfen::testing
