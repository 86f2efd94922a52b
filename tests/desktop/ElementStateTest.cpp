// What the Linux layer says of an element's states on a real application (GTK 3's widget
// factory, whose insensitive widgets answer true to an action and take a text anyway), and
// that it sends nothing to an element that could not be acted on by hand.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "BusWatch.h"
#include "LayerTest.h"

namespace quillfen::desktop_test {
namespace {

using platform::AttributeResult;
using platform::ElementRef;
using platform::TreeReadPlan;

class ElementStateTest : public LayerTest {
 protected:
  AttributeResult read(const ElementRef& element, std::string_view attribute) {
    return layer.copyAttributeValue(element, attribute);
  }
  std::string text(const ElementRef& element, std::string_view attribute) {
    const AttributeResult result = read(element, attribute);
    const auto* s = result.value ? std::get_if<std::string>(&*result.value) : nullptr;
    return s != nullptr ? *s : "(none)";
  }
  std::optional<bool> flag(const ElementRef& element, std::string_view attribute) {
    const AttributeResult result = read(element, attribute);
    const auto* b = result.value ? std::get_if<bool>(&*result.value) : nullptr;
    return b != nullptr ? std::optional<bool>(*b) : std::nullopt;
  }
  // Every element in pre-order, as the driver walks.
  void walk(const ElementRef& element, std::vector<ElementRef>& into) {
    into.push_back(element);
    const AttributeResult children = read(element, "AXChildren");
    if (children.value) {
      if (const auto* list = std::get_if<std::vector<ElementRef>>(&*children.value)) {
        for (const auto& child : *list) {
          walk(child, into);
        }
      }
    }
  }
  std::vector<ElementRef> elementsOf(pid_t pid) {
    const TreeReadPlan plan{
        {"AXRole", "AXTitle", "AXChildren", "AXWindows", "AXEnabled"}, 3000, 60};
    std::vector<ElementRef> all;
    walk(layer.applicationElement(pid, plan), all);
    return all;
  }
};

TEST_F(ElementStateTest, StatesAreTheApplicationsAndNothingIsSentToAnInsensitiveWidget) {
  const ShownApp factory = startApp(kWidgetFactory);
  const pid_t pid = factory.process->pid();
  // The reader's view: which check boxes are sensitive, in pre-order.
  std::vector<bool> sensitive;
  for (const auto& box : findAll(factory.application, roleAndName("check box", "checkbutton"))) {
    sensitive.push_back(box.isSensitive());
  }
  ASSERT_EQ(sensitive.size(), 6u);

  BusWatch actions(busNameOf(factory.application),
                   "type='method_call',interface='org.a11y.atspi.Action',member='DoAction'");
  BusWatch texts(busNameOf(factory.application),
                 "type='method_call',interface='org.a11y.atspi.EditableText'");
  ASSERT_TRUE(actions.monitoring() && texts.monitoring()) << "cannot watch the accessibility bus";

  const std::vector<ElementRef> all = elementsOf(pid);
  std::vector<ElementRef> boxes;
  ElementRef insensitiveEntry;
  for (const auto& element : all) {
    const std::string role = text(element, "AXRole");
    if (role == "AXCheckBox" && text(element, "AXTitle") == "checkbutton") {
      boxes.push_back(element);
    }
    if (role == "AXTextField" && text(element, "AXValue") == "entry" &&
        flag(element, "AXEnabled") == false) {
      insensitiveEntry = element;
    }
    // Each state attribute answers a Boolean, or (expanded) says it does not apply.
    for (const char* state : {"AXEnabled", "AXFocused", "AXSelected", "QFEditable", "QFShowing"}) {
      EXPECT_TRUE(flag(element, state).has_value()) << role << " " << state;
    }
    const AttributeResult expanded = read(element, "AXExpanded");
    EXPECT_TRUE(expanded.status == platform::kAXErrorAttributeUnsupported ||
                (expanded.value && std::holds_alternative<bool>(*expanded.value)))
        << role;
  }
  ASSERT_EQ(boxes.size(), sensitive.size());
  ElementRef insensitiveBox;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(flag(boxes[i], "AXEnabled"), sensitive[i]) << "check box " << i;
    EXPECT_EQ(flag(boxes[i], "QFEditable"), false) << "check box " << i;
    if (!sensitive[i] && !insensitiveBox) {
      insensitiveBox = boxes[i];
    }
  }
  ASSERT_NE(insensitiveBox, nullptr);
  ASSERT_NE(insensitiveEntry, nullptr) << "no insensitive entry reading \"entry\"";
  EXPECT_EQ(flag(insensitiveEntry, "QFEditable"), true);

  EXPECT_EQ(layer.performDefaultAction(insensitiveBox), platform::kAXErrorFailure);
  EXPECT_EQ(layer.setValue(insensitiveEntry, "changed by set"), platform::kAXErrorFailure);
  // A check box takes no text, however sensitive.
  const auto usable = std::ranges::find_if(
      boxes, [&](const ElementRef& box) { return flag(box, "AXEnabled") == true; });
  ASSERT_NE(usable, boxes.end());
  EXPECT_EQ(layer.setValue(*usable, "text"), platform::kAXErrorFailure);
  EXPECT_EQ(actions.countSoFar(), 0);
  EXPECT_EQ(texts.countSoFar(), 0);
  // The insensitive entry still reads as it did.
  EXPECT_TRUE(findFirst(factory.application, [](const Accessible& object) {
                return object.role() == "text" && !object.isSensitive() && object.text() == "entry";
              }).has_value());
  EXPECT_FALSE(findFirst(factory.application, [](const Accessible& object) {
                 return object.text() == "changed by set";
               }).has_value());
}

}  // namespace
}  // namespace quillfen::desktop_test
