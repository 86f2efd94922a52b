// Accessibility over AT-SPI2, spoken on the accessibility bus: AT-SPI objects answer the
// Accessibility API's attribute names, roles are translated by RoleTable. Every wait is
// bounded in time; nothing is kept beyond the elements of one application element. The seam's
// adapter: the attribute names and the lookups here, one operation's reads in TreeRead.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

class AccessibilityBusLink;
class XcbLink;

namespace atspi {
class KeptConnections;
}

class AtspiAccessibility final : public Accessibility {
 public:
  // Applications are found on the accessibility bus of `bus`; their windows on `display`. The
  // elements it hands out must be dropped before it goes (the host's never does). `time`: the
  // clock and the pauses of the waits for an application (the platform's Tasks); without one,
  // the steady clock and plain sleeps.
  AtspiAccessibility(AccessibilityBusLink& bus, std::shared_ptr<XcbLink> display);
  AtspiAccessibility(AccessibilityBusLink& bus, std::shared_ptr<XcbLink> display, Tasks& time);
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  // The AT-SPI application of the process; an element whose reads fail when there is none.
  // Its tree is read ahead under `plan` (the seam's rule).
  ElementRef applicationElement(std::int32_t processId, const TreeReadPlan& plan = {}) override;
  // A read of its own of the element's subtree (TreeRead's), read ahead under `plan` from the
  // element; the read it was found in stays, for the element's other handles and the places of
  // the windows and popovers above it.
  ElementRef subtreeElement(const ElementRef& element, const TreeReadPlan& plan) override;
  AttributeResult copyAttributeValue(const ElementRef& element,
                                     std::string_view attribute) override;
  // The named titles, identifiers, values and frames of the elements are asked for at once,
  // pipelined like the tree's reads; anything else is read when the driver asks.
  void willRead(const std::vector<ElementRef>& elements,
                const std::vector<std::string>& attributes) override;
  // The element's first action (org.a11y.atspi.Action DoAction(0)), only of an enabled element
  // that lists an action (asked again for a while while it lists none: awaitActions).
  std::int32_t performDefaultAction(const ElementRef& element) override;
  // org.a11y.atspi.EditableText SetTextContents, only of an enabled, editable element.
  std::int32_t setValue(const ElementRef& element, const std::string& text) override;

 private:
  // The layer's one lock (RequestPipeline.h): first, so that it outlives what it guards.
  std::recursive_mutex layerLock_;
  const std::shared_ptr<XcbLink> display_;
  std::unique_ptr<atspi::KeptConnections> connections_;
  Tasks* time_;
};

}  // namespace quillfen::platform::linux_desktop
