// Reaching the AT-SPI accessibility bus without ever starting a bus: its address comes from
// AT_SPI_BUS_ADDRESS, the root window's AT_SPI_BUS, or org.a11y.Bus on the session bus (used
// only when its address is known: DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus), and every
// step is bounded in time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

typedef struct DBusConnection DBusConnection;

namespace quillfen::platform::linux_desktop {

class XcbLink;

// The session bus address, or nullopt when no session bus is known. Never an "autolaunch:"
// address. The layer's one rule for the session bus: the workspace launches only when this
// gives an address, so that GIO never starts a bus either.
std::optional<std::string> sessionBusAddress();

struct AccessibilityBusAddress {
  std::string address;
  // From the root window, which any client of the display can set.
  bool fromDisplay = false;
};

// The process's connection to the accessibility bus, shared by the permission probe and the
// tree reads, and what it learnt of buses that hung. Its mutex guards all three; no call holds
// it while it waits on another process, except for the bounded connection step.
class AccessibilityBusLink {
 public:
  // The root window's AT_SPI_BUS is read over `display`.
  explicit AccessibilityBusLink(std::shared_ptr<XcbLink> display);
  ~AccessibilityBusLink();
  AccessibilityBusLink(const AccessibilityBusLink&) = delete;
  AccessibilityBusLink& operator=(const AccessibilityBusLink&) = delete;

  // Where the accessibility bus is, or nullopt: AT_SPI_BUS_ADDRESS when set; else the root
  // window's AT_SPI_BUS when it names one local socket (what libatspi reads on X11; the bus
  // behind it is trusted only once its socket's owner is this user); else org.a11y.Bus's
  // GetAddress on the session bus. A session bus that once failed to answer in time is not
  // asked again.
  std::optional<AccessibilityBusAddress> address();

  // The connection (private, registered), joined on first use and again after it closed; null
  // when there is none. A bus that once failed to finish connecting in time is not tried
  // again. The caller takes its own reference to keep it.
  DBusConnection* connection();

  // True when the accessibility bus address is known and a connection to it opens.
  bool reachable() { return connection() != nullptr; }

 private:
  const std::shared_ptr<XcbLink> display_;
  std::mutex mutex_;
  DBusConnection* bus_ = nullptr;
  bool busHung_ = false;
  bool sessionHung_ = false;
};

}  // namespace quillfen::platform::linux_desktop
