// Reaching the AT-SPI accessibility bus without ever starting a bus: its address comes from
// AT_SPI_BUS_ADDRESS, the root window's AT_SPI_BUS, or org.a11y.Bus on the session bus (used
// only when its address is known: DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus), and every
// step is bounded in time.
#pragma once

#include <optional>
#include <string>

typedef struct DBusConnection DBusConnection;

namespace quillfen::platform::linux_desktop {

// The session bus address, or nullopt when no session bus is known. Never an "autolaunch:"
// address. The layer's one rule for the session bus: the workspace launches only when this
// gives an address, so that GIO never starts a bus either.
std::optional<std::string> sessionBusAddress();

// Where the accessibility bus is, or nullopt: AT_SPI_BUS_ADDRESS when set; else the root
// window's AT_SPI_BUS when it names one local socket (what libatspi reads on X11; the bus
// behind it is trusted only once its socket's owner is this user); else org.a11y.Bus's
// GetAddress on the session bus.
struct AccessibilityBusAddress {
  std::string address;
  // From the root window, which any client of the display can set.
  bool fromDisplay = false;
};
std::optional<AccessibilityBusAddress> accessibilityBusAddress();

// The process's connection to the accessibility bus (private, registered), joined on first use
// and again after it closed, shared by the permission probe and the tree reads; null when there
// is none. A bus that once failed to finish connecting in time is not tried again. The caller
// takes its own reference to keep it.
DBusConnection* accessibilityBus();

// True when the accessibility bus address is known and a connection to it opens.
bool accessibilityBusReachable();

}  // namespace quillfen::platform::linux_desktop
