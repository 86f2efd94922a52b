// A shared holder of one value through which an asynchronous completion hands its result to a
// caller that waits for it with a deadline.
//
// The waiter takes the value with close(); from then on every put() is discarded. A completion
// that arrives after the waiter gave up therefore never reaches it, and the lock keeps the
// waiter's read and a late write from overlapping.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace quillfen {

template <typename T>
class Box {
 public:
  Box() = default;
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  static std::shared_ptr<Box> make() { return std::make_shared<Box>(); }

  // Stores the value unless the box was closed; true when it was stored.
  bool put(T value) {
    std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    value_ = std::move(value);
    return true;
  }

  // Closes the box and returns what it holds (a default-made T when nothing was put).
  T close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool closed_ = false;
};

}  // namespace quillfen
