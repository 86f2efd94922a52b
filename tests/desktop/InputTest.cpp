// Clicks, typing, key combinations and scrolling, each checked by what the application then
// reports over AT-SPI.
#include <string>
#include <thread>

#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

class InputTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (!IsSkipped()) {
      factory_ = startApp(kWidgetFactory);
    }
  }
  // The plain entry of the first page that accepts input; it holds the text "entry".
  Accessible entry() const {
    std::optional<Accessible> found = findFirst(factory_->application, [](const Accessible& o) {
      return o.role() == "text" && o.isShowing() && o.isSensitive() && o.text() == "entry";
    });
    if (!found) {
      throw std::runtime_error("the widget factory shows no entry holding \"entry\"");
    }
    return *found;
  }
  std::optional<ShownApp> factory_;
};

TEST_F(InputTest, ClickOnCheckBoxBySelectorTogglesIt) {
  const std::vector<Accessible> boxes =
      findAll(factory_->application, roleAndName("check box", "checkbutton"));
  // The first three accept no input; of the others, the last is checked at the start.
  ASSERT_EQ(boxes.size(), 6u);
  for (int index : {3, 5}) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(boxes[index].isSensitive());
    const bool before = boxes[index].isChecked();
    const AgentRun run = runAgent(makeRequest(
        "gtk3-widget-factory",
        json::array({action(
            "click", {{"selector",
                       {{"role", "AXCheckBox"}, {"title", "checkbutton"}, {"index", index}}}})})));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    EXPECT_TRUE(run.receipt(0).at("frontmostTargetMatch").get<bool>());
    EXPECT_FALSE(run.receipt(0).at("reversible").get<bool>());
    EXPECT_TRUE(waitUntil([&] { return boxes[index].isChecked() != before; }))
        << "the check box did not change its state";
  }
}

TEST_F(InputTest, TypedTextOutsideTheKeymapArrivesWhole) {
  const Accessible field = entry();
  // The characters missing from the keymap are typed through borrowed keycodes, which the
  // agent gives back when it ends.
  const auto keymapBefore = keyboardMapping();
  const char* const texts[] = {
      "héllo ✓ 日本",
      // More missing characters than keycodes to borrow, the first ones again after their
      // keycodes went to others.
      "āăąćĉċčďđēĕėāăą",
  };
  for (const std::string typed : texts) {
    SCOPED_TRACE(typed);
    ASSERT_TRUE(field.setText(""));
    ASSERT_TRUE(waitUntil([&] { return field.text() == ""; }));
    const AgentRun run = runAgent(
        makeRequest("gtk3-widget-factory",
                    json::array({action("click", {{"point", centreOf(field)}}),
                                 action("typeText", {{"text", typed}}),
                                 action("assert", {{"selector", {{"role", "AXTextField"}}},
                                                   {"expect", {{"valueEquals", typed}}}})})));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    EXPECT_TRUE(waitUntil([&] { return field.text() == typed; }))
        << "the entry holds \"" << field.text().value_or("(unreadable)") << "\"";
    EXPECT_EQ(keyboardMapping(), keymapBefore) << "the keymap was not restored";
  }
}

TEST_F(InputTest, AKeyCombinationRightAfterBorrowedKeycodesArrives) {
  const Accessible field = entry();
  // Four characters missing from the keymap: four spare keycodes are bound while typing, and
  // given back when the agent ends, together, in one change of the keymap. A change per keycode
  // made the widget factory lose the next agent's Ctrl+A now and then (up to 44 in 100).
  const std::string borrowing = "héllo ✓ 日本";
  const auto keymapBefore = keyboardMapping();
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    KeymapChanges changes;
    const AgentRun typing = runAgent(makeRequest(
        "gtk3-widget-factory", json::array({action("click", {{"point", centreOf(field)}}),
                                            action("typeText", {{"text", borrowing}})})));
    ASSERT_EQ(typing.process.exitStatus, 0) << typing.transcript();
    // One notification per binding; the one change that gives them back is told in two.
    EXPECT_LE(changes.count(), 4 + 2) << "the borrowed keycodes were given back one by one";
    EXPECT_EQ(keyboardMapping(), keymapBefore) << "the keymap was not restored";
    const AgentRun replacing = runAgent(
        makeRequest("gtk3-widget-factory", json::array({action("keyPress", {{"keys", {"ctrl+a"}}}),
                                                        action("typeText", {{"text", "plain"}})})));
    ASSERT_EQ(replacing.process.exitStatus, 0) << replacing.transcript();
    EXPECT_TRUE(waitUntil([&] { return field.text() == "plain"; }))
        << "the entry holds \"" << field.text().value_or("(unreadable)")
        << "\": the select-all was lost";
  }
}

