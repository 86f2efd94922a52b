#include "posix/Bounded.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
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

// Shared with the helper, which outlives the worker when an item hangs.
struct BoundedWorker::HelperQueue {
  std::mutex mutex;
  std::condition_variable handed;             // the helper waits on it for items
  std::condition_variable finishing;          // callers wait on it for items to finish
  std::deque<std::function<void()>> waiting;  // handed over, not yet taken by the helper
  std::uint64_t handedOver = 0;               // items handed over so far
  std::uint64_t finished = 0;                 // items finished so far
  bool started = false;
  bool stopping = false;
  bool stuck = false;  // a wait for items ran out of time
  std::thread helper;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      handed.wait(lock, [this] { return stopping || !waiting.empty(); });
      if (waiting.empty()) {
        return;
      }
      auto work = std::move(waiting.front());
      waiting.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // what the item owns is released before the caller goes on
      lock.lock();
      ++finished;
      finishing.notify_all();
    }
  }

  // Waits, with the lock held, until `item` has finished; gives the helper up when `limit`
  // passes first.
  bool awaitItem(std::unique_lock<std::mutex>& lock, std::uint64_t item,
                 std::chrono::milliseconds limit) {
    if (!finishing.wait_for(lock, limit, [&] { return finished >= item; })) {
      stuck = true;
    }
    return !stuck;
  }

  // Hands `work` over with the lock held; the item's number, or 0 when given up.
  std::uint64_t handOver(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                         std::function<void()> work, const std::shared_ptr<HelperQueue>& self) {
    if (stuck) {
      return 0;
    }
    if (!started) {
      try {
        helper = std::thread([self] { self->serve(); });
      } catch (const std::system_error&) {
        return 0;
      }
      started = true;
    }
    if (handedOver - finished >= kMaxWaiting &&
        !awaitItem(lock, handedOver - kMaxWaiting + 1, limit)) {
      return 0;
    }
    waiting.push_back(std::move(work));
    return ++handedOver;
  }
};

BoundedWorker::BoundedWorker() : queue_(std::make_shared<HelperQueue>()) {}

BoundedWorker::~BoundedWorker() {
  std::unique_lock lock(queue_->mutex);
  if (!queue_->started) {
    return;
  }
  queue_->stopping = true;  // the helper finishes what was handed over, then ends
  queue_->handed.notify_one();
  // A posted item may hang where nobody waited for it yet: that is waited for only so long.
  constexpr std::chrono::seconds kLastItems{2};
  const bool stuck = queue_->stuck || !queue_->awaitItem(lock, queue_->handedOver, kLastItems);
  lock.unlock();
  if (stuck) {
    queue_->helper.detach();  // it keeps the state alive
  } else {
    queue_->helper.join();
  }
}

bool BoundedWorker::run(std::chrono::milliseconds limit, std::function<void()> work) {
  std::unique_lock lock(queue_->mutex);
  const std::uint64_t item = queue_->handOver(lock, limit, std::move(work), queue_);
  if (item == 0) {
    return false;
  }
  queue_->handed.notify_one();
  return queue_->awaitItem(lock, item, limit);
}

bool BoundedWorker::post(std::chrono::milliseconds limit, std::function<void()> work) {
  std::unique_lock lock(queue_->mutex);
  if (queue_->handOver(lock, limit, std::move(work), queue_) == 0) {
    return false;
  }
  // Woken after the lock is free, so that the helper does not wake only to wait for it.
  lock.unlock();
  queue_->handed.notify_one();
  return true;
}

bool BoundedWorker::idle() const {
  std::lock_guard lock(queue_->mutex);
  return !queue_->stuck && queue_->finished == queue_->handedOver;
}

bool BoundedWorker::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(queue_->mutex);
  return !queue_->stuck && queue_->awaitItem(lock, queue_->handedOver, limit);
}

}  // namespace quillfen::platform::linux_desktop
