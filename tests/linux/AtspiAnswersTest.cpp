// What the layer makes of an application's answers, without a desktop: the state attributes
// from a state set, a value from a text reply (its placeholders left out, no Text interface no
// value), and the wait for an element's actions in virtual time.
#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "atspi/AtspiProtocol.h"
#include "rules/ActionWait.h"

namespace quillfen::platform::linux_desktop {
namespace {

using atspi::Reply;

// A reply as libdbus would deliver it: a method return filled by `fill`.
Reply replyWith(const std::function<void(DBusMessageIter&)>& fill) {
  DBusMessage* call = dbus_message_new_method_call(":1.5", "/org/a11y/atspi/accessible/9",
                                                   "org.a11y.atspi.Text", "GetText");
  dbus_message_set_serial(call, 3);
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter args;
  dbus_message_iter_init_append(reply, &args);
  fill(args);
  dbus_message_set_serial(reply, 4);
  dbus_message_unref(call);
  return Reply::fromLibdbus(reply);
}

Reply textReply(const char* text) {
  return replyWith([&](DBusMessageIter& args) {
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text);
  });
}

std::uint64_t statesOf(std::initializer_list<AtspiStateType> states) {
  std::uint64_t set = 0;
  for (const auto state : states) {
    set |= std::uint64_t{1} << state;
  }
  return set;
}

TEST(AtspiAnswers, StateNumbersAreLibatspis) {
  const struct {
    std::uint32_t layer;
    AtspiStateType atspi;
  } cases[] = {
      {atspi::kStateChecked, ATSPI_STATE_CHECKED},
      {atspi::kStateDefunct, ATSPI_STATE_DEFUNCT},
      {atspi::kStateEditable, ATSPI_STATE_EDITABLE},
      {atspi::kStateEnabled, ATSPI_STATE_ENABLED},
      {atspi::kStateExpandable, ATSPI_STATE_EXPANDABLE},
      {atspi::kStateExpanded, ATSPI_STATE_EXPANDED},
      {atspi::kStateFocused, ATSPI_STATE_FOCUSED},
      {atspi::kStateSelected, ATSPI_STATE_SELECTED},
      {atspi::kStateSensitive, ATSPI_STATE_SENSITIVE},
      {atspi::kStateShowing, ATSPI_STATE_SHOWING},
      {atspi::kStateVisible, ATSPI_STATE_VISIBLE},
      {atspi::kStateManagesDescendants, ATSPI_STATE_MANAGES_DESCENDANTS},
      {atspi::kStateIndeterminate, ATSPI_STATE_INDETERMINATE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.layer, static_cast<std::uint32_t>(c.atspi));
  }
}

TEST(AtspiAnswers, StateAttributesReadTheStateSet) {
  const struct {
    const char* what;
    std::string_view attribute;
    std::uint64_t states;
    std::int32_t status;
    bool holds;
  } cases[] = {
      {"GTK 4 sets only sensitive", "AXEnabled", statesOf({ATSPI_STATE_SENSITIVE}), 0, true},
      {"enabled alone", "AXEnabled", statesOf({ATSPI_STATE_ENABLED}), 0, true},
      {"insensitive GTK 3 check box", "AXEnabled",
       statesOf({ATSPI_STATE_FOCUSABLE, ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE}), 0, false},
      {"focused", "AXFocused", statesOf({ATSPI_STATE_FOCUSED}), 0, true},
      {"focusable only", "AXFocused", statesOf({ATSPI_STATE_FOCUSABLE}), 0, false},
      {"selected", "AXSelected", statesOf({ATSPI_STATE_SELECTED}), 0, true},
      {"selectable only", "AXSelected", statesOf({ATSPI_STATE_SELECTABLE}), 0, false},
      {"expanded", "AXExpanded", statesOf({ATSPI_STATE_EXPANDABLE, ATSPI_STATE_EXPANDED}), 0, true},
      {"collapsed", "AXExpanded", statesOf({ATSPI_STATE_EXPANDABLE, ATSPI_STATE_COLLAPSED}), 0,
       false},
      {"not expandable", "AXExpanded", statesOf({ATSPI_STATE_SENSITIVE}),
       kAXErrorAttributeUnsupported, false},
      {"editable", kAttributeEditable, statesOf({ATSPI_STATE_EDITABLE}), 0, true},
      {"read only", kAttributeEditable, statesOf({ATSPI_STATE_READ_ONLY}), 0, false},
      {"showing and visible", kAttributeShowing,
       statesOf({ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE}), 0, true},
      {"a background tab's element: visible only", kAttributeShowing,
       statesOf({ATSPI_STATE_VISIBLE}), 0, false},
      {"showing only", kAttributeShowing, statesOf({ATSPI_STATE_SHOWING}), 0, false},
      {"defunct", "AXEnabled", statesOf({ATSPI_STATE_DEFUNCT, ATSPI_STATE_SENSITIVE}),
       kAXErrorCannotComplete, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(atspi::isStateAttribute(c.attribute));
    const AttributeResult result = atspi::stateAttribute(c.attribute, c.states);
    EXPECT_EQ(result.status, c.status);
    if (c.status == kAXErrorSuccess) {
      ASSERT_TRUE(result.value);
      EXPECT_EQ(std::get<bool>(*result.value), c.holds);
    } else {
      EXPECT_FALSE(result.value);
    }
  }
  EXPECT_EQ(atspi::stateAttribute("AXEnabled", std::nullopt).status, kAXErrorCannotComplete);
  // GTK 4 sets no SHOWING: visible is showing there.
  const auto gtk4 = [](std::uint64_t states) {
    return std::get<bool>(*atspi::stateAttribute(kAttributeShowing, states, false).value);
  };
  EXPECT_TRUE(gtk4(statesOf({ATSPI_STATE_VISIBLE})));
  EXPECT_FALSE(gtk4(statesOf({ATSPI_STATE_FOCUSABLE})));
  for (const char* other : {"AXValue", "AXRole", "AXMinimized"}) {
    EXPECT_FALSE(atspi::isStateAttribute(other)) << other;
  }
}

TEST(AtspiAnswers, ACheckMarkReadsItsStates) {
  const struct {
    ValueKind kind;
    std::uint64_t states;
    double value;
  } cases[] = {
      {ValueKind::checked, statesOf({ATSPI_STATE_CHECKED}), 1},
      {ValueKind::checked, statesOf({ATSPI_STATE_INDETERMINATE}), 2},
      {ValueKind::checked, statesOf({ATSPI_STATE_HORIZONTAL, ATSPI_STATE_SENSITIVE}), 0},
      {ValueKind::checked, statesOf({ATSPI_STATE_COLLAPSED, ATSPI_STATE_CHECKED}), 1},
      {ValueKind::selected, statesOf({ATSPI_STATE_SELECTED}), 1},
      {ValueKind::selected, statesOf({ATSPI_STATE_CHECKED}), 0},
  };
  for (const auto& c : cases) {
    const AttributeResult result = atspi::markOf(c.kind, c.states);
    ASSERT_EQ(result.status, kAXErrorSuccess);
    EXPECT_EQ(std::get<double>(*result.value), c.value) << "states " << c.states;
  }
  EXPECT_EQ(atspi::markOf(ValueKind::checked, statesOf({ATSPI_STATE_DEFUNCT})).status,
            kAXErrorCannotComplete);
}

TEST(AtspiAnswers, ATextValueLeavesOutThePlaceholdersOfItsChildren) {
  const struct {
    const char* text;
    std::string value;
  } cases[] = {
      {"no answer yet", "no answer yet"},
      {"A paragraph with \xEF\xBF\xBC inside.", "A paragraph with  inside."},
      {"\xEF\xBF\xBC\xEF\xBF\xBC", ""},
      {"\xEF\xBF\xBCstart and end\xEF\xBF\xBC", "start and end"},
      // Other characters of the same block stay.
      {"replacement \xEF\xBF\xBD stays", "replacement \xEF\xBF\xBD stays"},
  };
  for (const auto& c : cases) {
    const AttributeResult result = atspi::valueAttribute(ValueKind::text, textReply(c.text));
    ASSERT_EQ(result.status, kAXErrorSuccess) << c.text;
    EXPECT_EQ(std::get<std::string>(*result.value), c.value);
  }
}

TEST(AtspiAnswers, WithoutTheTextInterfaceThereIsNoValue) {
  const struct {
    Reply reply;
    std::int32_t status;
  } cases[] = {
      {Reply::failed(DBUS_ERROR_UNKNOWN_METHOD), kAXErrorNoValue},
      {Reply::failed(DBUS_ERROR_UNKNOWN_INTERFACE), kAXErrorNoValue},
      {Reply::failed(DBUS_ERROR_UNKNOWN_OBJECT), kAXErrorCannotComplete},
      {Reply::failed(DBUS_ERROR_NO_REPLY), kAXErrorCannotComplete},
      {Reply(), kAXErrorCannotComplete},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atspi::valueAttribute(ValueKind::text, c.reply).status, c.status)
        << c.reply.errorName();
  }
  // A password field's text is never read, whatever came.
  const AttributeResult secret = atspi::valueAttribute(ValueKind::secret, textReply("hunter2"));
  ASSERT_EQ(secret.status, kAXErrorSuccess);
  EXPECT_TRUE(std::holds_alternative<OtherValue>(*secret.value));
}

TEST(AtspiAnswers, AChildAtAnIndexIsReadWithoutTheNullObject) {
  const auto child = [](const char* bus, const char* path) {
    return replyWith([&](DBusMessageIter& args) {
      DBusMessageIter entry;
      dbus_message_iter_open_container(&args, DBUS_TYPE_STRUCT, nullptr, &entry);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &bus);
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_OBJECT_PATH, &path);
      dbus_message_iter_close_container(&args, &entry);
    });
  };
  const auto cell = atspi::childObject(child(":1.3", "/org/a11y/atspi/accessible/1499"));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->first, ":1.3");
  EXPECT_EQ(cell->second, "/org/a11y/atspi/accessible/1499");
  EXPECT_FALSE(atspi::childObject(child(":1.3", atspi::kNullPath)));
  EXPECT_FALSE(atspi::childObject(textReply("not an object")));
  EXPECT_FALSE(atspi::childObject(Reply::failed(DBUS_ERROR_UNKNOWN_METHOD)));
}

