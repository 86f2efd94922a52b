#include "Clock.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quillfen {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

TEST(FixedClock, CountsFromOneAndCopiesShareTheCounter) {
  const auto time = sys_days{std::chrono::year{2024} / 3 / 5} + 14h + 7min + 9s;
  Clock clock = Clock::fixed(time, "t");
  EXPECT_EQ(clock.newId(), "t-1");
  Clock copy = clock;
  EXPECT_EQ(copy.newId(), "t-2");
  EXPECT_EQ(clock.newId(), "t-3");
  EXPECT_EQ(clock.now(), time);
  EXPECT_EQ(copy.now(), time);

  // A separate call starts a fresh counter.
  EXPECT_EQ(Clock::fixed(time, "t").newId(), "t-1");
}

TEST(FixedClock, SleepsAdvanceItsTimeAtOnceForEveryCopy) {
  const auto time = sys_days{std::chrono::year{2024} / 3 / 5} + 14h;
  Clock clock = Clock::fixed(time, "t");
  const Clock copy = clock;
  clock.sleep(1.5);
  copy.sleep(0.25);
  EXPECT_EQ(clock.now(), time + 1750ms);
  EXPECT_EQ(copy.now(), time + 1750ms);
}

TEST(FixedClock, EmptyPrefixLeavesHyphenAndNumber) {
  Clock clock = Clock::fixed({}, "");
  EXPECT_EQ(clock.newId(), "-1");
  EXPECT_EQ(clock.newId(), "-2");
}

TEST(FixedClock, NumbersAreUniqueAcrossThreads) {
  Clock clock = Clock::fixed({}, "n");
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, copy = clock] {
      for (int i = 0; i < kEach; ++i) {
        seen[t].push_back(copy.newId());
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<std::string> all;
  for (const auto& ids : seen) {
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_TRUE(all.contains("n-1"));
  EXPECT_TRUE(all.contains("n-" + std::to_string(kThreads * kEach)));
}

TEST(SystemClock, IdsAreUpperCaseVersion4Uuids) {
  const Clock& clock = Clock::system();
  std::set<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    const std::string id = clock.newId();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t pos = 0; pos < id.size(); ++pos) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
        EXPECT_EQ(id[pos], '-') << id;
      } else {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[pos])) ||
                    (id[pos] >= 'A' && id[pos] <= 'F'))
            << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 64u);
}

TEST(SystemClock, NowIsTheWallClock) {
  const auto before = std::chrono::system_clock::now();
  const auto now = Clock::system().now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, std::chrono::system_clock::now());
}

TEST(Iso8601, FormatsUtcWithoutFractions) {
  struct Case {
    Clock::TimePoint time;
    const char* text;
  };
  const Case cases[] = {
      {sys_days{std::chrono::year{2024} / 3 / 5} + 14h + 7min + 9s, "2024-03-05T14:07:09Z"},
      {Clock::TimePoint{}, "1970-01-01T00:00:00Z"},
      {sys_days{std::chrono::year{2024} / 2 / 29} + 23h + 59min + 59s + 999ms,
       "2024-02-29T23:59:59Z"},
      // Before the epoch the fraction still rounds towards the past.
      {Clock::TimePoint{} - 1ms, "1969-12-31T23:59:59Z"},
      {sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s, "1999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iso8601(c.time), c.text);
  }
}

}  // namespace
}  // namespace quillfen
