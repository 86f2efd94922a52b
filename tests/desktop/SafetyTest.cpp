// What the agent must never do: show the contents of a password field, or send input to an
// application that was not confirmed frontmost.
#include <atspi/atspi.h>

#include <set>
#include <string>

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
  BusWatch texts(busNameOf(demo.application),
                 "type='method_call',interface='org.a11y.atspi.Text',member='GetText'");
  ASSERT_TRUE(texts.monitoring()) << "cannot watch the accessibility bus";

  // Through the bus, where the monitor sees every request (the agent otherwise talks straight
  // to the application; the requests are the same).
  const AgentRun run = runAgent(
      makeRequest("gtk3-demo",
                  json::array({action("query", {{"selector", {{"role", "AXTextField"}}}})})),
      EnvironmentChange().set("QUILLFEN_ATSPI_BUS_ONLY", "1"));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const auto asked = texts.pathsSoFar();
  ASSERT_TRUE(asked) << "the monitor did not see the test's own call";
  const std::set<std::string> paths(asked->begin(), asked->end());
  const std::string passwordPath = ATSPI_OBJECT(password->raw())->path;
  EXPECT_FALSE(paths.empty()) << "the agent asked no element for its text";
  EXPECT_EQ(paths.count(passwordPath), 0u) << "the password field was asked for its text";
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
