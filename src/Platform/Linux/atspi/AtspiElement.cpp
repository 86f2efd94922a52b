#include "atspi/AtspiElement.h"

#include <cstdio>
#include <cstdlib>

namespace quillfen::platform::linux_desktop::atspi {

Request AtspiElement::request(Slot slot, const ToolkitTraits& toolkit) const {
  switch (slot) {
    case roleSlot:
      return Request(bus, path, kAccessible, "GetRole");
    case nameSlot:
      return property(bus, path, kAccessible, "Name");
    case identifierSlot:
      return property(bus, path, kAccessible, "AccessibleId");
    case namesSlot:
      return Request(bus, path, kProperties, "GetAll").string(kAccessible);
    case extentsSlot:
      return Request(bus, path, kComponent, "GetExtents")
          .uint32(toolkit.windowRelative ? kCoordTypeWindow : kCoordTypeScreen);
    case childCountSlot:
      return property(bus, path, kAccessible, "ChildCount");
    case childrenSlot:
      return Request(bus, path, kAccessible, "GetChildren");
    case statesSlot:
      return Request(bus, path, kAccessible, "GetState");
    case valueSlot:
    case slotCount:
      break;
  }
  return valueRequest(valueKind, bus, path, toolkit.textToEnd);
}

Request AtspiElement::childRequest(std::uint32_t index) const {
  return Request(bus, path, kAccessible, "GetChildAtIndex").int32(static_cast<std::int32_t>(index));
}

AtspiElement* atspiElementOf(const ElementRef& handle) {
  const AXElement* element = handle.get();
  // The handles are const for the driver; the element's answers fill in as they are read.
  if (const auto* atspi = dynamic_cast<const AtspiElement*>(element)) {
    return const_cast<AtspiElement*>(atspi);
  }
  if (dynamic_cast<const UnreadableElement*>(element) != nullptr) {
    return nullptr;
  }
  std::fprintf(stderr, "AT-SPI layer: given %s, not a handle of this layer\n",
               element == nullptr ? "a null element handle" : "an element handle of another layer");
  std::abort();
}

}  // namespace quillfen::platform::linux_desktop::atspi
