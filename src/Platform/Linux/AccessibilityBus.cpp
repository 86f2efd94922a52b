#include "AccessibilityBus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

#include "Bounded.h"
#include "Ownership.h"

namespace quillfen::platform::linux_desktop {
namespace {

// Each step (connect, call) waits at most this long; the probes answer "not granted" after.
constexpr int kStepTimeoutMs = inMilliseconds(kBusCallTimeout);

// g_dbus_connection_new_for_address_sync has no time limit: a bus that accepts the socket and
// never answers the handshake would hang it. The asynchronous form runs on a private main
// context, given up after the deadline.
GObjectRef<GDBusConnection> connectBounded(const std::string& address) {
  struct Attempt {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } attempt;
  const GMainContextRef context(g_main_context_new());
  const ThreadDefaultContext inContext(context.get());
  const GObjectRef<GCancellable> cancellable(g_cancellable_new());
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Attempt*>(data);
        a->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        a->done = true;
      },
      &attempt);
  const gint64 deadline = g_get_monotonic_time() + gint64{kStepTimeoutMs} * 1000;
  const GSourceRef timer(g_timeout_source_new(kStepTimeoutMs));
  // Only wakes the loop at the deadline.
  g_source_set_callback(
      timer.get(), [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(timer.get(), context.get());
  while (!attempt.done && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context.get(), TRUE);
  }
  if (!attempt.done) {
    g_cancellable_cancel(cancellable.get());
    // The callback still runs once after cancelling; it must not outlive `attempt`.
    while (!attempt.done) {
      g_main_context_iteration(context.get(), TRUE);
    }
  }
  return GObjectRef<GDBusConnection>(attempt.connection);
}

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    // An autolaunch address would start a bus.
    if (std::string_view(address).find("autolaunch:") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::string(address);
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    if (isSocket(socket)) {
      return "unix:path=" + socket;
    }
  }
  return std::nullopt;
}

std::optional<std::string> accessibilityBusAddress() {
  const auto session = sessionBusAddress();
  if (!session) {
    return std::nullopt;
  }
  const auto bus = connectBounded(*session);
  if (bus == nullptr) {
    return std::nullopt;
  }
  // NO_AUTO_START: asking must not start the bus launcher either.
  const GVariantRef reply(g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kStepTimeoutMs, nullptr, nullptr));
  if (reply == nullptr) {
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  std::optional<std::string> result;
  if (address != nullptr && *address != '\0') {
    result = address;
  }
  return result;
}

bool accessibilityBusReachable() {
  const auto address = accessibilityBusAddress();
  if (!address) {
    return false;
  }
  return connectBounded(*address) != nullptr;
}

}  // namespace quillfen::platform::linux_desktop
