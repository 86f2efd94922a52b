// Work that may block without a time limit (Xlib waiting for a reply, libdbus authenticating)
// run on a helper thread that the caller waits for only so long.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quillfen::platform::linux_desktop {

// Runs `work` on a helper thread and answers whether it finished within `limit`; when it did
// not, the helper is left to finish (or hang) on its own, so `work` must own everything it
// touches (capture shared state, never the caller's locals).
bool runWithin(std::chrono::milliseconds limit, std::function<void()> work);

// runWithin for work that comes often (an exchange per typed character): one helper thread,
// started on first use, runs the work items one after another, so an item costs two thread
// hand-overs instead of a thread. Once an item did not finish within its limit the helper is
// left to it, and every later run answers false at once.
class BoundedWorker {
 public:
  BoundedWorker();
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;

  // Runs `work` on the helper; true when it finished within `limit`. As with runWithin, `work`
  // must own what it touches unless the caller gives that up on false.
  bool run(std::chrono::milliseconds limit, std::function<void()> work);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillfen::platform::linux_desktop
