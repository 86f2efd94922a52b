// How long the layer waits on another process (the X server, a bus, an application), each
// limit named once here, and the helper that stops waiting. A process that takes longer counts
// as hung: the answer fails, the agent goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace quillfen::platform::linux_desktop {

// One exchange with the X server (Xlib or XCB), and opening a connection to it.
inline constexpr std::chrono::milliseconds kXReplyTimeout{2000};
// A whole screen capture, which may take longer than one exchange (a large screen over a slow
// link) but stays below the driver's own deadline for the screenshot.
inline constexpr std::chrono::milliseconds kCaptureTimeout{6000};
// One D-Bus request (an AT-SPI call, org.a11y.Bus, a bus's Hello).
inline constexpr std::chrono::milliseconds kBusCallTimeout{1000};
// An application's first answer in an operation, while its process runs (neither stopped nor a
// zombie): a toolkit builds its accessible objects when first asked, and an application busy
// building a large window answers nothing meanwhile (a GTK 3 window of 3000 widgets made in
// Python took more than kBusCallTimeout). A process that does not run is given kBusCallTimeout
// as before, and once the application has answered, every later request of the operation is.
inline constexpr std::chrono::milliseconds kFirstAnswerTimeout{5000};
// How often the process's state is looked at while its first answer is awaited past
// kBusCallTimeout: a process stopped meanwhile is given up at the next look.
inline constexpr std::chrono::milliseconds kFirstAnswerStateInterval{100};
// An element that lists no action yet: how long its action count is asked again, and how
// often, before its default action fails. Gecko loads a page element's actions only once a
// client asks for them, some 20 ms after the first question.
inline constexpr std::chrono::milliseconds kActionsLoadWait{1000};
inline constexpr std::chrono::milliseconds kActionsAskInterval{20};
// Connecting through libdbus, whose handshake has no time-out of its own, and then Hello (on
// the session bus with the address call after it).
inline constexpr std::chrono::milliseconds kBusConnectTimeout = 2 * kBusCallTimeout;
// How long a launch is watched for the new process's first top-level window, and how often
// the windows are looked at meanwhile.
inline constexpr std::chrono::milliseconds kLaunchWindowWatch{9000};
inline constexpr std::chrono::milliseconds kLaunchWatchInterval{50};

// A limit in the int milliseconds that libdbus and GLib take.
constexpr int inMilliseconds(std::chrono::milliseconds limit) {
  return static_cast<int>(limit.count());
}

// Runs `work` on a helper thread and answers whether it finished within `limit`. Work that may
// block without a time limit of its own (Xlib waiting for a reply, xcb_connect, libdbus
// authenticating) goes through here. When it did not finish, the helper is left to finish (or
// hang) on its own, so `work` must own everything it touches (capture shared state, never the
// caller's locals); what it leaves behind is freed by the last owner.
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
  // Whether every item handed over so far has finished (and the helper is not given up),
  // without waiting. What those items wrote is then visible to the caller.
  bool idle() const;

 private:
  struct HelperQueue;
  std::shared_ptr<HelperQueue> queue_;
};

}  // namespace quillfen::platform::linux_desktop
