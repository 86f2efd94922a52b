// The agent's extensions, each checked by what the application then reports over AT-SPI: a
// right click, a hover, a drag, an accessibility press, a value set directly, and screenshots of
// one window or one element.
#include <algorithm>
#include <filesystem>

#include <atspi/atspi.h>

#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

// An object's extents clipped to the screen: what a screenshot of it holds.
std::pair<std::uint32_t, std::uint32_t> visibleSize(const std::array<int, 4>& extents) {
  const auto [screenWidth, screenHeight] = screenSize();
  const auto [x, y, width, height] = extents;
  const int right = std::min(x + width, screenWidth);
  const int bottom = std::min(y + height, screenHeight);
  return {static_cast<std::uint32_t>(right - std::max(x, 0)),
          static_cast<std::uint32_t>(bottom - std::max(y, 0))};
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

class ExtensionTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (!IsSkipped()) {
      factory_ = startApp(kWidgetFactory);
    }
  }
  Accessible showing(const std::function<bool(const Accessible&)>& match,
                     const std::string& what) const {
    std::optional<Accessible> found = findFirst(factory_->application, [&](const Accessible& o) {
      return o.isShowing() && o.isSensitive() && match(o);
    });
    if (!found) {
      throw std::runtime_error("the widget factory shows no " + what);
    }
    return *found;
  }
  std::size_t showingCount(const std::string& role) const {
    return findAll(factory_->application, showingRole(role)).size();
  }
  std::optional<ShownApp> factory_;
};

