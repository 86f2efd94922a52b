// Work that may block without a time limit (Xlib waiting for a reply, libdbus authenticating)
// run on a helper thread that the caller waits for only so long.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quillfen::platform::linux_desktop {

// Runs `work` on a helper thread and answers whether it finished within `limit`; when it did
// not, the helper is left to finish (or hang) on its own, so `work` must own everything it
// touches (capture shared state, never the caller's locals).
bool runWithin(std::chrono::milliseconds limit, std::function<void()> work);

// runWithin for work that comes often (an exchange per typed character): one helper thread,
// started on first use, runs the work items one after another in the order handed over, so an
// item costs a hand-over instead of a thread. Once a wait for items ran out of time the helper
// is left to them, and every later call answers false at once.
class BoundedWorker {
 public:
  // Items handed over and not yet finished, beyond which `post` waits.
  static constexpr std::size_t kMaxWaiting = 64;

  BoundedWorker();
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // Runs `work` after every item handed over before it; true when it finished within `limit`.
  // As with runWithin, `work` must own what it touches unless the caller gives that up on false.
  bool run(std::chrono::milliseconds limit, std::function<void()> work);
  // Hands `work` over without waiting for it, except, when kMaxWaiting items are waiting, for
  // one of them to finish within `limit`. False when the helper is given up (`work` never runs).
  bool post(std::chrono::milliseconds limit, std::function<void()> work);
  // Waits until every item handed over so far has finished; false when `limit` passed first.
  bool drain(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillfen::platform::linux_desktop
