#include "StandardStreams.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace quillfen {

namespace {

void writeAll(int fd, std::string_view text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // nobody reads us any more; there is no one to tell
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void writeStandardOutput(std::string_view text) {
  std::fflush(stdout);
  writeAll(STDOUT_FILENO, text);
}

void writeStandardError(std::string_view text) {
  std::fflush(stderr);
  writeAll(STDERR_FILENO, text);
}

}  // namespace quillfen
