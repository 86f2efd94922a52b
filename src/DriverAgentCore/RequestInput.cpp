#include "RequestInput.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Contract.h"
#include "JsonScanner.h"

namespace quillfen {

namespace {

using Clock = std::chrono::steady_clock;

std::string seconds(std::chrono::milliseconds duration) {
  const auto whole = duration.count() / 1000;
  const auto rest = duration.count() % 1000;
  std::string text = std::to_string(whole);
  if (rest != 0) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(rest));
    text += fraction;
    while (text.back() == '0') {
      text.pop_back();
    }
  }
  return text + " s";
}

}  // namespace

std::string readRequestInput(int fd, const InputLimits& limits) {
  const Clock::time_point deadline = Clock::now() + limits.deadline;
  Clock::time_point settled = Clock::time_point::max();
  strictjson::TextScanner scanner;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = std::min(deadline, settled);
    if (now >= until) {
      if (scanner.valueEnded()) {
        return bytes;  // whole, and nothing but whitespace since: the writer left its end open
      }
      throw DecodeError("standard input held no whole document within " + seconds(limits.deadline) +
                        " (" + std::to_string(bytes.size()) + " bytes read, still open)");
    }
    pollfd ready{fd, POLLIN, 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
    if (polled < 0 && errno != EINTR) {
      throw DecodeError(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (polled <= 0) {
      continue;
    }
    // One byte beyond the limit is enough to know that it was passed.
    const std::size_t room = std::min(sizeof buffer, limits.maxBytes + 1 - bytes.size());
    const ssize_t got = ::read(fd, buffer, room);
    if (got == 0) {
      return bytes;
    }
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
        continue;
      }
      throw DecodeError(std::string("cannot read standard input: ") + std::strerror(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > limits.maxBytes) {
      throw DecodeError("standard input holds more than " + std::to_string(limits.maxBytes) +
                        " bytes");
    }
    const bool wasEnded = scanner.valueEnded();
    scanner.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (scanner.hopeless()) {
      return bytes;  // the reader names the fault; more input cannot mend it
    }
    if (!wasEnded && scanner.valueEnded()) {
      settled = Clock::now() + limits.settle;
    }
  }
}

}  // namespace quillfen
