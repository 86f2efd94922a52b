// How an element's default action waits for its actions: an application may list none until a
// client asks for them (Gecko loads a page element's actions on the first question, and drops
// a DoAction that comes before, answering true). A pure rule over the questions and the clock
// it is given, so it tests in virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace quillfen::platform::linux_desktop {

struct ActionWaitClock {
  std::function<double()> now;        // seconds, any fixed origin
  std::function<void(double)> sleep;  // seconds
};

// Asks `count` until it answers more than 0, and no longer than `bound` after the first
// question, pausing `interval` between questions. The last answer: 0 when the actions never
// came, nullopt when a question could not be answered (nothing more is asked then).
std::optional<std::int32_t> awaitActions(const std::function<std::optional<std::int32_t>()>& count,
                                         const ActionWaitClock& clock,
                                         std::chrono::milliseconds interval,
                                         std::chrono::milliseconds bound);

}  // namespace quillfen::platform::linux_desktop
