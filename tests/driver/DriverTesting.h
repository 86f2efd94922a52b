// Helpers shared by the driver's tests on the simulated desktop.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Contract.h"
#include "Platform/Platform.h"

namespace quillfen::testing {

// How a call ended: "" when it returned, the DriverError's message, or "file error: " and the
// FileError's text.
inline std::string failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DriverError& error) {
    return error.description();
  } catch (const platform::FileError& error) {
    return std::string("file error: ") + error.what();
  }
  return "";
}

// The journal entries that begin with one of the prefixes, in journal order.
inline std::vector<std::string> only(const std::vector<std::string>& journal,
                                     std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> kept;
  for (const auto& entry : journal) {
    for (const auto prefix : prefixes) {
      if (entry.starts_with(prefix)) {
        kept.push_back(entry);
        break;
      }
    }
  }
  return kept;
}

}  // namespace quillfen::testing
