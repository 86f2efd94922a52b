// Reading the target's accessibility tree (query, structuralState) and acting on one of its
// elements (press, setValue).

#include <algorithm>
#include <array>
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

// The attribute behind each state, in ElementState order.
constexpr std::array<std::string_view, kElementStateCount> kStateAttributes{
    "AXValue",                     // checked, of a check box or radio button
    platform::kAttributeEditable,  // editable
    "AXEnabled",                   // enabled
    "AXExpanded",                  // expanded
    "AXFocused",                   // focused
    "AXSelected",                  // selected
    platform::kAttributeShowing,   // visible
};

unsigned bitOf(ElementState state) {
  return 1U << static_cast<unsigned>(state);
}

// A Boolean answer, or a number (0 false, 1 true; a check box's 2, mixed, is not checked).
std::optional<bool> truthOf(const AttributeResult& result) {
  if (!hasValue(result)) {
    return std::nullopt;
  }
  if (const auto* flag = std::get_if<bool>(&*result.value)) {
    return *flag;
  }
  if (const auto* number = std::get_if<double>(&*result.value)) {
    return *number == 1;
  }
  return std::nullopt;
}

}  // namespace

AXCGDriver::Reads AXCGDriver::Reads::testedBy(const ElementSelector& selector) {
  Reads reads;
  reads.title = selector.title.has_value();
  reads.identifier = selector.identifier.has_value();
  reads.value = selector.valueContains.has_value();
  if (selector.states) {
    for (const auto state : *selector.states) {
      reads.states |= bitOf(state);
    }
  }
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
  // A check mark is read only of check boxes and radio buttons, so it does not make every
  // element's value part of the plan.
  for (std::size_t i = 0; i < kElementStateCount; ++i) {
    const std::string name(kStateAttributes[i]);
    if ((states & (1U << i)) != 0 && i != static_cast<std::size_t>(ElementState::checked)) {
      names.push_back(name);
    }
  }
  return names;
}

platform::AttributeResult AXCGDriver::read(const ElementRef& element, std::string_view attribute) {
  auto result = platform_.accessibility.copyAttributeValue(element, attribute);
  if (result.status == platform::kAXErrorUnresponsive) {
    noteCut(Truncation::unresponsive);
  }
  return result;
}

void AXCGDriver::noteCut(Truncation why) {
  // The gravest reason wins: an application that stopped answering makes the rest unknown,
  // and a spent budget may hide more than the depth limit does (and can be raised).
  const auto rank = [](Truncation reason) {
    switch (reason) {
      case Truncation::depth:
        return 1;
      case Truncation::budget:
        return 2;
      case Truncation::unresponsive:
        return 3;
    }
    return 0;
  };
  if (!cut_ || rank(why) > rank(*cut_)) {
    cut_ = why;
  }
}

std::optional<bool> AXCGDriver::stateOf(const ElementRef& element, const std::string& role,
                                        ElementState state) {
  if (state == ElementState::checked && role != "AXCheckBox" && role != "AXRadioButton") {
    return std::nullopt;  // only these carry their check mark as their value
  }
  return truthOf(read(element, kStateAttributes[static_cast<std::size_t>(state)]));
}

void AXCGDriver::readStates(const ElementRef& element, unsigned states, ElementInfo& info) {
  if (states == 0) {
    return;
  }
  auto& into = info.states.emplace();
  for (std::size_t i = 0; i < kElementStateCount; ++i) {
    const auto state = static_cast<ElementState>(i);
    if ((states & (1U << i)) != 0 && stateOf(element, info.role, state).value_or(false)) {
      into.push_back(state);
    }
  }
}