TEST_F(InputTest, CommandAndControlBothSelectAll) {
  const Accessible field = entry();
  for (const char* combination : {"cmd+a", "ctrl+a"}) {
    SCOPED_TRACE(combination);
    const AgentRun click = runAgent(makeRequest(
        "gtk3-widget-factory", json::array({action("click", {{"point", centreOf(field)}})})));
    ASSERT_EQ(click.process.exitStatus, 0) << click.transcript();
    ASSERT_TRUE(waitUntil([&] { return field.isFocused() && !field.selection(); }))
        << "the click did not put the caret into the entry";
    const AgentRun press = runAgent(makeRequest(
        "gtk3-widget-factory", json::array({action("keyPress", {{"keys", {combination}}})})));
    ASSERT_EQ(press.process.exitStatus, 0) << press.transcript();
    const int length = static_cast<int>(field.text().value_or("").size());
    EXPECT_TRUE(waitUntil([&] {
      return field.selection() == std::pair{0, length};
    })) << "the selection does not cover the text";
  }
}

TEST_F(InputTest, DoubleClickSelectsAWord) {
  const Accessible field = entry();
  const AgentRun run = runAgent(makeRequest(
      "gtk3-widget-factory", json::array({action("doubleClick", {{"point", centreOf(field)}})})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  // The two clicks count as one double click only when they arrive close enough together.
  EXPECT_TRUE(waitUntil([&] {
    return field.selection() == std::pair{0, 5};
  })) << "the entry's one word \"entry\" is not selected";
}

TEST_F(InputTest, ScrollMovesTheViewInTheGivenDirection) {
  // The text view of the first page, and the vertical scroll bar of its scrolled window.
  const std::optional<Accessible> pane =
      findFirst(factory_->application, [](const Accessible& object) {
        if (object.role() != "scroll pane" || !object.isShowing()) {
          return false;
        }
        for (const Accessible& child : object.children()) {
          if (child.role() == "text" && child.text().value_or("").starts_with("Lorem ipsum")) {
            return true;
          }
        }
        return false;
      });
  ASSERT_TRUE(pane);
  std::optional<Accessible> bar;
  for (const Accessible& child : pane->children()) {
    if (child.role() == "scroll bar" && child.isShowing()) {
      bar = child;
    }
  }
  ASSERT_TRUE(bar);
  const double top = bar->value().value_or(-1);
  const json at = centreOf(*pane);

  // Negative vertical amounts scroll the content up, so the view moves down the text.
  const AgentRun down = runAgent(makeRequest(
      "gtk3-widget-factory",
      json::array({action("scroll", {{"scroll", {{"dx", 0}, {"dy", -200}, {"at", at}}}})})));
  ASSERT_EQ(down.process.exitStatus, 0) << down.transcript();
  double lower = top;
  ASSERT_TRUE(waitUntil([&] {
    lower = bar->value().value_or(-1);
    return lower > top;
  })) << "scroll bar stayed at "
      << top;

  const AgentRun up = runAgent(makeRequest(
      "gtk3-widget-factory",
      json::array({action("scroll", {{"scroll", {{"dx", 0}, {"dy", 120}, {"at", at}}}})})));
  ASSERT_EQ(up.process.exitStatus, 0) << up.transcript();
  EXPECT_TRUE(waitUntil([&] { return bar->value().value_or(-1) < lower; }))
      << "scroll bar stayed at " << lower;
}

TEST_F(InputTest, TwoRequestsAtOnceTypeOneAfterTheOther) {
  const Accessible field = entry();
  ASSERT_TRUE(field.setText(""));
  const AgentRun click = runAgent(makeRequest(
      "gtk3-widget-factory", json::array({action("click", {{"point", centreOf(field)}})})));
  ASSERT_EQ(click.process.exitStatus, 0) << click.transcript();
  ASSERT_TRUE(waitUntil([&] { return field.isFocused() && field.text() == ""; }));
  // Started together, the two agents take the seat in turn: each text arrives whole.
  const std::string first(24, 'a');
  const std::string second(24, 'b');
  AgentRun runs[2];
  std::thread other([&] {
    runs[1] = runAgent(
        makeRequest("gtk3-widget-factory", json::array({action("typeText", {{"text", second}})})));
  });
  runs[0] = runAgent(
      makeRequest("gtk3-widget-factory", json::array({action("typeText", {{"text", first}})})));
  other.join();
  for (const AgentRun& run : runs) {
    EXPECT_EQ(run.process.exitStatus, 0) << run.transcript();
  }
  EXPECT_TRUE(waitUntil([&] { return field.text().value_or("").size() == 48; }));
  const std::string text = field.text().value_or("");
  EXPECT_TRUE(text == first + second || text == second + first) << "the entry holds " << text;
}

}  // namespace
}  // namespace quillfen::desktop_test
