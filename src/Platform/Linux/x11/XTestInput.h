// Synthesised input through the XTest extension: the seam's plain-value events performed as
// fake X input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "Platform/Platform.h"
#include "posix/Bounded.h"
#include "posix/LinuxTasks.h"

namespace quillfen::platform::linux_desktop {

class XTestInput final : public Input {
 public:
  // Every post is noted on `posts`, for the pause after it.
  explicit XTestInput(PostClock& posts);
  ~XTestInput() override;
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void warpPointer(double x, double y) override;
  // Sources make no difference to fake X input; one can always be made.
  std::unique_ptr<EventSource> makeEventSource(std::int32_t stateId) override;
  // None can be made without a server, nor a mouse event other than a left press or release.
  bool post(std::span<const Event> events) override;

 private:
  struct Connection;
  // The connection, opened on first use and again after the server went away; null when no
  // server can be reached, or once one failed to answer in time. Called with mutex_ held.
  std::shared_ptr<Connection> connection();
  // Runs `work` on the connection, on the input's helper thread, within the X time-out; a
  // server that does not answer in time is given up for good. Called with mutex_ held.
  void perform(std::function<void(Connection&)> work);
  // As perform, without waiting for `work` (it is bounded by the next wait). Called with mutex_
  // held.
  void performLater(std::function<void(Connection&)> work);
  void restoreKeymap();
  // One event of a post, with mutex_ held.
  void postOne(const MouseEvent& event);
  void postOne(const KeyEvent& event);
  void postOne(const ScrollEvent& event);
  PostClock& posts_;
  std::mutex mutex_;
  BoundedWorker worker_;  // runs every exchange with the server
  std::shared_ptr<Connection> connection_;
  bool unresponsive_ = false;
};

}  // namespace quillfen::platform::linux_desktop