std::vector<ElementInfo> AXCGDriver::readTree(const std::string& bundleId, const Reads& reads,
                                              std::vector<ElementRef>* handles,
                                              const ElementSelector* scope,
                                              bool tolerateUnresponsive,
                                              const ElementSelector* searching) {
  std::vector<ElementInfo> elements;
  std::int64_t left = budget();
  platform::TreeReadPlan plan;
  plan.attributes.emplace_back("AXRole");
  for (auto& attribute : reads.attributes()) {
    plan.attributes.push_back(std::move(attribute));
  }
  plan.attributes.emplace_back("AXChildren");
  plan.attributes.emplace_back("AXWindows");
  plan.elements = left;
  plan.maxDepth = kMaxDepth;
  if (scope != nullptr && scope->within) {
    // The scope's own walk finds its root; the content is then walked from there with a
    // budget of its own, so the elements before it cost nothing. Its read counts from the root
    // too: what the first walk read ahead was sized by what that walk had left.
    const ElementRef found = selectedElement(bundleId, *scope->within, /*firstOnly=*/true);
    const ElementRef root = platform_.accessibility.subtreeElement(found, plan);
    cut_.reset();
    beginSearch(searching);
    walk(root, 0, reads, elements, handles, left);
  } else {
    const auto app = runningApp(bundleId);
    const ElementRef root = platform_.accessibility.applicationElement(app.processId, plan);

    cut_.reset();
    beginSearch(searching);
    walk(root, 0, reads, elements, handles, left);
    // Windows are walked again after the root's subtree even when they are its children too:
    // each visit is recorded, as long as the budget lasts.
    if (cut_ != Truncation::unresponsive && !searchDone()) {
      for (const auto& window : attributeElements(root, "AXWindows")) {
        if (searchDone()) {
          break;
        }
        if (left < 1) {
          noteCut(Truncation::budget);
          break;
        }
        walk(window, 1, reads, elements, handles, left);
      }
    }
  }
  search_.reset();
  if (!tolerateUnresponsive) {
    failIfUnresponsive(bundleId);
  }
  return elements;
}

void AXCGDriver::beginSearch(const ElementSelector* searching) {
  search_.reset();
  if (searching != nullptr) {
    // The match at `index` when there is one, else the first: a walk that stops before the
    // index's match has not met it, and then the first match counts.
    const auto index = searching->index;
    search_ = Search{searching, index && *index >= 0 ? static_cast<std::size_t>(*index) + 1 : 1, 0};
  }
}

bool AXCGDriver::searchDone() const {
  return search_ && search_->found >= search_->needed;
}

void AXCGDriver::failIfUnresponsive(const std::string& bundleId) const {
  if (cut_ == Truncation::unresponsive) {
    throw DriverError::osFailure(bundleId +
                                 " stopped answering while its accessibility tree was read");
  }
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
                                    selector->valueContains || selector->index ||
                                    selector->states || selector->within);
  const unsigned reported = reading_.includeStates ? Reads::kAllStates : 0;
  std::vector<ElementInfo> result;
  if (!selects) {
    Reads everything = Reads::all();
    everything.states = reported;
    result = readTree(bundleId, everything);
  } else {
    // The walk reads what the criteria test; the rest only of the selected elements, after
    // the selection, which gives each the fields a walk reading everything would have.
    const Reads tested = Reads::testedBy(*selector);
    std::vector<ElementRef> handles;
    const auto elements = readTree(bundleId, tested, &handles, &*selector);
    const auto walked = cut_;
    Reads rest = Reads::all();
    rest.title = !tested.title;
    rest.identifier = !tested.identifier;
    rest.value = !tested.value;
    rest.states = reported & ~tested.states;
    result = readSelected(elements, handles, selectPositions(elements, *selector), rest);
    failIfUnresponsive(bundleId);
    cut_ = walked;
  }
  if (!includeValues) {
    removeValues(result);
  }
  if (!reading_.includeStates) {
    removeStates(result);
  }
  return result;
}

