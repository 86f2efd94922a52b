// Child processes, semaphores, background threads and the steady clock on Linux. The system
// script runner does not exist here: its activation statement is answered in-process by the
// workspace's forced activation.
#pragma once

#include <sys/types.h>

#include "LinuxWorkspace.h"
#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

// Waits for the child `pid` to end and collects it, so that it is left no zombie.
void reap(pid_t pid);

class LinuxTasks final : public Tasks {
 public:
  // `workspace` answers the script runner's statement; it must outlive this object.
  explicit LinuxTasks(LinuxWorkspace& workspace) : workspace_(workspace) {}

  // posix_spawn without a shell, inheriting the standard streams. The script runner's path
  // with exactly its activation statement activates at once and gives a child that has already
  // ended; any other arguments to it give nullptr.
  std::unique_ptr<ChildProcess> startProcess(const std::string& executable,
                                             const std::vector<std::string>& arguments) override;
  std::shared_ptr<Semaphore> makeSemaphore() override;
  // A detached thread.
  void runAsync(std::function<void()> task) override;
  // The steady clock.
  Seconds now() override;
  void sleep(Seconds seconds) override;

 private:
  LinuxWorkspace& workspace_;
};

}  // namespace quillfen::platform::linux_desktop
