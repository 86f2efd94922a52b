// Reading the request's bytes from standard input, bounded in size and in time: a broker that
// floods the agent, or leaves its end of the pipe open, still gets an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace quillfen {

struct InputLimits {
  // More bytes than this make the input unreadable; reading stops at the first one beyond.
  std::size_t maxBytes = std::size_t{64} << 20;
  // Reading ends this long after it began, whatever has arrived.
  std::chrono::milliseconds deadline{10'000};
  // Once the document is whole and only whitespace has followed, the end of input is awaited
  // this much longer, no more.
  std::chrono::milliseconds settle{2'000};
};

// Reads `fd` to its end, or until what it holds cannot become a document (a byte other than
// whitespace after the first top-level value, a NUL byte outside a string), or until the
// document has been whole for `settle`. Answers the bytes read, for the request reader to
// judge. Throws DecodeError when there are more than `maxBytes`, when `deadline` passes before
// the document is whole, or when reading fails.
std::string readRequestInput(int fd, const InputLimits& limits = {});

}  // namespace quillfen
