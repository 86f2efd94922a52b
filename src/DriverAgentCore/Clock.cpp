#include "Clock.h"

#include <sys/random.h>  // getentropy (macOS declares it only here)
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

namespace quillfen {

namespace {

std::string randomUuid() {
  std::array<unsigned char, 16> bytes{};
  while (getentropy(bytes.data(), bytes.size()) != 0) {
    if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "getentropy");
    }
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 10xx

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

const Clock& Clock::system() {
  static const Clock clock{
      [] { return std::chrono::system_clock::now(); }, randomUuid,
      [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }};
  return clock;
}

Clock Clock::fixed(TimePoint time, std::string idPrefix) {
  struct Slept {
    std::mutex lock;
    std::chrono::duration<double> total{0};
  };
  auto counter = std::make_shared<Counter>();
  auto slept = std::make_shared<Slept>();
  return Clock{[time, slept] {
                 std::lock_guard hold(slept->lock);
                 return time + std::chrono::duration_cast<TimePoint::duration>(slept->total);
               },
               [counter, prefix = std::move(idPrefix)] {
                 // Only the increment is under the lock; the text is built outside it.
                 return prefix + "-" + std::to_string(counter->next());
               },
               [slept](double seconds) {
                 std::lock_guard hold(slept->lock);
                 slept->total += std::chrono::duration<double>(seconds);
               }};
}

std::int64_t Counter::next() {
  std::lock_guard<std::mutex> hold(lock_);
  return ++value_;
}

std::string iso8601(Clock::TimePoint time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto days = floor<std::chrono::days>(seconds);
  const year_month_day date{days};
  const hh_mm_ss<std::chrono::seconds> clock{seconds - days};

  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()));
  return buffer;
}

}  // namespace quillfen
