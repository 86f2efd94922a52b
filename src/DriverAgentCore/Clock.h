// Time, pauses and identifiers for receipts and screenshot names. The router never asks the
// operating system for time, a pause or randomness itself; it asks its Clock, so tests can fix
// all three. The agent's entry point hands the router a clock whose pauses are the platform's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace quillfen {

// A plain value: functions callable from any thread. Copies share whatever state the functions
// capture.
struct Clock {
  using TimePoint = std::chrono::system_clock::time_point;

  std::function<TimePoint()> now;
  std::function<std::string()> newId;
  // Pauses for this many seconds (positive, finite).
  std::function<void(double seconds)> sleep;
  // Seconds from any fixed origin, never set back: what each action's duration is measured
  // with. Empty means not measured: receipts then carry no duration.
  std::function<double()> elapsed{};

  // Wall-clock time and random RFC 4122 version-4 UUIDs ("0F8FAD5B-D9CB-469F-A165-70867728950E",
  // upper-case hex), pauses of the calling thread, the steady clock's seconds. Stateless. newId
  // throws std::system_error if the OS has no randomness to give.
  static const Clock& system();

  // Virtual time: `time` plus the seconds slept so far, sleeps that return at once, and
  // identifiers "<idPrefix>-1", "<idPrefix>-2", ... from one Counter; every copy of the returned
  // clock shares the counter and the time slept. No `elapsed`.
  static Clock fixed(TimePoint time, std::string idPrefix);
};

// The number source behind Clock::fixed: every call of next() answers the previous answer plus
// one, starting at 1, with no number skipped or repeated across threads.
class Counter {
 public:
  std::int64_t next();

 private:
  std::int64_t value_ = 0;
  std::mutex lock_;
};

// Internet date-time in UTC without fractional seconds: "2024-03-05T14:07:09Z". Sub-second
// parts are dropped (rounded towards the past).
std::string iso8601(Clock::TimePoint time);

}  // namespace quillfen
