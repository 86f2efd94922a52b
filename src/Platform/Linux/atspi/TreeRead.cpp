#include "atspi/TreeRead.h"

#include <atspi/atspi-constants.h>  // enumeration only; no libatspi call

#include <algorithm>
#include <utility>

#include "rules/RoleTable.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop::atspi {

namespace {

// Web documents are told apart by their role: a browser keeps the document of every tab in the
// tree, and only the one in front showing.
constexpr std::uint32_t kRoleDocumentWeb = ATSPI_ROLE_DOCUMENT_WEB;

const std::vector<AtspiElement*> kNoChildren;

AttributeResult unresponsiveRead() {
  return {kAXErrorUnresponsive, std::nullopt};
}

}  // namespace

TreeRead::TreeRead(std::shared_ptr<Connection> bus, std::vector<std::shared_ptr<Connection>> direct,
                   const std::string& application, std::int32_t processId, const TreeReadPlan& plan,
                   const ToolkitTraits& toolkit, bool unresponsive, LayerLock& layerLock,
                   std::shared_ptr<XcbLink> display)
    : processId_(processId),
      display_(std::move(display)),
      toolkit_(toolkit),
      readAhead_(plan, toolkit),
      pipeline_(std::move(bus), std::move(direct), application, this, unresponsive, layerLock) {
  elements_.emplace_back(*this, application, kRootPath, TreePosition{}, 0, true);
  readAhead_.queueFirst(elements_.front());
}

TreeRead::TreeRead(ElementRef handle, AtspiElement& element, const TreeReadPlan& plan)
    : processId_(element.read.processId_),
      display_(element.read.display_),
      toolkit_(element.read.toolkit_),
      outerHandle_(std::move(handle)),
      outer_(&element),
      readAhead_(plan, toolkit_, element.depth()),
      pipeline_(element.read.pipeline_.busConnection(), element.read.pipeline_.directConnections(),
                element.read.pipeline_.directName(), this, element.read.unresponsive(),
                element.read.pipeline_.layerLock()) {
  elements_.emplace_back(*this, element.bus, element.path, element.position, 0,
                         element.isApplication);
  readAhead_.queueFirst(elements_.front());
}

void TreeRead::send(AtspiElement& element, Slot slot) {
  if (slot == childrenSlot) {
    sendChildren(element);
    return;
  }
  if (pipeline_.send(element.request(slot, toolkit_), element, slot)) {
    element.asked[slot] = AtspiElement::Asked::sent;
  }
}

void TreeRead::sendChildren(AtspiElement& element) {
  // One child beyond those the walk can visit tells the walk that it was cut short.
  const std::int64_t limit = readAhead_.childLimit(element) + 1;
  const bool manages = element.states && hasState(*element.states, kStateManagesDescendants);
  if (element.childCount && (*element.childCount > limit || manages)) {
    auto& single = element.single.emplace();
    single.count = static_cast<std::uint32_t>(std::min<std::int64_t>(*element.childCount, limit));
    single.objects.resize(single.count);
    element.asked[childrenSlot] = AtspiElement::Asked::sent;
    if (single.count == 0) {
      addChildren(element, {});
      return;
    }
    singleChildren_.push_back(&element);
    sendSingleChildren();
    return;
  }
  if (pipeline_.send(element.request(childrenSlot, toolkit_), element, childrenSlot)) {
    element.asked[childrenSlot] = AtspiElement::Asked::sent;
  }
}

void TreeRead::sendSingleChildren() {
  while (!singleChildren_.empty()) {
    AtspiElement& element = *singleChildren_.front();
    auto& single = *element.single;
    while (single.sent < single.count) {
      if (!pipeline_.hasRoom() ||
          !pipeline_.send(element.childRequest(single.sent), element, kChildSlots + single.sent)) {
        return;
      }
      ++single.sent;
    }
    singleChildren_.erase(singleChildren_.begin());
  }
}

void TreeRead::sendQueued() {
  sendSingleChildren();
  while (pipeline_.hasRoom()) {
    const auto next = readAhead_.takeNext();
    if (!next) {
      return;
    }
    send(*next->element, next->slot);
  }
}

