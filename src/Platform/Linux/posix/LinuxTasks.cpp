#include "posix/LinuxTasks.h"

#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace quillfen::platform::linux_desktop {
namespace {

class CountingSemaphore final : public Semaphore {
 public:
  void signal() override {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_one();
  }

  bool wait(Seconds timeout) override {
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout > 0 ? timeout : 0));
    if (!changed_.wait_until(lock, deadline, [this] { return count_ > 0; })) {
      return false;
    }
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

class SpawnedProcess final : public ChildProcess {
 public:
  explicit SpawnedProcess(pid_t pid) : pid_(pid) {}
  ~SpawnedProcess() override {
    if (!waited_) {
      // Nobody waits for it any more; it must not stay a zombie.
      try {
        std::thread(reap, pid_).detach();
      } catch (const std::system_error&) {
      }
    }
  }
  void waitUntilExit() override {
    if (!waited_) {
      reap(pid_);
      waited_ = true;
    }
  }

 private:
  pid_t pid_;
  bool waited_ = false;
};

}  // namespace

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::unique_ptr<ChildProcess> LinuxTasks::startProcess(const std::string& executable,
                                                       const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : arguments) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return nullptr;
  }
  return std::make_unique<SpawnedProcess>(pid);
}

std::shared_ptr<Semaphore> LinuxTasks::makeSemaphore() {
  return std::make_shared<CountingSemaphore>();
}

void LinuxTasks::runAsync(std::function<void()> task) {
  std::thread(std::move(task)).detach();
}

Seconds LinuxTasks::now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// The driver pauses after every typed character, and works for some tens of microseconds
// between pauses. The kernel's default 50 us of timer slack would add to each pause; and on a
// busy machine a thread that wakes with the default slice (0.75 ms times 1 + log2 of the
// processors: 2.8 ms on 15) may wait for the running thread's whole slice before it runs. A
// shorter slice lets it run as it wakes (kernels from 6.12 on; earlier ones ignore the
// request); 0.5 ms is below the default on any machine and several times the work between
// pauses, so the work is not cut short by its own slice running out.
bool wakeOnTime() {
  const bool slack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  // The system call's own layout (its first version); <linux/sched/types.h> clashes with
  // glibc's <sched.h>, and glibc 2.36 has no wrapper.
  struct {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
  } attributes{};
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0 ||
      attributes.sched_policy != SCHED_OTHER) {
    return slack;
  }
  constexpr std::uint64_t kSliceNs = 500'000;
  // Not handed on: threads and processes started from here (a launched application) get the
  // default slice.
  constexpr std::uint64_t kResetOnFork = 0x01;
  attributes.size = sizeof attributes;
  attributes.sched_flags = kResetOnFork;
  attributes.sched_runtime = kSliceNs;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0 && slack;
}

}  // namespace

std::chrono::steady_clock::time_point pauseStart(std::chrono::steady_clock::time_point now,
                                                 const std::optional<NotedPost>& post) {
  if (!post || post->returned > now || now - post->returned > kPostToPause) {
    return now;
  }
  return std::min(post->workEnded, now);
}

void PostClock::notePostEnded(std::chrono::steady_clock::time_point workEnded) {
  const auto returned = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  last_ = NotedPost{workEnded, returned};
  poster_ = std::this_thread::get_id();
}

std::optional<NotedPost> PostClock::takePostOfThisThread() {
  std::lock_guard lock(mutex_);
  if (!last_ || poster_ != std::this_thread::get_id()) {
    return std::nullopt;
  }
  return std::exchange(last_, std::nullopt);
}

void LinuxTasks::sleep(Seconds seconds) {
  thread_local const bool onTime = wakeOnTime();
  (void)onTime;
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  const auto start = pauseStart(now, posts_.takePostOfThisThread());
  if (seconds <= 0) {
    return;
  }
  // A processor that went idle during the pause is slow to wake here (a virtual machine's idle
  // processor is the host's to schedule; docs/benchmarks-archive.md), which typing pays after every
  // character. So the thread sleeps until shortly before the end and waits out the rest
  // awake: at most kAwakeEnd per pause, about 2 % of one processor while typing.
  constexpr auto kAwakeEnd = std::chrono::microseconds(200);
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  if (end - Clock::now() > kAwakeEnd) {
    std::this_thread::sleep_until(end - kAwakeEnd);
  }
  while (Clock::now() < end) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace quillfen::platform::linux_desktop
