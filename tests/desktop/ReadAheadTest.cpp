// The Linux layer's read-ahead rule on a real application (the seam's TreeReadPlan): a handle
// answers each attribute from one read, a fresh handle reads afresh, and nothing is read ahead
// that the plan does not name.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "BusWatch.h"
#include "LayerTest.h"

namespace quillfen::desktop_test {
namespace {

using platform::AttributeResult;
using platform::ElementRef;
using platform::TreeReadPlan;

class ReadAheadTest : public LayerTest {
 protected:
  std::vector<ElementRef> children(const ElementRef& element) {
    const AttributeResult result = layer.copyAttributeValue(element, "AXChildren");
    if (result.value) {
      if (const auto* list = std::get_if<std::vector<ElementRef>>(&*result.value)) {
        return *list;
      }
    }
    return {};
  }
  std::string text(const ElementRef& element, const char* attribute) {
    const AttributeResult result = layer.copyAttributeValue(element, attribute);
    if (result.value) {
      if (const auto* s = std::get_if<std::string>(&*result.value)) {
        return *s;
      }
    }
    return "(none)";
  }
  // Pre-order, as the driver walks; `visit` answers true to stop.
  bool walk(const ElementRef& element, const std::function<bool(const ElementRef&)>& visit) {
    if (visit(element)) {
      return true;
    }
    for (const auto& child : children(element)) {
      if (walk(child, visit)) {
        return true;
      }
    }
    return false;
  }
  ElementRef firstTextField(const ElementRef& root) {
    ElementRef found;
    walk(root, [&](const ElementRef& e) {
      if (text(e, "AXRole") == "AXTextField") {
        found = e;
      }
      return found != nullptr;
    });
    return found;
  }

  static TreeReadPlan everything() {
    return {{"AXRole", "AXTitle", "AXIdentifier", "AXValue", "AXPosition", "AXSize", "AXChildren",
             "AXWindows"},
            3000,
            60};
  }
};

TEST_F(ReadAheadTest, AHandleAnswersFromOneReadAndAFreshHandleReadsAfresh) {
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {"org.quillfen.GridRule", "40"});
  const auto entry = findFirst(grid.application, showingRole("text"));
  ASSERT_TRUE(entry && entry->text());
  const std::string before = *entry->text();
  const pid_t pid = grid.process->pid();

  const ElementRef field = firstTextField(layer.applicationElement(pid, everything()));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(text(field, "AXValue"), before);
  ASSERT_TRUE(entry->setText("changed meanwhile"));
  ASSERT_TRUE(waitUntil([&] { return entry->text() == "changed meanwhile"; }));
  // The same handle: the answer of its one read, again.
  EXPECT_EQ(text(field, "AXValue"), before);
  // A fresh handle of the same element reads the application again.
  const ElementRef fresh = firstTextField(layer.applicationElement(pid, everything()));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(text(fresh, "AXValue"), "changed meanwhile");
}

TEST_F(ReadAheadTest, OnlyWhatThePlanNamesIsReadAhead) {
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {"org.quillfen.GridPlan", "40"});
  const pid_t pid = grid.process->pid();
  struct Case {
    TreeReadPlan plan;
    bool valuesAsked;
  };
  const Case cases[] = {
      {{{"AXRole", "AXChildren", "AXWindows"}, 3000, 60}, false},
      {everything(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.valuesAsked ? "every attribute" : "roles and children");
    BusWatch values(busNameOf(grid.application),
                    "type='method_call',interface='org.a11y.atspi.Text',member='GetText'");
    ASSERT_TRUE(values.monitoring()) << "cannot watch the accessibility bus";
    // The roles alone; with every attribute planned, then each value too, which the read made
    // ahead answers (each text is asked for once).
    int elements = 0;
    const ElementRef root = layer.applicationElement(pid, c.plan);
    walk(root, [&](const ElementRef& e) {
      elements += text(e, "AXRole") != "(none)" ? 1 : 0;
      return false;
    });
    if (c.valuesAsked) {
      walk(root, [&](const ElementRef& e) {
        layer.copyAttributeValue(e, "AXValue");
        return false;
      });
    }
    EXPECT_GT(elements, 40);
    const auto asked = values.countSoFar();
    ASSERT_TRUE(asked) << "the monitor did not see the test's own call";
    // Among the forty widgets, ten labels and ten entries answer their text as their value.
    EXPECT_EQ(*asked, c.valuesAsked ? 20 : 0);
  }
}

}  // namespace
}  // namespace quillfen::desktop_test