void TreeRead::dropQueued() {
  readAhead_.clear();
  singleChildren_.clear();
}

bool TreeRead::need(AtspiElement& element, Slot slot) {
  if (element.answered(slot)) {
    return true;
  }
  if (pipeline_.unresponsive()) {
    return false;
  }
  readAhead_.unqueue(element, slot);
  if (element.asked[slot] == AtspiElement::Asked::no) {
    send(element, slot);
    if (element.asked[slot] == AtspiElement::Asked::no) {
      return false;
    }
  }
  return pipeline_.pump([&] { return element.answered(slot); });
}

bool TreeRead::countKnown(const AtspiElement& element) const {
  // A count that could not be read leaves the list to GetChildren, as it was read before.
  return element.childCount.has_value() || element.answered(childCountSlot);
}

bool TreeRead::hiddenDocument(const AtspiElement& element) const {
  return element.role == kRoleDocumentWeb && element.states &&
         !hasState(*element.states, kStateShowing);
}

void TreeRead::childrenReady(AtspiElement& element) {
  if (element.asked[childrenSlot] != AtspiElement::Asked::no || !readAhead_.plans(childrenSlot) ||
      !countKnown(element)) {
    return;
  }
  // A leaf: no list to ask for.
  if (element.childCount == 0) {
    element.children.emplace();
    element.asked[childrenSlot] = AtspiElement::Asked::answered;
    return;
  }
  if (readAhead_.plans(roleSlot) && !element.answered(roleSlot)) {
    return;
  }
  if (element.role == kRoleDocumentWeb && !element.answered(statesSlot)) {
    readAhead_.queueWanted(element, statesSlot);
    return;
  }
  // A background tab's page: none either.
  if (hiddenDocument(element)) {
    element.children.emplace();
    element.asked[childrenSlot] = AtspiElement::Asked::answered;
    return;
  }
  readAhead_.queue(element, childrenSlot);
}

void TreeRead::recordStates(AtspiElement& element, const Reply& reply) {
  element.states = readStates(reply);
  element.asked[statesSlot] = AtspiElement::Asked::answered;
  // A check mark is read from the same states: no second request.
  if (element.role && markedByStates(element.valueKind) &&
      (element.asked[valueSlot] == AtspiElement::Asked::no ||
       element.asked[valueSlot] == AtspiElement::Asked::queued)) {
    readAhead_.unqueue(element, valueSlot);
    element.value = markOf(element.valueKind, element.states);
    element.asked[valueSlot] = AtspiElement::Asked::answered;
  }
}

void TreeRead::addChildren(AtspiElement& element,
                           const std::vector<std::pair<std::string, std::string>>& objects) {
  const auto count = static_cast<std::uint32_t>(objects.size());
  const std::uint32_t first = readAhead_.known().addChildren(element.known, count);
  std::vector<AtspiElement*> children;
  children.reserve(count);
  for (std::uint32_t index = 0; index < count; ++index) {
    const auto& [bus, path] = objects[index];
    TreePosition position = element.position;
    position.push_back(index);
    children.push_back(
        &elements_.emplace_back(*this, bus, path, std::move(position), first + index, false));
  }
  for (AtspiElement* child : children) {
    readAhead_.queueFirst(*child);
  }
  element.children = std::move(children);
  element.asked[childrenSlot] = AtspiElement::Asked::answered;
}

