// Reaching the AT-SPI accessibility bus without ever starting a bus: the session bus is used
// only when its address is known (DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus), and every
// step is bounded in time.
#pragma once

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace quillfen::platform::linux_desktop {

// The session bus address, or nullopt when no session bus is known. Never an "autolaunch:"
// address.
std::optional<std::string> sessionBusAddress();

// The accessibility bus address that org.a11y.Bus on the session bus gives, or nullopt.
std::optional<std::string> accessibilityBusAddress();

// A connection to the message bus at `address` (with its Hello done), or null when it does not
// answer within a second. The caller owns the reference.
GDBusConnection* connectMessageBus(const std::string& address);

// True when the accessibility bus address is known and a connection to it opens.
bool accessibilityBusReachable();

}  // namespace quillfen::platform::linux_desktop
