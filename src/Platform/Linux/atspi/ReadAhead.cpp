#include "atspi/ReadAhead.h"

#include <algorithm>
#include <array>
#include <string>

namespace quillfen::platform::linux_desktop::atspi {
namespace {

// What an element's read-ahead may ask for before its role is known (the value waits for it,
// and the child list for the child count).
constexpr std::array<Slot, 7> kAheadSlots{roleSlot,    nameSlot,       identifierSlot, namesSlot,
                                          extentsSlot, childCountSlot, statesSlot};

// Whether the slot reads something of the element's children, and so is asked only of
// elements whose children the walk can visit.
bool ofChildren(Slot slot) {
  return slot == childrenSlot || slot == childCountSlot;
}

std::size_t lowestBit(std::size_t index) {
  return index & (~index + 1);
}

// Whether any of the element's slots waits in the queue.
bool hasQueued(const AtspiElement& element) {
  return std::ranges::find(element.asked, AtspiElement::Asked::queued) != element.asked.end();
}

// The sum of the first `count` entries of a Fenwick tree.
std::int64_t prefixSum(const std::vector<std::int64_t>& tree, std::size_t count) {
  std::int64_t sum = 0;
  for (std::size_t i = count; i > 0; i -= lowestBit(i)) {
    sum += tree[i];
  }
  return sum;
}

void addAt(std::vector<std::int64_t>& tree, std::size_t index, std::int64_t amount) {
  for (std::size_t i = index + 1; i < tree.size(); i += lowestBit(i)) {
    tree[i] += amount;
  }
}

}  // namespace

KnownElements::KnownElements() : nodes_(1) {}

std::uint32_t KnownElements::addChildren(std::uint32_t parent, std::uint32_t count) {
  const auto first = static_cast<std::uint32_t>(nodes_.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    nodes_.push_back({parent, i, {}});
  }
  // Each child counts one: the tree of n ones holds at each index its lowest bit.
  auto& sizes = nodes_[parent].childSizes;
  sizes.resize(std::size_t{count} + 1);
  for (std::size_t i = 1; i < sizes.size(); ++i) {
    sizes[i] = static_cast<std::int64_t>(lowestBit(i));
  }
  // Every ancestor's subtree grew by as many.
  for (std::uint32_t node = parent; node != 0 && count != 0; node = nodes_[node].parent) {
    addAt(nodes_[nodes_[node].parent].childSizes, nodes_[node].index, count);
  }
  return first;
}

std::int64_t KnownElements::preceding(std::uint32_t element) const {
  // Each ancestor, and the subtrees of the children before the path to the element.
  std::int64_t before = 0;
  for (std::uint32_t node = element; node != 0; node = nodes_[node].parent) {
    before += 1 + prefixSum(nodes_[nodes_[node].parent].childSizes, nodes_[node].index);
  }
  return before;
}

ReadAhead::ReadAhead(const TreeReadPlan& plan, const ToolkitTraits& toolkit, int rootDepth)
    : elementLimit_(plan.elements),
      depthLimit_(plan.maxDepth),
      rootDepth_(rootDepth),
      childrenAtOnce_(toolkit.childListAtOnce) {
  for (const std::string& attribute : plan.attributes) {
    if (attribute == "AXRole") {
      planned_ |= bit(roleSlot);
    } else if (attribute == "AXTitle") {
      planned_ |= bit(nameSlot);
    } else if (attribute == "AXIdentifier") {
      planned_ |= bit(identifierSlot);
    } else if (attribute == "AXValue") {
      planned_ |= bit(roleSlot) | bit(valueSlot);
    } else if (attribute == "AXPosition" || attribute == "AXSize") {
      planned_ |= bit(extentsSlot);
    } else if (attribute == "AXChildren" || attribute == "AXWindows") {
      planned_ |= bit(childrenSlot) | bit(childCountSlot);
    } else if (isStateAttribute(attribute)) {
      planned_ |= bit(statesSlot);
    }
  }
  const unsigned names = bit(nameSlot) | bit(identifierSlot);
  // One GetAll answers both: fewer messages cost the application and the agent less.
  if ((planned_ & names) == names && toolkit.answersGetAll) {
    planned_ = (planned_ & ~names) | bit(namesSlot);
  }
}

Slot ReadAhead::namesSlotFor(Slot slot) const {
  return (planned_ & bit(namesSlot)) != 0 ? namesSlot : slot;
}

Slot ReadAhead::slotOfTitle(const AtspiElement& element) const {
  return element.asked[namesSlot] != AtspiElement::Asked::no ? namesSlot : namesSlotFor(nameSlot);
}

Slot ReadAhead::slotOfIdentifier(const AtspiElement& element) const {
  return element.asked[namesSlot] != AtspiElement::Asked::no ? namesSlot
                                                             : namesSlotFor(identifierSlot);
}

void ReadAhead::queueFirst(AtspiElement& element) {
  if (childrenAtOnce_) {
    queue(element, childrenSlot);
  }
  for (const Slot ahead : kAheadSlots) {
    // GetAll answers the child count too.
    if (ahead != childCountSlot || (!plans(namesSlot) && !childrenAtOnce_)) {
      queue(element, ahead);
    }
  }
}

std::int64_t ReadAhead::childLimit(const AtspiElement& element) const {
  if (elementLimit_ <= 0) {
    return kChildrenWithoutBudget;
  }
  return std::max<std::int64_t>(0, elementLimit_ - known_.preceding(element.known) - 1);
}

void ReadAhead::queue(AtspiElement& element, Slot slot) {
  if ((planned_ & bit(slot)) == 0 || element.asked[slot] != AtspiElement::Asked::no) {
    return;
  }
  // A depth the walk visits; children only of elements whose children it visits.
  const int depth = element.depth() - rootDepth_;
  if (depth > depthLimit_ || (ofChildren(slot) && depth >= depthLimit_)) {
    return;
  }
  enqueue(element, slot);
}

void ReadAhead::queueWanted(AtspiElement& element, Slot slot) {
  if (element.asked[slot] != AtspiElement::Asked::no) {
    return;
  }
  element.wanted |= bit(slot);
  enqueue(element, slot);
}

void ReadAhead::enqueue(AtspiElement& element, Slot slot) {
  const bool listed = hasQueued(element);
  element.asked[slot] = AtspiElement::Asked::queued;
  if (!listed) {
    queue_.insert(&element);
  }
}

void ReadAhead::unqueue(AtspiElement& element, Slot slot) {
  if (element.asked[slot] == AtspiElement::Asked::queued) {
    element.asked[slot] = AtspiElement::Asked::no;
    if (!hasQueued(element)) {
      queue_.erase(&element);
    }
  }
}

void ReadAhead::clear() {
  for (AtspiElement* element : queue_) {
    for (auto& asked : element->asked) {
      if (asked == AtspiElement::Asked::queued) {
        asked = AtspiElement::Asked::no;
      }
    }
  }
  queue_.clear();
}

bool ReadAhead::withinBudget(const Queued& entry) const {
  const std::int64_t before = known_.preceding(entry.element->known);
  return before + (ofChildren(entry.slot) ? 1 : 0) < elementLimit_;
}

std::optional<ReadAhead::Queued> ReadAhead::takeNext() {
  while (!queue_.empty()) {
    AtspiElement& element = **queue_.begin();
    const auto first = std::ranges::find(element.asked, AtspiElement::Asked::queued);
    if (first == element.asked.end()) {
      queue_.erase(queue_.begin());
      continue;
    }
    *first = AtspiElement::Asked::no;
    if (!hasQueued(element)) {
      queue_.erase(queue_.begin());
    }
    const Queued entry{&element, static_cast<Slot>(first - element.asked.begin())};
    if ((element.wanted & bit(entry.slot)) != 0 || withinBudget(entry)) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace quillfen::platform::linux_desktop::atspi