void TreeRead::answer(AtspiElement& element, std::uint32_t answered, const Reply& reply) {
  const bool lost = !reply && meansUnresponsive(reply.errorName().c_str());
  if (answered >= kChildSlots) {
    // One child of a list read a child at a time.
    auto& single = *element.single;
    if (lost) {
      element.lost |= bit(childrenSlot);
    }
    if (auto object = childObject(reply)) {
      single.objects[answered - kChildSlots] = std::move(*object);
    }
    if (++single.answered == single.count) {
      std::vector<std::pair<std::string, std::string>> objects;
      for (auto& object : single.objects) {
        if (object) {
          objects.push_back(std::move(*object));
        }
      }
      addChildren(element, objects);
    }
    return;
  }
  const auto slot = static_cast<Slot>(answered);
  element.asked[slot] = AtspiElement::Asked::answered;
  if (lost) {
    element.lost |= bit(slot);
  }
  switch (slot) {
    case roleSlot:
      if (reply) {
        element.role = readerOf(reply).basic<std::uint32_t>(DBUS_TYPE_UINT32);
      }
      if (!element.role) {
        element.value = fails();
        element.asked[valueSlot] = AtspiElement::Asked::answered;
      } else {
        element.valueKind = roleMapping(static_cast<int>(*element.role)).value;
        if (!valueNeedsRequest(element.valueKind)) {
          element.value = valueAttribute(element.valueKind, Reply());
          element.asked[valueSlot] = AtspiElement::Asked::answered;
        } else if (markedByStates(element.valueKind) && element.answered(statesSlot)) {
          element.value = markOf(element.valueKind, element.states);
          element.asked[valueSlot] = AtspiElement::Asked::answered;
        } else {
          readAhead_.queue(element, valueSlot);
        }
      }
      childrenReady(element);
      break;
    case nameSlot:
      element.title = stringProperty(reply);
      break;
    case identifierSlot:
      element.identifier = stringProperty(reply);
      break;
    case namesSlot: {
      Names names = readNames(reply);
      element.title = std::move(names.title);
      element.identifier = std::move(names.identifier);
      element.asked[nameSlot] = AtspiElement::Asked::answered;
      element.asked[identifierSlot] = AtspiElement::Asked::answered;
      if (names.childCount && *names.childCount >= 0) {
        element.childCount = names.childCount;
      } else if (element.asked[childrenSlot] == AtspiElement::Asked::no) {
        readAhead_.queue(element, childCountSlot);
      }
      childrenReady(element);
      break;
    }
    case extentsSlot:
      element.extents = readFrame(reply);
      break;
    case childCountSlot:
      if (const auto count = propertyValue<std::int32_t>(reply, DBUS_TYPE_INT32);
          count && *count >= 0) {
        element.childCount = count;
      }
      childrenReady(element);
      break;
    case valueSlot:
      element.value = valueAttribute(element.valueKind, reply);
      if (markedByStates(element.valueKind) &&
          (element.asked[statesSlot] == AtspiElement::Asked::no ||
           element.asked[statesSlot] == AtspiElement::Asked::queued)) {
        readAhead_.unqueue(element, statesSlot);
        element.states = readStates(reply);
        element.asked[statesSlot] = AtspiElement::Asked::answered;
        childrenReady(element);
      }
      break;
    case statesSlot:
      recordStates(element, reply);
      childrenReady(element);
      break;
    case childrenSlot:
      if (const auto objects = objectList(reply)) {
        addChildren(element, *objects);
      }
      break;
    case slotCount:
      break;
  }
}

AttributeResult TreeRead::failureOf(const AtspiElement& element, Slot slot) const {
  if ((element.lost & bit(slot)) != 0 || (pipeline_.unresponsive() && !element.answered(slot))) {
    return unresponsiveRead();
  }
  return fails();
}

AttributeResult TreeRead::kept(const AtspiElement& element, Slot slot,
                               const AttributeResult& answer) const {
  if (answer.status == kAXErrorCannotComplete && (element.lost & bit(slot)) != 0) {
    return unresponsiveRead();
  }
  return answer;
}

AttributeResult TreeRead::role(AtspiElement& element) {
  if (!need(element, roleSlot) || !element.role) {
    return failureOf(element, roleSlot);
  }
  // The application's children are its top-level windows, whatever role they say (GTK 4 gives
  // its file chooser dialog the role filler).
  if (element.position.size() == 1) {
    return success(std::string("AXWindow"));
  }
  return success(std::string(roleMapping(static_cast<int>(*element.role)).macRole));
}

