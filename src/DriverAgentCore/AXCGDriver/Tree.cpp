// Reading the target's accessibility tree (query, structuralState) and acting on one of its
// elements (press, setValue).

#include <map>
#include <utility>

#include "AXCGDriver/AXCGDriver.h"

namespace quillfen {

using platform::AttributeResult;
using platform::ElementRef;

namespace {

// A read that succeeded and carried a value of any type.
bool hasValue(const AttributeResult& result) {
  return result.status == platform::kAXErrorSuccess && result.value.has_value();
}

}  // namespace

AXCGDriver::Reads AXCGDriver::Reads::testedBy(const ElementSelector& selector) {
  Reads reads;
  reads.title = selector.title.has_value();
  reads.identifier = selector.identifier.has_value();
  reads.value = selector.valueContains.has_value();
  return reads;
}

std::vector<std::string> AXCGDriver::Reads::attributes() const {
  std::vector<std::string> names;
  if (title) {
    names.emplace_back("AXTitle");
  }
  if (identifier) {
    names.emplace_back("AXIdentifier");
  }
  if (value) {
    names.emplace_back("AXValue");
  }
  if (frame) {
    names.emplace_back("AXPosition");
    names.emplace_back("AXSize");
  }
  return names;
}

std::vector<ElementInfo> AXCGDriver::readTree(const std::string& bundleId, const Reads& reads,
                                              std::vector<ElementRef>* handles) {
  const auto app = runningApp(bundleId);
  platform::TreeReadPlan plan;
  plan.attributes.emplace_back("AXRole");
  for (auto& attribute : reads.attributes()) {
    plan.attributes.push_back(std::move(attribute));
  }
  plan.attributes.emplace_back("AXChildren");
  plan.attributes.emplace_back("AXWindows");
  plan.elements = nodeBudget_;
  plan.maxDepth = kMaxDepth;
  const ElementRef root = platform_.accessibility.applicationElement(app.processId, plan);

  std::int64_t budget = nodeBudget_;
  std::vector<ElementInfo> elements;
  walk(root, 0, reads, elements, handles, budget);
  // Windows are walked again after the root's subtree even when they are its children too:
  // each visit is recorded, as long as the budget lasts.
  for (const auto& window : attributeElements(root, "AXWindows")) {
    walk(window, 1, reads, elements, handles, budget);
  }
  return elements;
}

std::vector<ElementInfo> AXCGDriver::readSelected(const std::vector<ElementInfo>& elements,
                                                  const std::vector<ElementRef>& handles,
                                                  const std::vector<std::size_t>& positions,
                                                  const Reads& reads) {
  std::vector<ElementInfo> selected;
  selected.reserve(positions.size());
  const auto attributes = reads.attributes();
  if (!positions.empty() && !attributes.empty()) {
    std::vector<ElementRef> those;
    those.reserve(positions.size());
    for (const std::size_t position : positions) {
      those.push_back(handles[position]);
    }
    platform_.accessibility.willRead(those, attributes);
  }
  for (const std::size_t position : positions) {
    selected.push_back(elements[position]);
    readFields(handles[position], reads, selected.back());
  }
  return selected;
}

std::vector<ElementInfo> AXCGDriver::query(const std::string& bundleId,
                                           const std::optional<ElementSelector>& selector,
                                           bool includeValues) {
  const bool selects = selector && (selector->role || selector->title || selector->identifier ||
                                    selector->valueContains || selector->index);
  std::vector<ElementInfo> result;
  if (!selects) {
    result = readTree(bundleId, Reads::all());
  } else {
    // The walk reads what the criteria test; the rest only of the selected elements, after
    // the selection, which gives each the fields a walk reading everything would have.
    const Reads tested = Reads::testedBy(*selector);
    std::vector<ElementRef> handles;
    const auto elements = readTree(bundleId, tested, &handles);
    Reads rest = Reads::all();
    rest.title = !tested.title;
    rest.identifier = !tested.identifier;
    rest.value = !tested.value;
    result = readSelected(elements, handles, selectPositions(elements, *selector), rest);
  }
  if (!includeValues) {
    removeValues(result);
  }
  return result;
}

StructuralState AXCGDriver::structuralState(const std::string& bundleId) {
  // Only roles and counts are reported: titles, identifiers, values and frames are not read.
  const auto elements = readTree(bundleId, Reads{});
  StructuralState state;
  state.elementCount = static_cast<std::int64_t>(elements.size());
  for (const auto& element : elements) {
    ++state.roleHistogram[element.role];
  }
  // Read after the tree, so it tells what is in front once the tree has been read.
  state.frontmostBundleId = platform_.workspace.frontmostApplicationId(bundleId);
  return state;
}

Rect AXCGDriver::resolveFrame(const std::string& bundleId, const ElementSelector& selector) {
  std::vector<ElementRef> handles;
  const auto elements = readTree(bundleId, Reads::testedBy(selector), &handles);
  const auto positions = selectPositions(elements, selector);
  // Only the first match counts, even when it has no frame and a later one does.
  const auto rect = positions.empty() ? std::nullopt : frame(handles[positions.front()]);
  if (!rect) {
    throw DriverError::elementNotFound(describe(selector));
  }
  return *rect;
}

ElementRef AXCGDriver::selectedElement(const std::string& bundleId,
                                       const ElementSelector& selector) {
  // Handles live only within this operation: the element is acted on in the walk that found it.
  std::vector<ElementRef> handles;
  const auto elements = readTree(bundleId, Reads::testedBy(selector), &handles);
  const auto positions = selectPositions(elements, selector);
  if (positions.empty()) {
    throw DriverError::elementNotFound(describe(selector));
  }
  return std::move(handles[positions.front()]);
}

void AXCGDriver::press(const std::string& bundleId, const ElementSelector& selector) {
  const ElementRef element = selectedElement(bundleId, selector);
  const std::int32_t status = platform_.accessibility.performDefaultAction(element);
  if (status != platform::kAXErrorSuccess) {
    throw DriverError::osFailure("press failed on " + describe(selector) + " (AXError " +
                                 std::to_string(status) + ")");
  }
}

void AXCGDriver::setValue(const std::string& bundleId, const ElementSelector& selector,
                          const std::string& text) {
  const ElementRef element = selectedElement(bundleId, selector);
  // The message names the element and the status only: the text may be a password.
  const std::int32_t status = platform_.accessibility.setValue(element, text);
  if (status != platform::kAXErrorSuccess) {
    throw DriverError::osFailure("setValue failed on " + describe(selector) + " (AXError " +
                                 std::to_string(status) + ")");
  }
}

Rect AXCGDriver::windowFrame(const std::string& bundleId) {
  // The target's processes once: the first one's tree, all of them to own a window.
  const InputTarget target = inputTarget(bundleId);
  const ElementRef root = platform_.accessibility.applicationElement(target.processIds.front());
  std::vector<Rect> frames;
  for (const auto& window : attributeElements(root, "AXWindows")) {
    if (const auto rect = frame(window); rect && rect->width > 0 && rect->height > 0) {
      frames.push_back(*rect);
    }
  }
  if (frames.empty()) {
    throw DriverError::elementNotFound("window of " + bundleId);
  }
  // The accessibility list is front to back on macOS but in creation order under AT-SPI, so
  // the window system's stacking decides: the target's topmost window that holds one of the
  // frames (by its centre: toolkits draw shadows and borders inside their window), else the
  // first frame.
  for (const auto& onScreen : platform_.workspace.windowsOnScreen()) {
    if (!target.owns(onScreen.processId)) {
      continue;
    }
    for (const auto& rect : frames) {
      const Point centre = rect.center();
      if (centre.x >= onScreen.x && centre.x < onScreen.x + onScreen.width &&
          centre.y >= onScreen.y && centre.y < onScreen.y + onScreen.height) {
        return rect;
      }
    }
  }
  return frames.front();
}

void AXCGDriver::walk(const ElementRef& element, int depth, const Reads& reads,
                      std::vector<ElementInfo>& into, std::vector<ElementRef>* handles,
                      std::int64_t& budget) {
  if (budget < 1 || depth > kMaxDepth) {
    return;
  }
  --budget;

  ElementInfo info;
  info.role = stringAttr(element, "AXRole").value_or("AXUnknown");
  readFields(element, reads, info);
  into.push_back(std::move(info));
  if (handles != nullptr) {
    handles->push_back(element);
  }

  for (const auto& child : attributeElements(element, "AXChildren")) {
    if (budget <= 0) {
      break;
    }
    walk(child, depth + 1, reads, into, handles, budget);
  }
}

std::optional<std::string> AXCGDriver::stringAttr(const ElementRef& element,
                                                  std::string_view attribute) {
  auto result = platform_.accessibility.copyAttributeValue(element, attribute);
  if (!hasValue(result)) {
    return std::nullopt;
  }
  if (auto* text = std::get_if<std::string>(&*result.value)) {
    return std::move(*text);
  }
  return std::nullopt;
}

void AXCGDriver::readFields(const ElementRef& element, const Reads& reads, ElementInfo& info) {
  if (reads.title) {
    info.title = stringAttr(element, "AXTitle");
  }
  if (reads.identifier) {
    info.identifier = stringAttr(element, "AXIdentifier");
  }
  if (reads.value) {
    info.valuePresent = hasValue(platform_.accessibility.copyAttributeValue(element, "AXValue"));
    info.value = stringAttr(element, "AXValue");
  }
  if (reads.frame) {
    info.frame = frame(element);
  }
}

std::optional<Rect> AXCGDriver::frame(const ElementRef& element) {
  const auto position = platform_.accessibility.copyAttributeValue(element, "AXPosition");
  if (position.status != platform::kAXErrorSuccess) {
    return std::nullopt;
  }
  const auto size = platform_.accessibility.copyAttributeValue(element, "AXSize");
  if (size.status != platform::kAXErrorSuccess || !position.value || !size.value) {
    return std::nullopt;
  }
  // Both must be AXValues; a point where a size belongs (or the reverse) unpacks as zero.
  const auto isAXValue = [](const platform::AttributeValue& value) {
    return std::holds_alternative<platform::AXPointValue>(value) ||
           std::holds_alternative<platform::AXSizeValue>(value);
  };
  if (!isAXValue(*position.value) || !isAXValue(*size.value)) {
    return std::nullopt;
  }
  platform::AXPointValue point;
  platform::AXSizeValue extent;
  if (const auto* p = std::get_if<platform::AXPointValue>(&*position.value)) {
    point = *p;
  }
  if (const auto* s = std::get_if<platform::AXSizeValue>(&*size.value)) {
    extent = *s;
  }
  return Rect{point.x, point.y, extent.width, extent.height};
}

std::vector<ElementRef> AXCGDriver::attributeElements(const ElementRef& element,
                                                      std::string_view attribute) {
  auto result = platform_.accessibility.copyAttributeValue(element, attribute);
  if (!hasValue(result)) {
    return {};
  }
  if (auto* list = std::get_if<std::vector<ElementRef>>(&*result.value)) {
    return std::move(*list);
  }
  return {};
}

}  // namespace quillfen