TEST_F(ExtensionTest, RightClickOpensTheEntrysContextMenu) {
  const Accessible field = showing(
      [](const Accessible& o) { return o.role() == "text" && o.text() == "entry"; }, "entry");
  const std::size_t itemsBefore = showingCount("menu item");
  const AgentRun run = runAgent(makeRequest(
      "gtk3-widget-factory", json::array({action("rightClick", {{"point", centreOf(field)}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_FALSE(run.receipt(0).at("reversible").get<bool>());
  EXPECT_TRUE(waitUntil([&] {
    return findFirst(factory_->application,
                     [](const Accessible& o) {
                       return o.role() == "menu item" && o.isShowing() && o.name() == "Select All";
                     })
        .has_value();
  })) << "no context menu with \"Select All\" appeared";
  EXPECT_GT(showingCount("menu item"), itemsBefore);
}

TEST_F(ExtensionTest, DragMovesASlider) {
  const Accessible slider = showing(
      [](const Accessible& o) {
        const auto e = o.extents();
        return o.role() == "slider" && o.value() && e && (*e)[2] > 2 * (*e)[3] && (*e)[2] > 60;
      },
      "horizontal slider");
  const double before = *slider.value();
  const auto [x, y, width, height] = *slider.extents();
  // From a quarter of its length to three quarters: the value rises whatever it was.
  const json from = {{"x", x + width / 4}, {"y", y + height / 2}};
  const json to = {{"x", x + 3 * width / 4}, {"y", y + height / 2}};
  const AgentRun run = runAgent(makeRequest(
      "gtk3-widget-factory", json::array({action("drag", {{"point", from}, {"to", to}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_TRUE(waitUntil([&] { return slider.value() && *slider.value() > before; }))
      << "the slider stayed at " << slider.value().value_or(-1) << " (was " << before << ")";

  const AgentRun missing = runAgent(
      makeRequest("gtk3-widget-factory", json::array({action("drag", {{"point", from}})})));
  EXPECT_EQ(missing.receipt(0).at("errorMessage"), "os failure: drag requires to");
}

TEST_F(ExtensionTest, HoverSelectsTheMenuItemUnderThePointer) {
  const Accessible field = showing(
      [](const Accessible& o) { return o.role() == "text" && o.text() == "entry"; }, "entry");
  const AgentRun opened = runAgent(makeRequest(
      "gtk3-widget-factory", json::array({action("rightClick", {{"point", centreOf(field)}})})));
  ASSERT_EQ(opened.process.exitStatus, 0) << opened.transcript();
  std::optional<Accessible> item;
  ASSERT_TRUE(waitUntil([&] {
    item = findFirst(factory_->application, [](const Accessible& o) {
      return o.role() == "menu item" && o.isShowing() && o.name() == "Select All";
    });
    return item.has_value();
  })) << "no context menu appeared";
  // The menu tells which of its items is selected: the one under the pointer.
  const Accessible menu(atspi_accessible_get_parent(item->raw(), nullptr));
  const auto selectedName = [&]() -> std::string {
    AtspiSelection* selection = atspi_accessible_get_selection_iface(menu.raw());
    if (selection == nullptr) {
      return "(no selection interface)";
    }
    AtspiAccessible* selected = atspi_selection_get_selected_child(selection, 0, nullptr);
    g_object_unref(selection);
    return selected == nullptr ? "(none)" : Accessible(selected).name();
  };
  ASSERT_NE(selectedName(), "Select All");

  const AgentRun run = runAgent(makeRequest(
      "gtk3-widget-factory", json::array({action("hover", {{"point", centreOf(*item)}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_TRUE(run.receipt(0).at("frontmostTargetMatch").get<bool>());
  EXPECT_TRUE(waitUntil([&] { return selectedName() == "Select All"; }))
      << "the menu's selected item is " << selectedName();
}

TEST_F(ExtensionTest, PressTogglesACheckBoxWhileAnotherApplicationStaysInFront) {
  const std::vector<Accessible> boxes =
      findAll(factory_->application, roleAndName("check box", "checkbutton"));
  ASSERT_EQ(boxes.size(), 6u);
  const Accessible& box = boxes[4];  // sensitive, unchecked at the start
  ASSERT_TRUE(box.isSensitive());
  const bool before = box.isChecked();
  // The first action, the one press performs (recorded in docs/extensions.md).
  AtspiAction* actions = atspi_accessible_get_action_iface(box.raw());
  ASSERT_NE(actions, nullptr);
  gchar* firstAction = atspi_action_get_action_name(actions, 0, nullptr);
  EXPECT_STREQ(firstAction, "click");
  g_free(firstAction);
  g_object_unref(actions);

  const ShownApp demo = startApp(kGtkDemo);
  ASSERT_TRUE(waitUntil([&] { return demo.frame.isActive(); }))
      << "the demo did not take the front";
  const json selector = {{"role", "AXCheckBox"}, {"title", "checkbutton"}, {"index", 4}};
  const AgentRun run = runAgent(
      makeRequest("gtk3-widget-factory", json::array({action("press", {{"selector", selector}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_FALSE(run.receipt(0).at("frontmostTargetMatch").get<bool>());
  EXPECT_FALSE(run.receipt(0).at("reversible").get<bool>());
  EXPECT_TRUE(waitUntil([&] { return box.isChecked() != before; }))
      << "the check box did not change its state";
  EXPECT_TRUE(demo.frame.isActive()) << "the other application lost the front";
  EXPECT_FALSE(factory_->frame.isActive());
}

TEST_F(ExtensionTest, SetValueReplacesAnEntrysTextWithUnicodeText) {
  const Accessible field = showing(
      [](const Accessible& o) { return o.role() == "text" && o.text() == "entry"; }, "entry");
  const std::string marker = "qf-set-value-marker";
  ASSERT_TRUE(field.setText(marker));
  ASSERT_TRUE(waitUntil([&] { return field.text() == marker; }));

  const std::string text = "Grüße, 世界 ✓ é";
  const json selector = {{"role", "AXTextField"}, {"valueContains", marker}};
  const AgentRun run = runAgent(
      makeRequest("gtk3-widget-factory",
                  json::array({action("setValue", {{"selector", selector}, {"text", text}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_TRUE(waitUntil([&] { return field.text() == text; }))
      << "the entry holds \"" << field.text().value_or("(unreadable)") << "\"";
  EXPECT_EQ(occurrences(run.process.out + run.process.err, text), 0u);
}

TEST_F(ExtensionTest, SetValueFillsAPasswordFieldAndNeverEchoesIt) {
  // The demo's entry-buffer window: a plain entry and a password entry sharing one buffer, so
  // the plain one shows what the password entry was given.
  const ShownApp demo = startApp(kGtkDemo, {"--run", "entry_buffer"});
  std::optional<Accessible> password;
  std::optional<Accessible> plain;
  ASSERT_TRUE(waitUntil([&] {
    password = findFirst(demo.application, showingRole("password text"));
    return password.has_value();
  }));
  for (const Accessible& sibling : findAll(demo.application, showingRole("text"))) {
    if (sibling.extents() && (*sibling.extents())[0] == (*password->extents())[0]) {
      plain = sibling;
    }
  }
  ASSERT_TRUE(plain) << "no plain entry beside the password entry";
  // Its position among the text fields, as the agent lists them.
  const AgentRun listing = runAgent(makeRequest(
      "gtk3-demo", json::array({action("query", {{"selector", {{"role", "AXTextField"}}}})})));
  ASSERT_EQ(listing.process.exitStatus, 0) << listing.transcript();
  const auto extents = *password->extents();
  std::optional<std::size_t> index;
  const json& fields = listing.receipt(0).at("queryResult");
  for (std::size_t i = 0; i < fields.size() && !index; ++i) {
    if (fields[i].contains("frame") && fields[i]["frame"]["x"].get<double>() == extents[0] &&
        fields[i]["frame"]["y"].get<double>() == extents[1]) {
      index = i;
    }
  }
  ASSERT_TRUE(index) << "the password entry was not listed";

  const std::string secret = "Pässwörd-s3cret-77";
  const AgentRun run = runAgent(makeRequest(
      "gtk3-demo",
      json::array({action("setValue", {{"selector", {{"role", "AXTextField"}, {"index", *index}}},
                                       {"text", secret}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  EXPECT_TRUE(run.receipt(0).at("succeeded").get<bool>()) << run.transcript();
  EXPECT_TRUE(waitUntil([&] { return plain->text() == secret; }))
      << "the shared buffer holds \"" << plain->text().value_or("(unreadable)") << "\"";
  EXPECT_EQ(occurrences(run.process.out + run.process.err, secret), 0u);
}

TEST_F(ExtensionTest, WindowAndElementScreenshotsHoldExactlyTheirRectangle) {
  const Accessible box = showing(
      [](const Accessible& o) { return o.role() == "check box" && o.extents(); }, "check box");
  const TempDir shots;
  json request = makeRequest(
      "gtk3-widget-factory",
      json::array(
          {action("screenshot", {{"scope", "window"}}),
           action("screenshot", {{"scope", "element"},
                                 {"selector", {{"role", "AXCheckBox"}, {"title", "checkbutton"}}}}),
           action("screenshot", {{"scope", "display"}})}));
  request["screenshotDir"] = shots.path();
  const AgentRun run = runAgent(request);
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(run.receipt(i).at("succeeded").get<bool>()) << run.transcript();
    EXPECT_TRUE(run.receipt(i).at("reversible").get<bool>());
  }
  const auto frame = factory_->frame.extents();
  ASSERT_TRUE(frame);
  EXPECT_EQ(pngSize(run.receipt(0).at("screenshotPath")), visibleSize(*frame));
  EXPECT_EQ(pngSize(run.receipt(1).at("screenshotPath")), visibleSize(*box.extents()));
  const auto [width, height] = screenSize();
  EXPECT_EQ(pngSize(run.receipt(2).at("screenshotPath")),
            (std::pair<std::uint32_t, std::uint32_t>(width, height)));
}

TEST_F(ExtensionTest, CheckMarksReadAsStatesAndPointsOffTheScreenAreRefused) {
  const std::vector<Accessible> boxes =
      findAll(factory_->application, roleAndName("check box", "checkbutton"));
  ASSERT_EQ(boxes.size(), 6u);
  json request = makeRequest(
      "gtk3-widget-factory",
      json::array(
          {action("query", {{"selector", {{"role", "AXCheckBox"}, {"title", "checkbutton"}}}}),
           action("query",
                  {{"selector",
                    {{"role", "AXCheckBox"}, {"title", "checkbutton"}, {"states", {"checked"}}}}}),
           action("click", {{"point", {{"x", -5}, {"y", 10}}}})}));
  request["includeStates"] = true;
  request["reportTruncation"] = true;
  const AgentRun run = runAgent(request);
  ASSERT_EQ(run.process.exitStatus, 2) << run.transcript();
  // Each box twice: the frame is the root's child and one of its windows.
  const json& all = run.receipt(0).at("queryResult");
  ASSERT_EQ(all.size(), 2 * boxes.size()) << run.transcript();
  std::size_t checked = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto states = all.at(i).at("states").get<std::vector<std::string>>();
    const bool marked = std::ranges::find(states, "checked") != states.end();
    EXPECT_EQ(marked, boxes[i % boxes.size()].isChecked()) << "check box " << i;
    checked += marked ? 1 : 0;
  }
  EXPECT_EQ(run.receipt(1).at("queryResult").size(), checked) << run.transcript();
  EXPECT_EQ(run.receipt(2).at("errorMessage"), "os failure: click at -5,10 is not on any display");

  // A budget of five elements reads a cut tree, and says so.
  json small = makeRequest("gtk3-widget-factory", json::array({action("query")}));
  small["nodeBudget"] = 5;
  small["reportTruncation"] = true;
  const AgentRun cut = runAgent(small);
  ASSERT_EQ(cut.process.exitStatus, 0) << cut.transcript();
  EXPECT_EQ(cut.receipt(0).at("queryResult").size(), 5u);
  EXPECT_EQ(cut.receipt(0).at("truncated"), "budget");
  EXPECT_EQ(cut.receipt(0).at("postActionStructuralState").at("truncated"), "budget");
  EXPECT_EQ(cut.receipt(0).at("postActionStructuralState").at("elementCount"), 5);
}

}  // namespace
}  // namespace quillfen::desktop_test
