// Child processes, semaphores, background threads and the steady clock on Linux.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

// Waits for the child `pid` to end and collects it, so that it is left no zombie.
void reap(pid_t pid);

// A post as PostClock::notePostEnded heard of it: when its own work ended and when it
// returned.
struct NotedPost {
  std::chrono::steady_clock::time_point workEnded;
  std::chrono::steady_clock::time_point returned;
};
// How soon after a post a pause must begin to count from the post's end.
inline constexpr std::chrono::microseconds kPostToPause{100};

// Where a pause that begins at `now` starts counting: from the end of the post's work when
// `post` (the thread's last post not yet followed by a pause) returned at most kPostToPause
// before, never later than `now`; from `now` otherwise.
std::chrono::steady_clock::time_point pauseStart(std::chrono::steady_clock::time_point now,
                                                 const std::optional<NotedPost>& post);

// The hand-off from the input to the pause after it: the input notes each post as it returns
// on the posting thread, and the tasks' next sleep on that same thread starts as pauseStart
// says. It keeps the last post of any thread; a pause on another thread neither counts from it
// nor takes it. Its own mutex guards it: a post and a pause may come on different threads.
class PostClock {
 public:
  // Called by the input as a post returns on this thread: `workEnded` is when the post's own
  // work ended (before the processor went to another thread).
  void notePostEnded(std::chrono::steady_clock::time_point workEnded);
  // The post noted on this thread and not followed by a pause yet, taken away; nullopt when the
  // last post was another thread's (it is left for that thread's pause).
  std::optional<NotedPost> takePostOfThisThread();

 private:
  std::mutex mutex_;
  std::optional<NotedPost> last_;
  std::thread::id poster_;
};

class LinuxTasks final : public Tasks {
 public:
  // Pauses count from the posts that `posts` heard of.
  explicit LinuxTasks(PostClock& posts) : posts_(posts) {}

  // posix_spawn without a shell, inheriting the standard streams.
  std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                             const std::vector<std::string>& arguments) override;
  std::shared_ptr<Semaphore> makeSemaphore() override;
  // A detached thread.
  void runAsync(std::function<void()> task) override;
  // The steady clock.
  Seconds now() override;
  // A pause that begins right after a post on the same thread (PostClock) counts from when
  // the post's own work ended: the X server that the post woke may run on this thread's
  // processor before the post returns, and that time is already part of the wait.
  void sleep(Seconds seconds) override;

 private:
  PostClock& posts_;
};

}  // namespace quillfen::platform::linux_desktop
