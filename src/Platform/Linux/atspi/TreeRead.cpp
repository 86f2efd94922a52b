#include "atspi/TreeRead.h"

#include <utility>

#include "rules/RoleTable.h"
#include "x11/X11Windows.h"

namespace quillfen::platform::linux_desktop::atspi {

TreeRead::TreeRead(std::shared_ptr<Connection> bus, std::vector<std::shared_ptr<Connection>> direct,
                   const std::string& application, std::int32_t processId, const TreeReadPlan& plan,
                   const ToolkitTraits& toolkit, bool unresponsive, LayerLock& layerLock,
                   std::shared_ptr<XcbLink> display)
    : processId_(processId),
      display_(std::move(display)),
      toolkit_(toolkit),
      readAhead_(plan, toolkit, !direct.empty()),
      pipeline_(std::move(bus), std::move(direct), application, this, unresponsive, layerLock) {
  elements_.emplace_back(*this, application, kRootPath, TreePosition{}, 0, true);
  readAhead_.queueFirst(elements_.front());
}

void TreeRead::send(AtspiElement& element, Slot slot) {
  if (pipeline_.send(element.request(slot, toolkit_), element, slot)) {
    element.asked[slot] = AtspiElement::Asked::sent;
  }
}

void TreeRead::sendQueued() {
  while (pipeline_.hasRoom()) {
    const auto next = readAhead_.takeNext();
    if (!next) {
      return;
    }
    send(*next->element, next->slot);
  }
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
    if (element.asked[slot] != AtspiElement::Asked::sent) {
      return false;
    }
  }
  return pipeline_.pump([&] { return element.answered(slot); });
}

void TreeRead::answer(AtspiElement& element, std::uint32_t answered, const Reply& reply) {
  const auto slot = static_cast<Slot>(answered);
  element.asked[slot] = AtspiElement::Asked::answered;
  switch (slot) {
    case roleSlot:
      if (reply) {
        element.role = readerOf(reply).basic<std::uint32_t>(DBUS_TYPE_UINT32);
      }
      if (!element.role) {
        element.value = fails();
        element.asked[valueSlot] = AtspiElement::Asked::answered;
        break;
      }
      element.valueKind = roleMapping(static_cast<int>(*element.role)).value;
      if (!valueNeedsRequest(element.valueKind)) {
        element.value = valueAttribute(element.valueKind, Reply());
        element.asked[valueSlot] = AtspiElement::Asked::answered;
      } else {
        readAhead_.queue(element, valueSlot);
      }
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
      // An element without children needs no GetChildren: most are leaves.
      if (names.childCount == 0 && element.asked[childrenSlot] == AtspiElement::Asked::no) {
        element.children.emplace();
        element.asked[childrenSlot] = AtspiElement::Asked::answered;
      } else {
        readAhead_.queue(element, childrenSlot);
      }
      break;
    }
    case extentsSlot:
      element.extents = readFrame(reply);
      break;
    case valueSlot:
      element.value = valueAttribute(element.valueKind, reply);
      break;
    case childrenSlot:
      if (const auto objects = objectList(reply)) {
        const auto count = static_cast<std::uint32_t>(objects->size());
        const std::uint32_t first = readAhead_.known().addChildren(element.known, count);
        std::vector<AtspiElement*> children;
        children.reserve(count);
        for (std::uint32_t index = 0; index < count; ++index) {
          const auto& [bus, path] = (*objects)[index];
          TreePosition position = element.position;
          position.push_back(index);
          children.push_back(
              &elements_.emplace_back(*this, bus, path, std::move(position), first + index, false));
        }
        for (AtspiElement* child : children) {
          readAhead_.queueFirst(*child);
        }
        element.children = std::move(children);
      }
      break;
    case slotCount:
      break;
  }
}

AttributeResult TreeRead::role(AtspiElement& element) {
  if (!need(element, roleSlot) || !element.role) {
    return fails();
  }
  return success(std::string(roleMapping(static_cast<int>(*element.role)).macRole));
}

AttributeResult TreeRead::title(AtspiElement& element) {
  return need(element, readAhead_.slotOfTitle(element)) ? element.title : fails();
}

AttributeResult TreeRead::identifier(AtspiElement& element) {
  return need(element, readAhead_.slotOfIdentifier(element)) ? element.identifier : fails();
}

AttributeResult TreeRead::value(AtspiElement& element) {
  // The request depends on the role's value kind.
  if (!need(element, roleSlot) || !need(element, valueSlot)) {
    return fails();
  }
  return element.value;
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
}

std::optional<ScreenOffset> TreeRead::windowOrigin(AtspiElement& element) {
  if (element.position.empty()) {
    return std::nullopt;
  }
  if (auto placed = popoverPlacement(element)) {
    return *placed;
  }
  return topLevelOrigin(element.position.front());
}

const std::vector<PlacedWindow>& TreeRead::popups() {
  if (!popups_) {
    popups_ = X11Windows(*display_).popupWindowsOf(processId_);
  }
  return *popups_;
}

std::optional<std::optional<ScreenOffset>> TreeRead::popoverPlacement(AtspiElement& element) {
  // The element and its ancestors, from its top-level down, as the walk reached it.
  std::vector<AtspiElement*> chain;
  AtspiElement* node = &root();
  for (const std::uint32_t index : element.position) {
    if (!node->children || index >= node->children->size()) {
      return std::nullopt;
    }
    node = (*node->children)[index];
    chain.push_back(node);
  }
  // Roles not read yet are all asked at once: one round trip, not one per ancestor.
  for (std::size_t depth = chain.size(); depth >= 2 && !pipeline_.unresponsive(); --depth) {
    AtspiElement& candidate = *chain[depth - 1];
    if (candidate.asked[roleSlot] == AtspiElement::Asked::no ||
        candidate.asked[roleSlot] == AtspiElement::Asked::queued) {
      readAhead_.unqueue(candidate, roleSlot);
      send(candidate, roleSlot);
    }
  }
  // The nearest first; the top-level itself is placed as a window.
  for (std::size_t depth = chain.size(); depth >= 2; --depth) {
    AtspiElement& candidate = *chain[depth - 1];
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
