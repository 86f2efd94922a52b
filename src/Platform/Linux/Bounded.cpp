#include "Bounded.h"

#include <condition_variable>
#include <cstdint>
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
struct BoundedWorker::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> pending;  // the item handed over, until the helper takes it
  std::uint64_t handedOver = 0;   // items handed over so far
  std::uint64_t finished = 0;     // items finished so far
  bool started = false;
  bool stopping = false;
  bool stuck = false;  // an item overran its limit
  std::thread helper;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [this] { return stopping || pending != nullptr; });
      if (pending == nullptr) {
        return;
      }
      auto work = std::move(pending);
      pending = nullptr;
      lock.unlock();
      work();
      work = nullptr;  // what the item owns is released before the caller goes on
      lock.lock();
      ++finished;
      changed.notify_all();
    }
  }
};

BoundedWorker::BoundedWorker() : state_(std::make_shared<State>()) {}

BoundedWorker::~BoundedWorker() {
  std::unique_lock lock(state_->mutex);
  if (!state_->started) {
    return;
  }
  state_->stopping = true;
  state_->changed.notify_all();
  const bool stuck = state_->stuck;
  lock.unlock();
  if (stuck) {
    state_->helper.detach();  // it keeps the state alive
  } else {
    state_->helper.join();
  }
}

bool BoundedWorker::run(std::chrono::milliseconds limit, std::function<void()> work) {
  std::unique_lock lock(state_->mutex);
  if (state_->stuck) {
    return false;
  }
  if (!state_->started) {
    try {
      state_->helper = std::thread([state = state_] { state->serve(); });
    } catch (const std::system_error&) {
      return false;
    }
    state_->started = true;
  }
  state_->pending = std::move(work);
  const std::uint64_t item = ++state_->handedOver;
  state_->changed.notify_all();
  if (!state_->changed.wait_for(lock, limit, [&] { return state_->finished >= item; })) {
    state_->stuck = true;
    return false;
  }
  return true;
}

}  // namespace quillfen::platform::linux_desktop