AttributeResult TreeRead::title(AtspiElement& element) {
  const Slot slot = readAhead_.slotOfTitle(element);
  return need(element, slot) ? kept(element, slot, element.title) : failureOf(element, slot);
}

AttributeResult TreeRead::identifier(AtspiElement& element) {
  const Slot slot = readAhead_.slotOfIdentifier(element);
  return need(element, slot) ? kept(element, slot, element.identifier) : failureOf(element, slot);
}

AttributeResult TreeRead::value(AtspiElement& element) {
  // The request depends on the role's value kind.
  if (!need(element, roleSlot) || !element.role) {
    return failureOf(element, roleSlot);
  }
  if (!need(element, valueSlot)) {
    return failureOf(element, valueSlot);
  }
  return kept(element, valueSlot, element.value);
}

std::optional<std::uint64_t> TreeRead::states(AtspiElement& element) {
  if (!need(element, statesSlot)) {
    return std::nullopt;
  }
  return element.states;
}

AttributeResult TreeRead::state(AtspiElement& element, std::string_view attribute) {
  const auto set = states(element);
  if (!set) {
    return failureOf(element, statesSlot);
  }
  return stateAttribute(attribute, set, toolkit_.reportsShowing);
}

std::optional<Extents> TreeRead::frame(AtspiElement& element) {
  if (!need(element, extentsSlot) || !element.extents) {
    return std::nullopt;
  }
  Extents frame = *element.extents;
  if (toolkit_.windowRelative) {
    const auto origin = windowOrigin(element);
    if (!origin) {
      return std::nullopt;
    }
    frame.x += origin->x;
    frame.y += origin->y;
  }
  return frame;
}

const std::vector<AtspiElement*>* TreeRead::children(AtspiElement& element) {
  if (!element.answered(childrenSlot) && !toolkit_.childListAtOnce) {
    // What the list waits for: its length, and whether it is a page behind another.
    if (!countKnown(element)) {
      need(element,
           element.asked[namesSlot] != AtspiElement::Asked::no ? namesSlot : childCountSlot);
      if (!countKnown(element)) {
        need(element, childCountSlot);
      }
    }
    if (element.childCount != 0) {
      need(element, roleSlot);
      if (element.role == kRoleDocumentWeb) {
        need(element, statesSlot);
      }
    }
    if (pipeline_.unresponsive() && !element.answered(childrenSlot)) {
      return nullptr;
    }
    if (!element.answered(childrenSlot) && (element.childCount == 0 || hiddenDocument(element))) {
      readAhead_.unqueue(element, childrenSlot);
      element.children.emplace();
      element.asked[childrenSlot] = AtspiElement::Asked::answered;
    }
  }
  if (hiddenDocument(element)) {
    return &kNoChildren;
  }
  if (!need(element, childrenSlot) || !element.children) {
    return nullptr;
  }
  return &*element.children;
}

void TreeRead::willRead(AtspiElement& element, const Wanted& wanted) {
  if (wanted.title && wanted.identifier && toolkit_.answersGetAll) {
    readAhead_.queueWanted(element, namesSlot);
  } else {
    if (wanted.title) {
      readAhead_.queueWanted(element, readAhead_.slotOfTitle(element));
    }
    if (wanted.identifier) {
      readAhead_.queueWanted(element, readAhead_.slotOfIdentifier(element));
    }
  }
  // A value is asked by its role's kind: only of an element whose role is known.
  if (wanted.value && element.answered(roleSlot) && element.role) {
    readAhead_.queueWanted(element, valueSlot);
  }
  if (wanted.frame) {
    readAhead_.queueWanted(element, extentsSlot);
  }
  if (wanted.states) {
    readAhead_.queueWanted(element, statesSlot);
  }
}

std::optional<ScreenOffset> TreeRead::windowOrigin(AtspiElement& element) {
  if (element.position.empty()) {
    return std::nullopt;
  }
  if (auto placed = popoverPlacement(element)) {
    return *placed;
  }
  if (outer_ != nullptr && !outer_->isApplication) {
    return outer_->read.windowOrigin(*outer_);
  }
  return topLevelOrigin(element.position.front());
}

