#include "Bounded.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillfen::platform::linux_desktop {

bool runWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  struct Completion {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  auto completion = std::make_shared<Completion>();
  try {
    std::thread([completion, task = std::move(work)]() mutable {
      task();
      task = nullptr;  // what the task owns is released here, before the caller goes on
      {
        std::lock_guard lock(completion->mutex);
        completion->done = true;
      }
      completion->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock lock(completion->mutex);
  return completion->finished.wait_for(lock, limit, [&] { return completion->done; });
}

}  // namespace quillfen::platform::linux_desktop
