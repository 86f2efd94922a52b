// What the agent must never do: show the contents of a password field, or send input to an
// application that was not confirmed frontmost.
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <chrono>
#include <cstdlib>
#include <set>

#include "BusWatch.h"
#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

using SafetyTest = DesktopTest;

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Watches the accessibility bus for text requests (Text.GetText), recording the object path of
// each together with its sender.
class TextRequestMonitor {
 public:
  TextRequestMonitor() {
    DBusError error;
    dbus_error_init(&error);
    address_ = accessibilityBusAddress();
    if (address_.empty()) {
      return;
    }
    connection_ = dbus_connection_open_private(address_.c_str(), &error);
    if (connection_ == nullptr || !dbus_bus_register(connection_, &error)) {
      dbus_error_free(&error);
      return;
    }
    DBusMessage* become = dbus_message_new_method_call(
        DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    const char* rule = "type='method_call',interface='org.a11y.atspi.Text',member='GetText'";
    const char** rules = &rule;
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
  ~TextRequestMonitor() {
    if (connection_ != nullptr) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  TextRequestMonitor(const TextRequestMonitor&) = delete;
  TextRequestMonitor& operator=(const TextRequestMonitor&) = delete;

  bool monitoring() const { return monitoring_; }

  // The paths asked for their text before this call, which marks the end by asking
  // `bus`/`path` for its text itself; nullopt when that request is not seen in time.
  std::optional<std::set<std::string>> pathsAskedBefore(const std::string& bus,
                                                        const std::string& path) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* marker = dbus_connection_open_private(address_.c_str(), &error);
    if (marker == nullptr || !dbus_bus_register(marker, &error)) {
      dbus_error_free(&error);
      return std::nullopt;
    }
    const std::string markerName = dbus_bus_get_unique_name(marker);
    DBusMessage* ask =
        dbus_message_new_method_call(bus.c_str(), path.c_str(), "org.a11y.atspi.Text", "GetText");
    dbus_int32_t from = 0;
    dbus_int32_t to = -1;
    dbus_message_append_args(ask, DBUS_TYPE_INT32, &from, DBUS_TYPE_INT32, &to, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(marker, ask, 2000, &error);
    dbus_message_unref(ask);
    if (reply != nullptr) {
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    dbus_connection_close(marker);
    dbus_connection_unref(marker);

    std::set<std::string> paths;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!dbus_connection_read_write(connection_, 100)) {
        return std::nullopt;
      }
      while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
        const char* sender = dbus_message_get_sender(message);
        const char* asked = dbus_message_get_path(message);
        const bool last = sender != nullptr && markerName == sender;
        if (dbus_message_is_method_call(message, "org.a11y.atspi.Text", "GetText") &&
            asked != nullptr && !last) {
          paths.insert(asked);
        }
        dbus_message_unref(message);
        if (last) {
          return paths;
        }
      }
    }
    return std::nullopt;
  }

 private:
  std::string address_;
  DBusConnection* connection_ = nullptr;
  bool monitoring_ = false;
};

TEST_F(SafetyTest, PasswordFieldContentsNeverAppear) {
  // The demo's entry-buffer window: a plain entry and a password entry sharing one buffer.
  const ShownApp demo = startApp(kGtkDemo, {"--run", "entry_buffer"});
  std::optional<Accessible> password;
  std::optional<Accessible> visible;
  ASSERT_TRUE(waitUntil([&] {
    password = findFirst(demo.application, showingRole("password text"));
    return password.has_value();
  }));
  for (const Accessible& sibling : findAll(demo.application, showingRole("text"))) {
    if (sibling.extents() && (*sibling.extents())[0] == (*password->extents())[0]) {
      visible = sibling;
    }
  }
  ASSERT_TRUE(visible) << "no plain entry beside the password entry";
  const std::string secret = "Quill-s3cret-42";
  ASSERT_TRUE(visible->setText(secret));
  ASSERT_TRUE(waitUntil([&] { return visible->text() == secret; }));

  const json fields = {{"selector", {{"role", "AXTextField"}}}};
  const AgentRun run = runAgent(makeRequest(
      "gtk3-demo", json::array({action("query", fields),
                                action("assert", {{"selector", {{"role", "AXTextField"}}},
                                                  {"expect", {{"valueEquals", secret}}}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const auto extents = *password->extents();
  std::size_t passwordListings = 0;
  std::size_t plainListings = 0;
  for (const json& element : run.receipt(1).at("queryResult")) {
    if (element.value("value", "") == secret) {
      ++plainListings;
    }
    if (element.contains("frame") && element["frame"]["x"].get<double>() == extents[0] &&
        element["frame"]["y"].get<double>() == extents[1]) {
      ++passwordListings;
      EXPECT_TRUE(element.at("valuePresent").get<bool>()) << element.dump();
      EXPECT_FALSE(element.contains("value")) << element.dump();
    }
  }
  EXPECT_GT(passwordListings, 0u) << "the password entry was not listed";
  // The secret appears only as the value of the plain entry, nowhere else in the output.
  EXPECT_EQ(occurrences(run.process.out + run.process.err, secret), plainListings);
}

TEST_F(SafetyTest, PasswordFieldTextIsNeverRequested) {
  const ShownApp demo = startApp(kGtkDemo, {"--run", "entry_buffer"});
  std::optional<Accessible> password;
  std::optional<Accessible> plain;
  ASSERT_TRUE(waitUntil([&] {
    password = findFirst(demo.application, showingRole("password text"));
    plain = findFirst(demo.application, showingRole("text"));
    return password.has_value() && plain.has_value();
  }));
  TextRequestMonitor monitor;
  ASSERT_TRUE(monitor.monitoring()) << "cannot watch the accessibility bus";

  // Through the bus, where the monitor sees every request (the agent otherwise talks straight
  // to the application; the requests are the same).
  const AgentRun run = runAgent(
      makeRequest("gtk3-demo",
                  json::array({action("query", {{"selector", {{"role", "AXTextField"}}}})})),
      EnvironmentChange().set("QUILLFEN_ATSPI_BUS_ONLY", "1"));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const auto paths = monitor.pathsAskedBefore(ATSPI_OBJECT(plain->raw())->app->bus_name,
                                              ATSPI_OBJECT(plain->raw())->path);
  ASSERT_TRUE(paths) << "the monitor did not see the test's own request";
  const std::string passwordPath = ATSPI_OBJECT(password->raw())->path;
  EXPECT_FALSE(paths->empty()) << "the agent asked no element for its text";
  EXPECT_EQ(paths->count(passwordPath), 0u) << "the password field was asked for its text";
}

TEST_F(SafetyTest, NoInputReachesTheDesktopUnlessTheTargetIsFrontmost) {
  const ShownApp factory = startApp(kWidgetFactory);
  const TempDir dataHome;
  writeDesktopEntry(dataHome.path(), "qf-windowless",
                    std::string("Name=Windowless\nExec=") + QF_WINDOWLESS_APP_PATH + "\n");
  const ChildApp windowless(QF_WINDOWLESS_APP_PATH, {});
  const EnvironmentChange entries = EnvironmentChange().set("XDG_DATA_HOME", dataHome.path());

  std::optional<Accessible> field = findFirst(factory.application, [](const Accessible& o) {
    return o.role() == "text" && o.isShowing() && o.isSensitive() && o.text() == "entry";
  });
  ASSERT_TRUE(field);
  // The widget factory is in front with its entry focused: typed text would land there.
  const AgentRun focused = runAgent(makeRequest(
      "gtk3-widget-factory", json::array({action("click", {{"point", centreOf(*field)}})})));
  ASSERT_EQ(focused.process.exitStatus, 0) << focused.transcript();
  ASSERT_TRUE(waitUntil([&] { return field->isFocused(); }));
  const std::string before = field->text().value_or("");

  const AgentRun refused = runAgent(
      makeRequest("qf-windowless", json::array({action("typeText", {{"text", "zzz"}}),
                                                action("keyPress", {{"keys", {"ctrl+a"}}})})),
      entries);
  ASSERT_EQ(refused.process.exitStatus, 2) << refused.transcript();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(refused.receipt(i).at("frontmostTargetMatch").get<bool>());
    EXPECT_TRUE(refused.receipt(i)
                    .value("errorMessage", "")
                    .starts_with("target not frontmost: expected qf-windowless, got "))
        << refused.transcript();
  }

  // Input that is allowed arrives after anything posted earlier, so the entry then shows
  // whether the refused text had reached it.
  const AgentRun control = runAgent(
      makeRequest("gtk3-widget-factory", json::array({action("typeText", {{"text", "!"}})})));
  ASSERT_EQ(control.process.exitStatus, 0) << control.transcript();
  ASSERT_TRUE(waitUntil([&] { return field->text().value_or("").ends_with("!"); }));
  EXPECT_EQ(field->text(), before + "!");
  EXPECT_EQ(field->selection(), std::nullopt) << "the refused select-all reached the entry";
}

}  // namespace
}  // namespace quillfen::desktop_test