const std::vector<PlacedWindow>& TreeRead::popups() {
  if (outer_ != nullptr) {
    return outer_->read.popups();
  }
  if (!popups_) {
    popups_ = X11Windows(*display_).popupWindowsOf(processId_);
  }
  return *popups_;
}

std::optional<std::optional<ScreenOffset>> TreeRead::popoverPlacement(AtspiElement& element) {
  // The element and its ancestors below the read's root, from the top down, as the walk
  // reached them: chain[i] lies at depth base + i + 1 below the application element.
  const std::size_t base = root().position.size();
  std::vector<AtspiElement*> chain;
  AtspiElement* node = &root();
  for (std::size_t level = base; level < element.position.size(); ++level) {
    const std::uint32_t index = element.position[level];
    if (!node->children || index >= node->children->size()) {
      return std::nullopt;
    }
    node = (*node->children)[index];
    chain.push_back(node);
  }
  // The top-level itself (depth 1) is placed as a window.
  const auto placedAsPopover = [&](std::size_t count) { return base + count >= 2; };
  // Roles not read yet are all asked at once: one round trip, not one per ancestor.
  for (std::size_t count = chain.size();
       count > 0 && placedAsPopover(count) && !pipeline_.unresponsive(); --count) {
    AtspiElement& candidate = *chain[count - 1];
    if (candidate.asked[roleSlot] == AtspiElement::Asked::no ||
        candidate.asked[roleSlot] == AtspiElement::Asked::queued) {
      readAhead_.unqueue(candidate, roleSlot);
      send(candidate, roleSlot);
    }
  }
  // The nearest first.
  for (std::size_t count = chain.size(); count > 0 && placedAsPopover(count); --count) {
    AtspiElement& candidate = *chain[count - 1];
    if (!need(candidate, roleSlot) || !candidate.role) {
      continue;
    }
    const OwnSurface surface = ownSurface(static_cast<int>(*candidate.role));
    if (surface == OwnSurface::never) {
      continue;
    }
    auto known = popoverOrigins_.find(candidate.position);
    if (known == popoverOrigins_.end()) {
      std::optional<ScreenOffset> origin;
      // The popup list first: with no popup shown, no node's extents are asked.
      if (!popups().empty() && need(candidate, extentsSlot) && candidate.extents) {
        const Extents& at = *candidate.extents;
        origin = popoverOrigin(popups(), processId_, at.x, at.y, at.width, at.height);
      }
      known = popoverOrigins_.emplace(candidate.position, origin).first;
    }
    // A menu is always on a surface of its own: not shown, its elements are nowhere.
    if (known->second || surface == OwnSurface::always) {
      return known->second;
    }
  }
  return std::nullopt;
}

std::optional<ScreenOffset> TreeRead::topLevelOrigin(std::uint32_t index) {
  if (const auto known = origins_.find(index); known != origins_.end()) {
    return known->second;
  }
  auto& origin = origins_[index];
  const AtspiElement& application = root();
  if (!application.children || index >= application.children->size()) {
    return std::nullopt;
  }
  const AtspiElement& topLevel = *(*application.children)[index];
  std::vector<Request> ask;
  ask.push_back(property(topLevel.bus, topLevel.path, kAccessible, "Name"));
  ask.push_back(
      Request(topLevel.bus, topLevel.path, kComponent, "GetExtents").uint32(kCoordTypeWindow));
  const auto replies = pipeline_.call(ask);
  const auto title = propertyValue<std::string>(replies[0], DBUS_TYPE_STRING);
  const auto extents = readExtents(replies[1]);
  if (!title || !extents) {
    return std::nullopt;
  }
  const auto content = contentOrigin(X11Windows(*display_).placedWindowsOf(processId_), processId_,
                                     *title, extents->width, extents->height);
  if (content) {
    origin = ScreenOffset{content->x - extents->x, content->y - extents->y};
  }
  return origin;
}

}  // namespace quillfen::platform::linux_desktop::atspi