StructuralState AXCGDriver::structuralState(const std::string& bundleId) {
  // Only roles and counts are reported: titles, identifiers, values and frames are not read.
  const auto elements =
      readTree(bundleId, Reads{}, nullptr, nullptr, /*tolerateUnresponsive=*/true);
  StructuralState state;
  state.truncated = cut_;
  state.elementCount = static_cast<std::int64_t>(elements.size());
  for (const auto& element : elements) {
    ++state.roleHistogram[element.role];
  }
  // Read after the tree, so it tells what is in front once the tree has been read.
  state.frontmostBundleId = platform_.workspace.frontmostApplicationId(bundleId);
  return state;
}

AXCGDriver::FirstMatch AXCGDriver::firstMatch(const std::string& bundleId,
                                              const ElementSelector& selector) {
  std::vector<ElementRef> handles;
  const auto elements = readTree(bundleId, Reads::testedBy(selector), &handles, &selector);
  const auto positions = selectPositions(elements, selector);
  // Only the first match counts, even when it has no frame and a later one does.
  const auto rect = positions.empty() ? std::nullopt : frame(handles[positions.front()]);
  failIfUnresponsive(bundleId);
  if (!rect) {
    throw DriverError::elementNotFound(describe(selector));
  }
  return {handles[positions.front()], elements[positions.front()].role, *rect};
}

Rect AXCGDriver::resolveFrame(const std::string& bundleId, const ElementSelector& selector) {
  return firstMatch(bundleId, selector).frame;
}

Point AXCGDriver::resolveClickPoint(const std::string& bundleId, const ElementSelector& selector) {
  const FirstMatch match = firstMatch(bundleId, selector);
  // A disabled element would take the click and ignore it; one not showing would pass it to
  // whatever lies under its frame.
  const ElementRef& first = match.handle;
  const std::string& role = match.role;
  if (stateOf(first, role, ElementState::enabled) == false) {
    throw notEnabled(selector);
  }
  if (stateOf(first, role, ElementState::visible) == false) {
    throw notShowing(selector);
  }
  failIfUnresponsive(bundleId);
  const Rect whole = match.frame;
  if (whole.width <= 0 || whole.height <= 0) {
    return whole.center();
  }
  const auto shown = displays();
  if (!shown || shown->empty()) {
    return whole.center();
  }
  // The visible part: the frame clipped to the display that shows most of it.
  std::optional<Rect> best;
  for (const auto& display : *shown) {
    const double left = std::max(whole.x, static_cast<double>(display.x));
    const double top = std::max(whole.y, static_cast<double>(display.y));
    const double right =
        std::min(whole.x + whole.width, static_cast<double>(display.x + display.width));
    const double bottom =
        std::min(whole.y + whole.height, static_cast<double>(display.y + display.height));
    if (right > left && bottom > top &&
        (!best || (right - left) * (bottom - top) > best->width * best->height)) {
      best = Rect{left, top, right - left, bottom - top};
    }
  }
  if (!best) {
    throw DriverError::osFailure("element " + describe(selector) + " lies outside every display");
  }
  return best->center();
}

ElementRef AXCGDriver::selectedElement(const std::string& bundleId, const ElementSelector& selector,
                                       bool firstOnly) {
  // Handles live only within this operation: the element is acted on in the walk that found it.
  std::vector<ElementRef> handles;
  const auto elements = readTree(bundleId, Reads::testedBy(selector), &handles, &selector,
                                 /*tolerateUnresponsive=*/false, firstOnly ? &selector : nullptr);
  const auto positions = selectPositions(elements, selector);
  if (positions.empty()) {
    throw DriverError::elementNotFound(describe(selector));
  }
  return std::move(handles[positions.front()]);
}

void AXCGDriver::confirmEnabled(const std::string& bundleId, const ElementRef& element,
                                const ElementSelector& selector) {
  // An element that says it is disabled refuses the action; one that does not tell is tried.
  // (Only `checked` depends on the role.)
  const bool disabled = stateOf(element, {}, ElementState::enabled) == false;
  failIfUnresponsive(bundleId);
  if (disabled) {
    throw notEnabled(selector);
  }
}

