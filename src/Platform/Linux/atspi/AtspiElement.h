// An AT-SPI object as one operation sees it, behind the seam's element handle: its place in
// the walk, which of its requests have been asked, and their answers. Each attribute is read
// from the application once (the seam's read-ahead rule), when the driver asks or earlier.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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
  // The child count (property ChildCount), asked before the child list where GetAll does not
  // answer it: a list is never asked whole before its length is known.
  childCountSlot,
  // The child list: GetChildren, or GetChildAtIndex for each of the first children of a list
  // longer than the walk can visit (or of an element that manages its descendants).
  childrenSlot,
  // By the role's value kind (valueRequest); asked only once the role is known, so a password
  // field's text is never requested.
  valueSlot,
  // The state set (GetState), which the state attributes read.
  statesSlot,
  slotCount
};

// The requests of single children (GetChildAtIndex) answer slots from here on: child i's
// answers slot kChildSlots + i.
inline constexpr std::uint32_t kChildSlots = slotCount;

constexpr unsigned bit(Slot slot) {
  return 1u << slot;
}

// The position of an element in the walk's pre-order: the child indices from the application
// element. Comparing two lexicographically compares their places in the walk.
using TreePosition = std::vector<std::uint32_t>;

// A child list read a child at a time: how many are asked, sent and answered, and the answers
// (empty where a child could not be read). Outside the element, so that it is a complete type
// with its defaults wherever the element's optional of it is made.
struct ChildrenOneByOne {
  std::uint32_t count = 0;
  std::uint32_t sent = 0;
  std::uint32_t answered = 0;
  std::vector<std::optional<std::pair<std::string, std::string>>> objects;
};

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
  std::optional<std::int32_t> childCount;
  std::optional<std::uint64_t> states;
  // Slots whose request failed because the application stopped answering.
  unsigned lost = 0;
  using SingleChildren = ChildrenOneByOne;
  std::optional<SingleChildren> single;

  int depth() const { return static_cast<int>(position.size()); }
  bool answered(Slot slot) const { return asked[slot] == Asked::answered; }

  // The request that answers `slot`, as the application's toolkit takes it.
  Request request(Slot slot, const ToolkitTraits& toolkit) const;
  // The request of the child at `index` (GetChildAtIndex).
  Request childRequest(std::uint32_t index) const;
};

// The element of a process without accessibility (or without an accessibility bus): every
// read of it fails.
class UnreadableElement final : public AXElement {};

// The element behind a handle this layer gave out; null for an UnreadableElement. A handle of
// any other kind (or none) is a programming error: the process stops, naming it.
AtspiElement* atspiElementOf(const ElementRef& handle);

}  // namespace quillfen::platform::linux_desktop::atspi
