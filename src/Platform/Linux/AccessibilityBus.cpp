#include "AccessibilityBus.h"

namespace quillfen::platform::linux_desktop {

std::optional<std::string> sessionBusAddress() {
  return std::nullopt;
}
std::optional<std::string> accessibilityBusAddress() {
  return std::nullopt;
}
bool accessibilityBusReachable() {
  return false;
}

}  // namespace quillfen::platform::linux_desktop