void AXCGDriver::press(const std::string& bundleId, const ElementSelector& selector) {
  const ElementRef element = selectedElement(bundleId, selector);
  confirmEnabled(bundleId, element, selector);
  const std::int32_t status = platform_.accessibility.performDefaultAction(element);
  if (status != platform::kAXErrorSuccess) {
    throw DriverError::osFailure("press failed on " + describe(selector) + " (AXError " +
                                 std::to_string(status) + ")");
  }
}

void AXCGDriver::setValue(const std::string& bundleId, const ElementSelector& selector,
                          const std::string& text) {
  const ElementRef element = selectedElement(bundleId, selector);
  confirmEnabled(bundleId, element, selector);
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
  // first frame. Of the frames it holds, the one that covers most of it: a dialog in front of
  // its main window often holds the main window's centre too.
  for (const auto& onScreen : platform_.workspace.windowsOnScreen()) {
    if (!target.owns(onScreen.processId)) {
      continue;
    }
    const Rect window{onScreen.x, onScreen.y, onScreen.width, onScreen.height};
    const Rect* best = nullptr;
    double bestCover = -1;
    for (const auto& rect : frames) {
      const Point centre = rect.center();
      if (centre.x < window.x || centre.x >= window.x + window.width || centre.y < window.y ||
          centre.y >= window.y + window.height) {
        continue;
      }
      const double across =
          std::min(rect.x + rect.width, window.x + window.width) - std::max(rect.x, window.x);
      const double down =
          std::min(rect.y + rect.height, window.y + window.height) - std::max(rect.y, window.y);
      if (const double cover = across * down; cover > bestCover) {
        best = &rect;
        bestCover = cover;
      }
    }
    if (best != nullptr) {
      return *best;
    }
  }
  return frames.front();
}

void AXCGDriver::walk(const ElementRef& element, int depth, const Reads& reads,
                      std::vector<ElementInfo>& into, std::vector<ElementRef>* handles,
                      std::int64_t& budget) {
  if (budget < 1) {
    noteCut(Truncation::budget);
    return;
  }
  if (depth > kMaxDepth) {
    noteCut(Truncation::depth);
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
  if (cut_ == Truncation::unresponsive) {
    return;  // every further read would wait for nothing
  }
  if (search_ && matchesCriteria(into.back(), *search_->selector) &&
      ++search_->found >= search_->needed) {
    return;  // found: the rest of the tree is not read
  }

  for (const auto& child : attributeElements(element, "AXChildren")) {
    if (searchDone()) {
      return;
    }
    if (budget <= 0) {
      noteCut(Truncation::budget);
      break;
    }
    walk(child, depth + 1, reads, into, handles, budget);
    if (cut_ == Truncation::unresponsive) {
      return;
    }
  }
}

std::optional<std::string> AXCGDriver::stringAttr(const ElementRef& element,
                                                  std::string_view attribute) {
  auto result = read(element, attribute);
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
    info.valuePresent = hasValue(read(element, "AXValue"));
    info.value = stringAttr(element, "AXValue");
  }
  if (reads.frame) {
    info.frame = frame(element);
  }
  if (reads.states != 0) {
    // Merged with the states the walk read already, in name order.
    const auto before = info.states;
    readStates(element, reads.states, info);
    if (before) {
      info.states->insert(info.states->end(), before->begin(), before->end());
      std::ranges::sort(*info.states);
    }
  }
}

std::optional<Rect> AXCGDriver::frame(const ElementRef& element) {
  const auto position = read(element, "AXPosition");
  if (position.status != platform::kAXErrorSuccess) {
    return std::nullopt;
  }
  const auto size = read(element, "AXSize");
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
  auto result = read(element, attribute);
  if (!hasValue(result)) {
    return {};
  }
  if (auto* list = std::get_if<std::vector<ElementRef>>(&*result.value)) {
    return std::move(*list);
  }
  return {};
}

}  // namespace quillfen
