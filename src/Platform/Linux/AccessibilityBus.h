// Reaching the AT-SPI accessibility bus without ever starting a bus: the session bus is used
// only when its address is known (DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus), and every
// step is bounded in time.
#pragma once

#include <optional>
#include <string>

namespace quillfen::platform::linux_desktop {

// The session bus address, or nullopt when no session bus is known. Never an "autolaunch:"
// address. The layer's one rule for the session bus: the workspace launches only when this
// gives an address, so that GIO never starts a bus either.
std::optional<std::string> sessionBusAddress();

// The accessibility bus address that org.a11y.Bus on the session bus gives, or nullopt.
std::optional<std::string> accessibilityBusAddress();

// True when the accessibility bus address is known and a connection to it opens.
bool accessibilityBusReachable();

}  // namespace quillfen::platform::linux_desktop
