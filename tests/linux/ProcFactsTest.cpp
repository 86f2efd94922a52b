// What /proc tells of a process: its executable, and whether it has memory (and so an
// environment) at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "workspace/ProcFacts.h"

namespace quillfen::platform::linux_desktop {
namespace {

TEST(ProcFacts, ALiveProcessHasItsExecutableAndItsEnvironment) {
  bool withoutMemory = true;
  const auto exe = processExecutable(getpid(), withoutMemory);
  EXPECT_FALSE(withoutMemory);
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(*exe, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(processExecutable(getpid()), exe);
  EXPECT_TRUE(processStartTime(getpid()).has_value());
}

// An exited child not yet reaped keeps its /proc entry without memory: no program and no
// environment, which a scan then leaves unread.
TEST(ProcFacts, AProcessThatHasExitedHasNoMemory) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(0);
  }
  // Until it has exited, its link still answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool withoutMemory = false;
  while (!withoutMemory && std::chrono::steady_clock::now() < deadline) {
    processExecutable(child, withoutMemory);
    if (!withoutMemory) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_TRUE(withoutMemory);
  EXPECT_EQ(processExecutable(child, withoutMemory), std::nullopt);
  EXPECT_EQ(processEnvironment(child).display, std::nullopt);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Gone altogether: no environment either.
  EXPECT_EQ(processExecutable(child, withoutMemory), std::nullopt);
  EXPECT_TRUE(withoutMemory);
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
