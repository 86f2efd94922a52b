#include "BusWatch.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "AtspiReader.h"

namespace quillfen::desktop_test {
namespace {

constexpr const char* kMarker =
    "type='method_call',interface='org.freedesktop.DBus.Peer',member='Ping'";

}  // namespace

std::string accessibilityBusAddress() {
  if (const char* preset = std::getenv("AT_SPI_BUS_ADDRESS"); preset != nullptr && *preset) {
    return preset;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (session == nullptr) {
    dbus_error_free(&error);
    return {};
  }
  dbus_connection_set_exit_on_disconnect(session, FALSE);
  DBusMessage* ask =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, ask, 2000, &error);
  dbus_message_unref(ask);
  std::string address;
  const char* text = nullptr;
  if (reply != nullptr &&
      dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
    address = text;
  }
  if (reply != nullptr) {
    dbus_message_unref(reply);
  }
  dbus_error_free(&error);
  dbus_connection_close(session);
  dbus_connection_unref(session);
  return address;
}

std::string busNameOf(const Accessible& object) {
  return ATSPI_OBJECT(object.raw())->app->bus_name;
}

BusWatch::BusWatch(const std::string& destination, const std::string& rule)
    : destination_(destination), address_(accessibilityBusAddress()) {
  if (address_.empty()) {
    return;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address_.c_str(), &error);
  if (connection == nullptr || !dbus_bus_register(connection, &error)) {
    dbus_error_free(&error);
    if (connection != nullptr) {
      dbus_connection_close(connection);
      dbus_connection_unref(connection);
    }
    return;
  }
  const std::string watched = rule + ",destination='" + destination + "'";
  const std::string marker = std::string(kMarker) + ",destination='" + destination + "'";
  std::vector<const char*> rules{watched.c_str(), marker.c_str()};
  const char** list = rules.data();
  dbus_uint32_t flags = 0;
  DBusMessage* become = dbus_message_new_method_call(
      DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
  dbus_message_append_args(become, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list,
                           static_cast<int>(rules.size()), DBUS_TYPE_UINT32, &flags,
                           DBUS_TYPE_INVALID);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, become, 2000, &error);
  dbus_message_unref(become);
  dbus_error_free(&error);
  if (reply == nullptr) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return;
  }
  dbus_message_unref(reply);
  connection_ = connection;
}

BusWatch::~BusWatch() {
  if (connection_ != nullptr) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
}

std::optional<int> BusWatch::countSoFar() {
  const auto paths = pathsSoFar();
  if (!paths) {
    return std::nullopt;
  }
  return static_cast<int>(paths->size());
}

std::optional<std::vector<std::string>> BusWatch::pathsSoFar() {
  if (connection_ == nullptr) {
    return std::nullopt;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* marker = dbus_connection_open_private(address_.c_str(), &error);
  if (marker == nullptr || !dbus_bus_register(marker, &error)) {
    dbus_error_free(&error);
    return std::nullopt;
  }
  const std::string markerName = dbus_bus_get_unique_name(marker);
  DBusMessage* ping =
      dbus_message_new_method_call(destination_.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping");
  dbus_message_set_no_reply(ping, TRUE);
  dbus_connection_send(marker, ping, nullptr);
  dbus_connection_flush(marker);
  dbus_message_unref(ping);
  std::vector<std::string> paths;
  std::optional<std::vector<std::string>> result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!result && std::chrono::steady_clock::now() < deadline &&
         dbus_connection_read_write(connection_, 100)) {
    while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
      const char* sender = dbus_message_get_sender(message);
      if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        if (sender != nullptr && markerName == sender) {
          result = paths;
        } else if (!result &&
                   !dbus_message_is_method_call(message, "org.freedesktop.DBus.Peer", "Ping")) {
          const char* path = dbus_message_get_path(message);
          paths.emplace_back(path != nullptr ? path : "");
        }
      }
      dbus_message_unref(message);
    }
  }
  dbus_connection_close(marker);
  dbus_connection_unref(marker);
  return result;
}

}  // namespace quillfen::desktop_test
