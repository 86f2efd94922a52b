// A process's state as /proc tells it: whether it can answer at all (running or sleeping) or
// not (stopped, traced, a zombie, gone).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "workspace/ProcFacts.h"

namespace quillfen::platform::linux_desktop {
namespace {

TEST(ProcState, StatText) {
  const struct {
    const char* stat;
    bool runs;
  } cases[] = {
      {"1234 (python3) R 1 1234 1234 0 -1 4194560 1000", true},
      {"1234 (python3) S 1 1234 1234 0 -1", true},
      {"1234 (gtk3-widget-fac) D 1 1234", true},
      {"1234 (kworker/0:1) I 2 0 0", true},
      {"1234 (python3) T 1 1234 1234 0 -1", false},
      {"1234 (gdb target) t 1 1234", false},
      {"1234 (python3) Z 1 1234", false},
      {"1234 (python3) X 1 1234", false},
      // The command's name holds what would end it early: its last parenthesis counts.
      {"1234 (a) S (b)) T 1 1234", false},
      {"1234 (a) T (b)) S 1 1234", true},
      {"1234 (x y) R", true},
      // Nothing readable: a process gone, or a text cut short.
      {"", false},
      {"1234 (python3)", false},
      {"1234 (python3) ", false},
      {"1234 (python3) RS 1", false},
      {"1234 python3 R 1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statSaysRuns(c.stat), c.runs) << c.stat;
  }
}

TEST(ProcState, ProcessesOfThisMachine) {
  EXPECT_TRUE(processRuns(::getpid()));
  EXPECT_FALSE(processRuns(0));
  EXPECT_FALSE(processRuns(-1));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Each change of state is waited for, then read.
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  EXPECT_FALSE(processRuns(child));
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  ASSERT_EQ(::waitpid(child, &status, WCONTINUED), child);
  EXPECT_TRUE(processRuns(child));
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(processRuns(child));  // a zombie until reaped
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(processRuns(child));
}

// A container's processes are visible here too: one in a PID namespace of its own is told
// apart from this one's.
TEST(ProcState, PidNamespaces) {
  EXPECT_TRUE(inOwnPidNamespace(::getpid()));
  EXPECT_FALSE(inOwnPidNamespace(0));
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new user namespace lets an unprivileged process make a PID namespace; its first child
    // lives there.
    pid_t inner = -1;
    if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0) {
      inner = ::fork();
      if (inner == 0) {
        ::pause();
        ::_exit(0);
      }
    }
    (void)!::write(pipeFds[1], &inner, sizeof inner);
    int status = 0;
    if (inner > 0) {
      ::waitpid(inner, &status, 0);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  pid_t inner = -1;
  ASSERT_EQ(::read(pipeFds[0], &inner, sizeof inner), static_cast<ssize_t>(sizeof inner));
  ::close(pipeFds[0]);
  if (inner > 0) {
    EXPECT_TRUE(inOwnPidNamespace(child));
    EXPECT_FALSE(inOwnPidNamespace(inner));
    ::kill(inner, SIGKILL);  // the first process of a namespace ignores what it does not handle
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (inner <= 0) {
    GTEST_SKIP() << "no PID namespace can be made here";
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
