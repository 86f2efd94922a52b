// An AT-SPI object as one operation sees it, behind the seam's element handle: its place in
// the walk, which of its requests have been asked, and their answers. Each attribute is read
// from the application once (the seam's read-ahead rule), when the driver asks or earlier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Platform.h"
#include "atspi/AtspiProtocol.h"
#include "atspi/ToolkitTraits.h"
#include "rules/RoleTable.h"

namespace quillfen::platform::linux_desktop::atspi {

class TreeRead;

// The requests the driver's reads of an element need: one per slot.
enum Slot : std::uint8_t {
  roleSlot,
  nameSlot,
  identifierSlot,
  // Name and identifier in one request (Properties.GetAll), when the walk reads both.
  namesSlot,
  extentsSlot,
  childrenSlot,
  // By the role's value kind (valueRequest); asked only once the role is known, so a password
  // field's text is never requested.
  valueSlot,
  slotCount
};

constexpr unsigned bit(Slot slot) {
  return 1u << slot;
}

// The position of an element in the walk's pre-order: the child indices from the application
// element. Comparing two lexicographically compares their places in the walk.
using TreePosition = std::vector<std::uint32_t>;

class AtspiElement final : public AXElement {
 public:
  // `known`: its number among the operation's known elements (ReadAhead's KnownElements).
  AtspiElement(TreeRead& owner, std::string busName, std::string objectPath, TreePosition place,
               std::uint32_t knownAs, bool application)
      : bus(std::move(busName)),
        path(std::move(objectPath)),
        position(std::move(place)),
        known(knownAs),
        isApplication(application),
        read(owner) {}

  const std::string bus;
  const std::string path;
  const TreePosition position;
  const std::uint32_t known;
  const bool isApplication;
  TreeRead& read;

  enum class Asked : std::uint8_t { no, queued, sent, answered };
  std::array<Asked, slotCount> asked{};
  // Slots the driver said it will read (willRead): sent whatever the budget's rule says.
  unsigned wanted = 0;

  // The answers, each valid once its slot is answered.
  std::optional<std::uint32_t> role;
  ValueKind valueKind = ValueKind::none;
  AttributeResult title, identifier, value;
  std::optional<Extents> extents;
  std::optional<std::vector<AtspiElement*>> children;

  int depth() const { return static_cast<int>(position.size()); }
  bool answered(Slot slot) const { return asked[slot] == Asked::answered; }

  // The request that answers `slot`, as the application's toolkit takes it.
  Request request(Slot slot, const ToolkitTraits& toolkit) const;
};

// The element of a process without accessibility (or without an accessibility bus): every
// read of it fails.
class UnreadableElement final : public AXElement {};

// The element behind a handle this layer gave out; null for an UnreadableElement. A handle of
// any other kind (or none) is a programming error: the process stops, naming it.
AtspiElement* atspiElementOf(const ElementRef& handle);

}  // namespace quillfen::platform::linux_desktop::atspi
