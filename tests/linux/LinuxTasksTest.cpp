// The tasks of the Linux layer across threads: semaphores signalled from other threads, work
// run in the background, and children nobody waits for, which are still collected.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "posix/LinuxTasks.h"

namespace quillfen::platform::linux_desktop {
namespace {

// Long enough never to run out on a loaded machine; a test that is right never waits for it.
constexpr Seconds kNever = 60;

class LinuxTasksTest : public ::testing::Test {
 protected:
  PostClock posts_;
  LinuxTasks tasks_{posts_};
};

TEST_F(LinuxTasksTest, ASemaphoreCountsEverySignalFromEveryThread) {
  const auto semaphore = tasks_.makeSemaphore();
  EXPECT_FALSE(semaphore->wait(0)) << "made with count 0";
  constexpr int kThreads = 4;
  constexpr int kSignals = 50;
  std::vector<std::thread> signallers;
  for (int t = 0; t < kThreads; ++t) {
    signallers.emplace_back([semaphore] {
      for (int i = 0; i < kSignals; ++i) {
        semaphore->signal();
      }
    });
  }
  for (int i = 0; i < kThreads * kSignals; ++i) {
    ASSERT_TRUE(semaphore->wait(kNever)) << i;
  }
  for (auto& t : signallers) {
    t.join();
  }
  EXPECT_FALSE(semaphore->wait(0)) << "each signal is taken once";
  EXPECT_FALSE(semaphore->wait(-1)) << "a negative time-out waits not at all";
}

TEST_F(LinuxTasksTest, BackgroundWorkRunsOnAnotherThreadAndIsSeenAfterItsSignal) {
  const auto done = tasks_.makeSemaphore();
  // Owned by the work, as a task that may outlive its caller must.
  struct Result {
    std::thread::id thread;
    std::vector<int> values;
  };
  auto result = std::make_shared<Result>();
  for (int round = 0; round < 8; ++round) {
    tasks_.runAsync([result, done, round] {
      result->thread = std::this_thread::get_id();
      result->values.push_back(round);
      done->signal();
    });
    ASSERT_TRUE(done->wait(kNever));
    EXPECT_NE(result->thread, std::this_thread::get_id());
  }
  EXPECT_EQ(result->values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(LinuxTasksTest, AChildIsCollectedWhetherOrNotItIsWaitedFor) {
  char pattern[] = "/tmp/qf-tasks-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;

  auto waited = tasks_.startProcess("/bin/true", {});
  ASSERT_NE(waited, nullptr);
  waited->waitUntilExit();
  waited->waitUntilExit();  // a second wait returns at once

  // A child that says its process id and ends; dropped without a wait, it is collected by a
  // helper thread, so its entry in /proc goes once it has ended.
  const std::filesystem::path said = dir / "pid";
  auto dropped =
      tasks_.startProcess("/bin/sh", {"-c", "echo $$ > " + (dir / "pid.part").string() + " && mv " +
                                                (dir / "pid.part").string() + " " + said.string()});
  ASSERT_NE(dropped, nullptr);
  dropped.reset();
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(kNever));
  while (!std::filesystem::exists(said) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_t pid = 0;
  std::ifstream(said) >> pid;
  ASSERT_GT(pid, 0);
  const std::filesystem::path entry = "/proc/" + std::to_string(pid);
  while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(std::filesystem::exists(entry)) << "left a zombie";
  std::filesystem::remove_all(dir);
}

TEST_F(LinuxTasksTest, AProgramThatCannotStartGivesNothing) {
  EXPECT_EQ(tasks_.startProcess("/nonexistent/qf-no-such-program", {}), nullptr);
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
