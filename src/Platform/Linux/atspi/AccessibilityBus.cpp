#include "atspi/AccessibilityBus.h"

#include <dbus/dbus.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "posix/Bounded.h"
#include "posix/LinuxEnvironment.h"
#include "rules/BusAddress.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop {
namespace {

// Each call waits at most this long.
constexpr int kStepTimeoutMs = inMilliseconds(kBusCallTimeout);

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void closeAndUnref(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// Whether the process at the other end of the connection's socket runs as this user.
bool servedByThisUser(DBusConnection* connection) {
  int socket = -1;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return dbus_connection_get_unix_fd(connection, &socket) &&
         ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         length == sizeof credentials && credentials.uid == ::getuid();
}

// A private connection to the bus at `address`, registered (Hello); null when it fails, or when
// `ownerChecked` and the socket is not this user's (checked before anything is sent). May block
// without limit: libdbus waits for the authentication handshake without a time-out.
DBusConnection* connectUnbounded(const std::string& address, bool ownerChecked) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  dbus_error_free(&error);
  if (connection == nullptr) {
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (ownerChecked && !servedByThisUser(connection)) {
    closeAndUnref(connection);
    return nullptr;
  }
  if (!dbus_bus_register(connection, &error)) {
    dbus_error_free(&error);
    closeAndUnref(connection);
    return nullptr;
  }
  return connection;
}

// What the helper thread of one bounded attempt leaves for its caller.
struct Attempt {
  DBusConnection* connection = nullptr;
  std::optional<std::string> address;
  ~Attempt() {
    if (connection != nullptr) {
      closeAndUnref(connection);
    }
  }
};

// org.a11y.Bus's answer on the session bus at `session`; NO_AUTO_START: asking must not start
// the bus launcher either.
std::optional<std::string> askSessionBus(const std::string& session) {
  DBusConnection* bus = connectUnbounded(session, false);
  if (bus == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> result;
  DBusMessage* call =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  if (call != nullptr) {
    dbus_message_set_auto_start(call, FALSE);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(bus, call, kStepTimeoutMs, &error);
    const char* address = nullptr;
    if (reply != nullptr &&
        dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) &&
        address != nullptr && *address != '\0') {
      result = address;
    }
    if (reply != nullptr) {
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    dbus_message_unref(call);
  }
  closeAndUnref(bus);
  return result;
}

}  // namespace

std::optional<std::string> sessionBusAddress() {
  if (const char* address = environment::dbusSessionBusAddress();
      address != nullptr && *address != '\0') {
    // An autolaunch address would start a bus.
    if (std::string_view(address).find("autolaunch:") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(address);
  }
  if (const char* runtime = environment::xdgRuntimeDir(); runtime != nullptr && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    if (isSocket(socket)) {
      return "unix:path=" + socket;
    }
  }
  return std::nullopt;
}

AccessibilityBusLink::AccessibilityBusLink(std::shared_ptr<XcbLink> display)
    : display_(std::move(display)) {}

AccessibilityBusLink::~AccessibilityBusLink() {
  if (bus_ != nullptr) {
    closeAndUnref(bus_);
  }
}

std::optional<AccessibilityBusAddress> AccessibilityBusLink::address() {
  dbus_threads_init_default();
  if (const char* preset = environment::atSpiBusAddress(); preset != nullptr && *preset) {
    return AccessibilityBusAddress{preset, false};
  }
  // One local socket only: the property is anyone's to set, and other kinds of address can run
  // programs or leave the machine.
  if (auto published = X11Windows(*display_).rootAccessibilityBus();
      published && isLocalSocketAddress(*published)) {
    return AccessibilityBusAddress{std::move(*published), true};
  }
  const auto session = sessionBusAddress();
  {
    std::lock_guard lock(mutex_);
    if (!session || sessionHung_) {
      return std::nullopt;
    }
  }
  auto attempt = std::make_shared<Attempt>();
  if (!runWithin(kBusConnectTimeout,
                 [attempt, session] { attempt->address = askSessionBus(*session); })) {
    std::lock_guard lock(mutex_);
    sessionHung_ = true;  // the helper keeps whatever it gets
    return std::nullopt;
  }
  if (!attempt->address) {
    return std::nullopt;
  }
  return AccessibilityBusAddress{*attempt->address, false};
}

DBusConnection* AccessibilityBusLink::connection() {
  std::unique_lock lock(mutex_);
  if (bus_ != nullptr && !dbus_connection_get_is_connected(bus_)) {
    closeAndUnref(bus_);
    bus_ = nullptr;
  }
  if (bus_ != nullptr || busHung_) {
    return bus_;
  }
  lock.unlock();
  const auto found = address();
  lock.lock();
  if (!found || bus_ != nullptr) {
    return bus_;
  }
  auto attempt = std::make_shared<Attempt>();
  if (!runWithin(kBusConnectTimeout, [attempt, found] {
        attempt->connection = connectUnbounded(found->address, found->fromDisplay);
      })) {
    busHung_ = true;
    return nullptr;
  }
  bus_ = std::exchange(attempt->connection, nullptr);
  return bus_;
}

}  // namespace quillfen::platform::linux_desktop