// A clock that moves only when slept on.
struct VirtualClock {
  double now = 100;
  std::vector<double> pauses;
  ActionWaitClock clock() {
    return {[this] { return now; },
            [this](double seconds) {
              pauses.push_back(seconds);
              now += seconds;
            }};
  }
};

TEST(ActionWait, AsksAgainUntilTheActionsAreLoadedWithinTheBound) {
  using std::chrono::milliseconds;
  const struct {
    const char* what;
    std::vector<std::optional<std::int32_t>> answers;  // the last one repeats
    std::optional<std::int32_t> result;
    std::size_t questions;
  } cases[] = {
      {"GTK answers at once", {1}, 1, 1},
      {"Gecko loads them on the first question", {0, 1}, 1, 2},
      {"loaded later", {0, 0, 0, 2}, 2, 4},
      {"never: 0 after the bound", {0}, 0, 51},
      {"the question fails", {std::nullopt}, std::nullopt, 1},
      {"fails while waiting", {0, std::nullopt}, std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock time;
    std::size_t asked = 0;
    const auto result =
        awaitActions([&] { return c.answers[std::min(asked++, c.answers.size() - 1)]; },
                     time.clock(), milliseconds(20), milliseconds(1000));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(asked, c.questions);
    EXPECT_LE(time.now - 100, 1.0 + 1e-9);
    for (const double pause : time.pauses) {
      EXPECT_LE(pause, 0.02 + 1e-12);
    }
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
