// One operation's read of an application's tree: the elements read from one application
// element (the handles share its ownership), the read-ahead that asks ahead of the driver
// (ReadAhead.h), and the requests in flight (RequestPipeline.h). The driver's reads of an
// element are answered from what was read ahead, else by a request sent now, ahead of the
// queue. Used with the layer's lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
  // The element's children; null when they cannot be read.
  const std::vector<AtspiElement*>* children(AtspiElement& element);

  // The driver will next read these of the element (willRead); sendQueued() sends them.
  struct Wanted {
    bool title = false;
    bool identifier = false;
    bool value = false;
    bool frame = false;
  };
  void willRead(AtspiElement& element, const Wanted& wanted);
  void sendQueued() override;

  // Requests of no element, sent together and waited for (RequestPipeline::call).
  std::vector<Reply> call(const std::vector<Request>& requests) { return pipeline_.call(requests); }

 private:
  void answer(AtspiElement& element, std::uint32_t slot, const Reply& reply) override;
  void dropQueued() override { readAhead_.clear(); }

  // The element's slot answered: from what was read ahead, else by a request sent now (ahead
  // of the queue). False when it cannot be.
  bool need(AtspiElement& element, Slot slot);
  void send(AtspiElement& element, Slot slot);
  // Where the window-relative origin of the element's surface lies on screen: that of its
  // nearest popover when it lies in one, else that of its top-level window.
  std::optional<ScreenOffset> windowOrigin(AtspiElement& element);
  // The X window of the application's process that shows the top-level window the element was
  // reached through, by its index among the application's children (WindowOrigin.h).
  std::optional<ScreenOffset> topLevelOrigin(std::uint32_t index);
  // The origin by the element's nearest popover (itself or an ancestor below its top-level, by
  // role and size: popoverOrigin): none when it lies in no popover, else the popover window's
  // origin, which is none inside when a menu's window is not shown.
  std::optional<std::optional<ScreenOffset>> popoverPlacement(AtspiElement& element);
  // The process's viewable unmanaged windows, listed once per operation when first needed.
  const std::vector<PlacedWindow>& popups();

  const std::int32_t processId_;
  const std::shared_ptr<XcbLink> display_;
  const ToolkitTraits toolkit_;
  ReadAhead readAhead_;
  // Every element made in the operation (stable addresses), the application element first.
  std::deque<AtspiElement> elements_;
  // Where each top-level window's window-relative origin lies on screen, by its index among
  // the application's children; found once per operation, on the first frame read below it.
  std::map<std::uint32_t, std::optional<ScreenOffset>> origins_;
  // Where the origin of each popover node's surface lies, by the node's position.
  std::map<TreePosition, std::optional<ScreenOffset>> popoverOrigins_;
  std::optional<std::vector<PlacedWindow>> popups_;
  // Last: it ends first, its requests forgotten while the elements they name still exist.
  RequestPipeline pipeline_;
};

}  // namespace quillfen::platform::linux_desktop::atspi
