#include "AccessibilityBus.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string_view>

namespace quillfen::platform::linux_desktop {
namespace {

// Each step (connect, call) waits at most this long; the probes answer "not granted" after.
constexpr int kStepTimeoutMs = 1000;

template <typename T>
struct GObjectPtr {
  T* object = nullptr;
  ~GObjectPtr() {
    if (object != nullptr) {
      g_object_unref(object);
    }
  }
};

// g_dbus_connection_new_for_address_sync has no time limit: a bus that accepts the socket and
// never answers the handshake would hang it. The asynchronous form runs on a private main
// context, given up after the deadline.
GDBusConnection* connectBounded(const std::string& address) {
  struct Attempt {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } attempt;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GCancellable* cancellable = g_cancellable_new();
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Attempt*>(data);
        a->connection = g_dbus_connection_new_for_address_finish(result, nullptr);
        a->done = true;
      },
      &attempt);
  const gint64 deadline = g_get_monotonic_time() + gint64{kStepTimeoutMs} * 1000;
  GSource* timer = g_timeout_source_new(kStepTimeoutMs);
  // Only wakes the loop at the deadline.
  g_source_set_callback(
      timer, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(timer, context);
  while (!attempt.done && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(context, TRUE);
  }
  if (!attempt.done) {
    g_cancellable_cancel(cancellable);
    // The callback still runs once after cancelling; it must not outlive `attempt`.
    while (!attempt.done) {
      g_main_context_iteration(context, TRUE);
    }
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancellable);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return attempt.connection;
}

bool isSocket(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

GDBusConnection* connectMessageBus(const std::string& address) {
  return connectBounded(address);
}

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
  GObjectPtr<GDBusConnection> bus{connectBounded(*session)};
  if (bus.object == nullptr) {
    return std::nullopt;
  }
  // NO_AUTO_START: asking must not start the bus launcher either.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.object, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kStepTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) {
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> result;
  if (address != nullptr && *address != '\0') {
    result = address;
  }
  g_variant_unref(reply);
  return result;
}

bool accessibilityBusReachable() {
  const auto address = accessibilityBusAddress();
  if (!address) {
    return false;
  }
  GObjectPtr<GDBusConnection> bus{connectBounded(*address)};
  return bus.object != nullptr;
}

}  // namespace quillfen::platform::linux_desktop
