// Large trees of a real application (generated GTK 3 windows): a tree within the node budget is
// read whole, a larger one to exactly the budget, and an application that stops answering is
// asked at most once per operation, so it costs one time-out each.
#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

using LargeTreeTest = DesktopTest;

constexpr int kBudget = 3000;

std::int64_t elementCount(const AgentRun& run, std::size_t receipt) {
  return run.receipt(receipt)
      .at("postActionStructuralState")
      .at("elementCount")
      .get<std::int64_t>();
}

// Objects below and including `root`, as AT-SPI shows them.
std::int64_t objectsBelow(const Accessible& root) {
  return static_cast<std::int64_t>(findAll(
                                       root, [](const Accessible&) { return true; }, 1000000)
                                       .size());
}

TEST_F(LargeTreeTest, TreeWithinTheBudgetIsReadWholeAndALargerOneToExactlyTheBudget) {
  for (const int widgets : {1000, 3000}) {
    SCOPED_TRACE(std::to_string(widgets) + " widgets");
    const std::string id = "org.quillfen.Grid" + std::to_string(widgets);
    const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, std::to_string(widgets)});
    // The walk visits the application's subtree, then each window's subtree again.
    std::int64_t shown = objectsBelow(grid.application);
    for (const Accessible& window : grid.application.children()) {
      shown += objectsBelow(window);
    }
    ASSERT_GT(shown, widgets);
    const AgentRun run = runAgent(makeRequest(id, json::array({action("healthTick")})));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    EXPECT_EQ(elementCount(run, 0), std::min<std::int64_t>(shown, kBudget));
    if (widgets == 1000) {
      EXPECT_LT(shown, kBudget) << "the smaller window must fit in the budget";
    }
  }
}

std::string busNameOf(const Accessible& object) {
  return ATSPI_OBJECT(object.raw())->app->bus_name;
}

// The accessibility bus address, from the session bus (or AT_SPI_BUS_ADDRESS).
std::string accessibilityBusAddressForTests() {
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

// Counts the method calls that reach one bus name over the accessibility bus.
class CallsTo {
 public:
  explicit CallsTo(const std::string& destination) : destination_(destination) {
    address_ = accessibilityBusAddressForTests();
    DBusError error;
    dbus_error_init(&error);
    connection_ =
        address_.empty() ? nullptr : dbus_connection_open_private(address_.c_str(), &error);
    if (connection_ == nullptr || !dbus_bus_register(connection_, &error)) {
      dbus_error_free(&error);
      return;
    }
    DBusMessage* become = dbus_message_new_method_call(
        DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    const std::string rule = "type='method_call',destination='" + destination + "'";
    const char* text = rule.c_str();
    const char** rules = &text;
    dbus_uint32_t flags = 0;
    dbus_message_append_args(become, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &rules, 1, DBUS_TYPE_UINT32,
                             &flags, DBUS_TYPE_INVALID);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection_, become, 2000, &error);
    dbus_message_unref(become);
    monitoring_ = reply != nullptr;
    if (reply != nullptr) {
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
  }
  ~CallsTo() {
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  CallsTo(const CallsTo&) = delete;
  CallsTo& operator=(const CallsTo&) = delete;

  bool monitoring() const { return monitoring_; }

  // The calls seen so far from others than the test: a call of the test's own ends the count
  // (everything sent before it has been relayed by then); nullopt when it is not seen in time.
  std::optional<int> countSoFar() {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* marker = dbus_connection_open_private(address_.c_str(), &error);
    if (marker == nullptr || !dbus_bus_register(marker, &error)) {
      dbus_error_free(&error);
      return std::nullopt;
    }
    const std::string markerName = dbus_bus_get_unique_name(marker);
    DBusMessage* ping = dbus_message_new_method_call(destination_.c_str(), "/",
                                                     "org.freedesktop.DBus.Peer", "Ping");
    dbus_message_set_no_reply(ping, TRUE);
    dbus_connection_send(marker, ping, nullptr);
    dbus_connection_flush(marker);
    dbus_message_unref(ping);
    int count = 0;
    std::optional<int> result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result && std::chrono::steady_clock::now() < deadline &&
           dbus_connection_read_write(connection_, 100)) {
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        const char* sender = dbus_message_get_sender(message);
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
          if (sender != nullptr && markerName == sender) {
            result = count;
          } else if (!result) {
            ++count;
          }
        }
        dbus_message_unref(message);
      }
    }
    dbus_connection_close(marker);
    dbus_connection_unref(marker);
    return result;
  }

 private:
  std::string destination_;
  std::string address_;
  DBusConnection* connection_ = nullptr;
  bool monitoring_ = false;
};

TEST_F(LargeTreeTest, StoppedApplicationIsAskedAtMostOncePerOperation) {
  const std::string id = "org.quillfen.GridStopped";
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, "300"});
  CallsTo calls(busNameOf(grid.application));
  ASSERT_TRUE(calls.monitoring()) << "cannot watch the accessibility bus";
  const pid_t pid = grid.process->pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Four tree reads: the query, and the structural state of each of the three receipts.
  const AgentRun run = runAgent(
      makeRequest(id, json::array({action("healthTick"), action("query"), action("healthTick")})),
      {}, std::chrono::seconds(30));
  const auto asked = calls.countSoFar();
  kill(pid, SIGCONT);
  ASSERT_FALSE(run.process.timedOut) << run.transcript();
  ASSERT_EQ(run.response.at("receipts").size(), 3u) << run.transcript();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_LE(elementCount(run, i), 1) << run.transcript();
  }
  ASSERT_TRUE(asked) << "the monitor did not see the test's own call";
  // Each read waits for one unanswered request at most, then gives the application up.
  EXPECT_GE(*asked, 1);
  EXPECT_LE(*asked, 4);
}

}  // namespace
}  // namespace quillfen::desktop_test
