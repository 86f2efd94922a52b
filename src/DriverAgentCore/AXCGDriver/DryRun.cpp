// What a dry run asks of the desktop: the checks the input operations make before their first
// event, made with reads only.

#include "AXCGDriver/AXCGDriver.h"

namespace quillfen {

UIDriver::TargetState AXCGDriver::targetState(const std::string& bundleId) {
  const bool running = !platform_.workspace.runningApplications(bundleId).empty();
  return {running || platform_.workspace.bundleLocation(bundleId).has_value(), running};
}

void AXCGDriver::checkPointer(const std::string& bundleId, const std::string& gesture,
                              std::optional<Point> point) {
  const auto target = inputTarget(bundleId);
  if (point) {
    confirmOnDisplay(gesture, point->x, point->y);
    confirmOverTarget(target, gesture, point->x, point->y);
    return;
  }
  const auto pointer = platform_.workspace.pointerLocation();
  if (!pointer) {
    throw DriverError::osFailure(gesture + " without at: the pointer's place is unknown");
  }
  confirmOverTarget(target, gesture, pointer->x, pointer->y);
}

}  // namespace quillfen
