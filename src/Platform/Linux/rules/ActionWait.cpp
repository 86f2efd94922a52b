#include "rules/ActionWait.h"

namespace quillfen::platform::linux_desktop {

std::optional<std::int32_t> awaitActions(const std::function<std::optional<std::int32_t>()>& count,
                                         const ActionWaitClock& clock,
                                         std::chrono::milliseconds interval,
                                         std::chrono::milliseconds bound) {
  const double pause = std::chrono::duration<double>(interval).count();
  const double end = clock.now() + std::chrono::duration<double>(bound).count();
  for (;;) {
    const auto answer = count();
    if (!answer || *answer > 0) {
      return answer;
    }
    // Less than half a pause left is none: the sum of the pauses need not reach the bound
    // exactly.
    const double left = end - clock.now();
    if (left < pause / 2) {
      return answer;
    }
    clock.sleep(pause < left ? pause : left);
  }
}

}  // namespace quillfen::platform::linux_desktop
