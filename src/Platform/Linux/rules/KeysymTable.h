// Keyboard and wheel translations from the CoreGraphics event model to X11. Pure tables (no OS
// call), so they test on any host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform::linux_desktop {

using Keysym = std::uint32_t;  // an X keysym (the values of <X11/keysymdef.h>)

inline constexpr Keysym kKeysymReturn = 0xff0d;
inline constexpr Keysym kKeysymTab = 0xff09;
inline constexpr Keysym kKeysymBackSpace = 0xff08;
inline constexpr Keysym kKeysymEscape = 0xff1b;
inline constexpr Keysym kKeysymDelete = 0xffff;
inline constexpr Keysym kKeysymShiftL = 0xffe1;
inline constexpr Keysym kKeysymControlL = 0xffe3;
inline constexpr Keysym kKeysymAltL = 0xffe9;

// The keysym of a macOS virtual key code of the ANSI layout: the letters (lower case), the
// digits and the named keys. nullopt for any other code.
std::optional<Keysym> keysymForVirtualKey(std::uint16_t virtualKey);

// The modifier keys that stand for CoreGraphics flags, in press order (release in reverse).
// Command and control are both Control_L (so cmd+s saves on Linux too, pressed once when both
// are set), option is Alt_L, shift is Shift_L; fn has no key.
std::vector<Keysym> modifierKeysyms(std::uint64_t flags);

// The keysyms that type a run of UTF-16 units, one per character: Latin-1 code points are their
// own keysyms, others 0x01000000 + code point; "\n", "\r" and "\r\n" are Return, "\t" Tab,
// backspace BackSpace, escape Escape, delete Delete. Other control characters type nothing,
// and an unpaired surrogate types U+FFFD.
std::vector<Keysym> keysymsForText(std::u16string_view units);

// A run of wheel clicks: X button 4 (up), 5 (down), 6 (left) or 7 (right), `count` times.
struct WheelClicks {
  unsigned button = 0;
  unsigned count = 0;
  bool operator==(const WheelClicks&) const = default;
};

// Pixels of scroll per wheel click (GTK scrolls about this far per click of a small view).
inline constexpr std::int64_t kPixelsPerWheelClick = 10;
// At most this many clicks per axis, so an enormous delta ends in bounded time.
inline constexpr unsigned kMaxWheelClicks = 500;

// The clicks for a pixel scroll, vertical first. Positive vertical deltas scroll up and
// positive horizontal ones left, as the CoreGraphics wheels do. A non-zero delta gives at
// least one click; a zero delta none.
std::vector<WheelClicks> wheelClicks(std::int32_t vertical, std::int32_t horizontal);

}  // namespace quillfen::platform::linux_desktop
