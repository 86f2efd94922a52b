// What a dry run asks of the desktop: the checks the input operations make before their first
// event, made with reads only.

#include "AXCGDriver/AXCGDriver.h"
#include "AXCGDriver/KeyTables.h"
#include "Text.h"

namespace quillfen {

UIDriver::TargetState AXCGDriver::targetState(const std::string& bundleId) {
  const bool running = platform_.workspace.anyRunning(bundleId);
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

void AXCGDriver::checkKeys(const std::vector<std::string>& keys) {
  // The main key is what pressKeys looks up: the last non-empty piece between the "+"s, lower
  // case; an entry with none sends nothing.
  for (const auto& entry : keys) {
    const std::string lowered = text::toLower(entry);
    const std::size_t end = lowered.find_last_not_of('+');
    if (end == std::string::npos) {
      continue;
    }
    const std::size_t plus = lowered.rfind('+', end);
    const std::size_t start = plus == std::string::npos ? 0 : plus + 1;
    const std::string key = lowered.substr(start, end + 1 - start);
    if (!keys::keyCode(key)) {
      throw DriverError::osFailure("unknown key: " + key);
    }
  }
}

std::optional<Rect> AXCGDriver::checkElement(const std::string& bundleId,
                                             const ElementSelector& selector) {
  const platform::ElementRef element = selectedElement(bundleId, selector);
  confirmEnabled(bundleId, element, selector);
  return frame(element);
}

}  // namespace quillfen
