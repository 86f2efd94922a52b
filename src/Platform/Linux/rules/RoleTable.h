// AT-SPI roles in the Accessibility API's vocabulary. A pure table (no OS call), so it tests on
// any host; the role numbers are libatspi's AtspiRole values.
#pragma once

#include <string_view>

namespace quillfen::platform::linux_desktop {

// How an element of a role answers "AXValue".
enum class ValueKind {
  none,      // no value
  text,      // its text contents (Text interface)
  number,    // its current value (Value interface)
  checked,   // 1 when checked, 2 when mixed, else 0, as macOS check boxes and radio buttons
  selected,  // 1 when selected, else 0, as macOS tabs
  secret,    // a value is present but its text is never read (password fields)
};

struct RoleMapping {
  std::string_view macRole;  // "AXButton", ...; "AXUnknown" when no macOS role fits
  ValueKind value = ValueKind::none;
};

// The mapping of an AtspiRole value; values outside the enumeration map to "AXUnknown".
RoleMapping roleMapping(int atspiRole);

}  // namespace quillfen::platform::linux_desktop
