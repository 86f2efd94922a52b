// One operation's read of an application's tree: the elements read from one application
// element, or from one element whose subtree a walk of its own reads (the handles share its
// ownership), the read-ahead that asks ahead of the driver (ReadAhead.h), and the requests in
// flight (RequestPipeline.h). The driver's reads of an element are answered from what was read
// ahead, else by a request sent now, ahead of the queue. Used with the layer's lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Platform.h"
#include "atspi/AtspiElement.h"
#include "atspi/ReadAhead.h"
#include "atspi/RequestPipeline.h"
#include "atspi/ToolkitTraits.h"
#include "rules/WindowOrigin.h"

namespace quillfen::platform::linux_desktop {
class XcbLink;
}

namespace quillfen::platform::linux_desktop::atspi {

class TreeRead final : public ReplySink {
 public:
  // The read of the application of bus name `application`, process `processId`, under `plan`;
  // `direct`: connections straight to it; `toolkit`: its toolkit's traits, learnt before;
  // `unresponsive`: it has already failed to answer; `layerLock`: the lock it is used under,
  // taken as it ends; `display`: where its windows are looked for. Its root is the
  // application element, whose read-ahead is queued.
  TreeRead(std::shared_ptr<Connection> bus, std::vector<std::shared_ptr<Connection>> direct,
           const std::string& application, std::int32_t processId, const TreeReadPlan& plan,
           const ToolkitTraits& toolkit, bool unresponsive, LayerLock& layerLock,
           std::shared_ptr<XcbLink> display);
  // The read of the subtree of `element`, an element of another read that `handle` (one of its
  // handles) keeps, under `plan`: the same application, connections and toolkit, its budget and
  // depths counted from its root, a new element of the same object at the same place in the
  // application's tree, whose read-ahead is queued. The elements above it (where a frame's
  // origin may be found) are the other read's.
  TreeRead(ElementRef handle, AtspiElement& element, const TreeReadPlan& plan);
  TreeRead(const TreeRead&) = delete;
  TreeRead& operator=(const TreeRead&) = delete;

  AtspiElement& root() { return elements_.front(); }
  bool unresponsive() const { return pipeline_.unresponsive(); }

  // The driver's reads of an element of this read.
  AttributeResult role(AtspiElement& element);
  AttributeResult title(AtspiElement& element);
  AttributeResult identifier(AtspiElement& element);
  AttributeResult value(AtspiElement& element);
  // The element's frame on screen; one request answers both halves, from the same moment.
  std::optional<Extents> frame(AtspiElement& element);
  // The element's children; null when they cannot be read. A web document that is not showing
  // (a browser's background tab) has none: only the page in front is walked.
  const std::vector<AtspiElement*>* children(AtspiElement& element);
  // The element's state set; nullopt when it cannot be read.
  std::optional<std::uint64_t> states(AtspiElement& element);
  // A state attribute (isStateAttribute) of the element.
  AttributeResult state(AtspiElement& element, std::string_view attribute);
  // What a read of `slot` that could not be answered answers: kAXErrorUnresponsive when the
  // application stopped answering before it was, else kAXErrorCannotComplete.
  AttributeResult failureOf(const AtspiElement& element, Slot slot) const;

  // The driver will next read these of the element (willRead); sendQueued() sends them.
  struct Wanted {
    bool title = false;
    bool identifier = false;
    bool value = false;
    bool frame = false;
    bool states = false;
  };
  void willRead(AtspiElement& element, const Wanted& wanted);
  void sendQueued() override;

  // Requests of no element, sent together and waited for (RequestPipeline::call).
  std::vector<Reply> call(const std::vector<Request>& requests) { return pipeline_.call(requests); }

 private:
  void answer(AtspiElement& element, std::uint32_t slot, const Reply& reply) override;
  void dropQueued() override;
  // A read's stored answer; a failure because the application stopped answering says so.
  AttributeResult kept(const AtspiElement& element, Slot slot, const AttributeResult& answer) const;

  // The element's slot answered: from what was read ahead, else by a request sent now (ahead
  // of the queue). False when it cannot be.
  bool need(AtspiElement& element, Slot slot);
  void send(AtspiElement& element, Slot slot);
  // Where the window-relative origin of the element's surface lies on screen: that of its
  // nearest popover when it lies in one, else that of its top-level window. In a subtree's
  // read, the popovers above its root and the top-level are the outer read's.
  std::optional<ScreenOffset> windowOrigin(AtspiElement& element);
  // The X window of the application's process that shows the top-level window the element was
  // reached through, by its index among the application's children (WindowOrigin.h).
  std::optional<ScreenOffset> topLevelOrigin(std::uint32_t index);
  // The origin by the element's nearest popover (itself or an ancestor below its top-level, by
  // role and size: popoverOrigin), of those below the read's root (in a subtree's read, the
  // root and those above it are the outer read's to place): none when it lies in none of them,
  // else the popover window's origin, which is none inside when a menu's window is not shown.
  std::optional<std::optional<ScreenOffset>> popoverPlacement(AtspiElement& element);
  // The process's viewable unmanaged windows, listed once per operation when first needed (by
  // the outer read, for a subtree's).
  const std::vector<PlacedWindow>& popups();
  // The child list's request once its length is known: GetChildren, or the first children a
  // child at a time when the list is longer than the walk can visit or the element manages its
  // descendants (its application makes them as they are asked for).
  void sendChildren(AtspiElement& element);
  // Sends what waits of the child lists read a child at a time, while there is room.
  void sendSingleChildren();
  // Records the child list (the (bus name, path) pairs, in order).
  void addChildren(AtspiElement& element,
                   const std::vector<std::pair<std::string, std::string>>& objects);
  // Queues the child list of the element once what it waits for is known: its child count,
  // its role (when planned), and a web document's state.
  void childrenReady(AtspiElement& element);
  bool countKnown(const AtspiElement& element) const;
  bool hiddenDocument(const AtspiElement& element) const;
  // The state set answered: also the check mark of a role whose value is read from it.
  void recordStates(AtspiElement& element, const Reply& reply);

  const std::int32_t processId_;
  const std::shared_ptr<XcbLink> display_;
  const ToolkitTraits toolkit_;
  // The read of a subtree: the handle that keeps the read it was found in, and that read's
  // element of its root; none for the read of an application element.
  const ElementRef outerHandle_;
  AtspiElement* const outer_ = nullptr;
  ReadAhead readAhead_;
  // Every element made in the read (stable addresses), its root first.
  std::deque<AtspiElement> elements_;
  // Where each top-level window's window-relative origin lies on screen, by its index among
  // the application's children; found once per operation, on the first frame read below it.
  std::map<std::uint32_t, std::optional<ScreenOffset>> origins_;
  // Where the origin of each popover node's surface lies, by the node's position.
  std::map<TreePosition, std::optional<ScreenOffset>> popoverOrigins_;
  std::optional<std::vector<PlacedWindow>> popups_;
  // Elements whose child list is read a child at a time, with children not yet asked.
  std::vector<AtspiElement*> singleChildren_;
  // Last: it ends first, its requests forgotten while the elements they name still exist.
  RequestPipeline pipeline_;
};

}  // namespace quillfen::platform::linux_desktop::atspi
