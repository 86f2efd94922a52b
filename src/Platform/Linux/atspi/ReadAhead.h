// What one operation's tree read asks ahead of the driver, under the seam's rule (TreeReadPlan
// in Platform/Platform.h): each arriving child list queues its children's requests for the
// attributes the walk will read, they go out nearest-first in the walk's pre-order, and only
// while the walk can still reach them (its depth, and the node budget counted over the known
// elements in pre-order, both from the walk's root: the application element, or the element
// whose subtree is walked). A round trip through the bus and the application's main loop costs
// far more than the application's work, so keeping the pipe full replaces several sequential
// round trips per element.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "Platform/Platform.h"
#include "atspi/AtspiElement.h"
#include "atspi/ToolkitTraits.h"

namespace quillfen::platform::linux_desktop::atspi {

// The elements of one walk known so far (its root, and the children of each element whose child
// list arrived), counted in the walk's pre-order: how many known elements precede a known one.
// Each child list keeps a Fenwick tree of its children's known subtree sizes, so that both
// adding a list and counting cost the depth times the logarithm of a list's length.
class KnownElements {
 public:
  // The walk's root, known first: number 0.
  KnownElements();
  // Makes the `count` children of known element `parent` known, numbered from the one
  // returned, in order. Once per parent.
  std::uint32_t addChildren(std::uint32_t parent, std::uint32_t count);
  // How many known elements precede known element `element` in the walk's pre-order.
  std::int64_t preceding(std::uint32_t element) const;
  std::size_t size() const { return nodes_.size(); }

 private:
  struct Node {
    std::uint32_t parent = 0;
    std::uint32_t index = 0;  // among its parent's children
    // The known subtree sizes of its children (1-based Fenwick tree, index 0 unused).
    std::vector<std::int64_t> childSizes;
  };
  std::vector<Node> nodes_;
};

// The children of one element that a read without a node budget reads at most, a child at a
// time, of a list longer than that.
inline constexpr std::int64_t kChildrenWithoutBudget = 4096;

// The plan of one walk's read-ahead and the requests it has queued, in the walk's pre-order.
class ReadAhead {
 public:
  // `toolkit`: a toolkit that cannot answer GetAll is asked name and identifier apart;
  // `rootDepth`: the depth of the walk's root below the application element, from which the
  // plan's depths count.
  ReadAhead(const TreeReadPlan& plan, const ToolkitTraits& toolkit, int rootDepth = 0);

  KnownElements& known() { return known_; }

  // The slot that answers an element's name (or identifier): its GetAll when that has been
  // asked (planned, or wanted by willRead), else as the plan says.
  Slot slotOfTitle(const AtspiElement& element) const;
  Slot slotOfIdentifier(const AtspiElement& element) const;

  // Queues the requests a newly known element's read-ahead starts with. Its child list waits
  // for its child count (GetAll's, where GetAll is planned, else its own request): a list
  // whose length is not known is never asked whole (a spreadsheet's table counts 2^31 - 1
  // cells, and its application builds every one it is asked to list), and most elements are
  // leaves, which need no list at all.
  void queueFirst(AtspiElement& element);
  // Whether the plan reads `slot` ahead.
  bool plans(Slot slot) const { return (planned_ & bit(slot)) != 0; }
  // How many of the element's children the walk can still visit: the budget left after the
  // known elements that precede them, or kChildrenWithoutBudget when the plan sets no budget.
  std::int64_t childLimit(const AtspiElement& element) const;
  // Queues `slot` of the element when the plan reads it and the walk can reach it.
  void queue(AtspiElement& element, Slot slot);
  // Queues a slot the driver said it will read next, of an element the walk has visited.
  void queueWanted(AtspiElement& element, Slot slot);
  // Takes a queued slot out of the queue (the driver asks for it now).
  void unqueue(AtspiElement& element, Slot slot);
  // The next queued request to send, nearest to the driver first; requests the walk can no
  // longer reach are dropped on the way. Nothing when the queue is empty.
  struct Queued {
    AtspiElement* element;
    Slot slot;
  };
  std::optional<Queued> takeNext();
  // Drops every queued request.
  void clear();

 private:
  // The elements with queued slots (Asked::queued), in the walk's pre-order: an element's
  // slots go out in their order, so the queue holds each element once, not each request (a
  // wide container's children queue five or six requests each).
  struct InPreOrder {
    bool operator()(const AtspiElement* a, const AtspiElement* b) const {
      return a->position < b->position;
    }
  };
  void enqueue(AtspiElement& element, Slot slot);
  // Whether the walk can still reach this request: fewer known elements precede the element in
  // pre-order than the budget allows (for its children, than the budget less one).
  bool withinBudget(const Queued& entry) const;
  Slot namesSlotFor(Slot slot) const;

  unsigned planned_ = 0;
  std::int64_t elementLimit_;
  int depthLimit_;
  int rootDepth_;
  bool childrenAtOnce_;
  KnownElements known_;
  std::set<AtspiElement*, InPreOrder> queue_;
};

}  // namespace quillfen::platform::linux_desktop::atspi
