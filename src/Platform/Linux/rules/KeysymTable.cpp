#include "rules/KeysymTable.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillfen::platform::linux_desktop {
namespace {

// macOS virtual key codes (ANSI layout) and the X keysym of the same key.
constexpr std::array<std::pair<std::uint16_t, Keysym>, 50> kVirtualKeys{{
    {0, 'a'},
    {1, 's'},
    {2, 'd'},
    {3, 'f'},
    {4, 'h'},
    {5, 'g'},
    {6, 'z'},
    {7, 'x'},
    {8, 'c'},
    {9, 'v'},
    {11, 'b'},
    {12, 'q'},
    {13, 'w'},
    {14, 'e'},
    {15, 'r'},
    {16, 'y'},
    {17, 't'},
    {18, '1'},
    {19, '2'},
    {20, '3'},
    {21, '4'},
    {22, '6'},
    {23, '5'},
    {25, '9'},
    {26, '7'},
    {28, '8'},
    {29, '0'},
    {31, 'o'},
    {32, 'u'},
    {34, 'i'},
    {35, 'p'},
    {37, 'l'},
    {38, 'j'},
    {40, 'k'},
    {45, 'n'},
    {46, 'm'},
    {36, kKeysymReturn},
    {48, kKeysymTab},
    {49, ' '},
    {51, kKeysymBackSpace},
    {53, kKeysymEscape},
    {123, 0xff51},         // Left
    {124, 0xff53},         // Right
    {125, 0xff54},         // Down
    {126, 0xff52},         // Up
    {115, 0xff50},         // Home
    {119, 0xff57},         // End
    {116, 0xff55},         // Prior (page up)
    {121, 0xff56},         // Next (page down)
    {117, kKeysymDelete},  // forward delete
}};

constexpr std::uint64_t kFlagCommand = 0x100000;
constexpr std::uint64_t kFlagShift = 0x20000;
constexpr std::uint64_t kFlagOption = 0x80000;
constexpr std::uint64_t kFlagControl = 0x40000;

std::optional<Keysym> keysymForCodePoint(char32_t cp) {
  switch (cp) {
    case U'\n':
    case U'\r':
      return kKeysymReturn;
    case U'\t':
      return kKeysymTab;
    case 0x08:
      return kKeysymBackSpace;
    case 0x1b:
      return kKeysymEscape;
    case 0x7f:
      return kKeysymDelete;
    default:
      break;
  }
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
    return std::nullopt;
  }
  if (cp < 0x100) {
    return static_cast<Keysym>(cp);
  }
  return 0x01000000u + static_cast<Keysym>(cp);
}

unsigned clicksFor(std::int64_t pixels) {
  const std::int64_t magnitude = pixels < 0 ? -pixels : pixels;
  const std::int64_t clicks =
      std::max<std::int64_t>(1, (magnitude + kPixelsPerWheelClick / 2) / kPixelsPerWheelClick);
  return static_cast<unsigned>(std::min<std::int64_t>(clicks, kMaxWheelClicks));
}

}  // namespace

std::optional<Keysym> keysymForVirtualKey(std::uint16_t virtualKey) {
  for (const auto& [code, keysym] : kVirtualKeys) {
    if (code == virtualKey) {
      return keysym;
    }
  }
  return std::nullopt;
}

std::vector<Keysym> modifierKeysyms(std::uint64_t flags) {
  std::vector<Keysym> keys;
  if ((flags & (kFlagCommand | kFlagControl)) != 0) {
    keys.push_back(kKeysymControlL);
  }
  if ((flags & kFlagOption) != 0) {
    keys.push_back(kKeysymAltL);
  }
  if ((flags & kFlagShift) != 0) {
    keys.push_back(kKeysymShiftL);
  }
  return keys;
}

std::vector<Keysym> keysymsForText(std::u16string_view units) {
  std::vector<Keysym> keys;
  bool afterCarriageReturn = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < units.size() && units[i + 1] >= 0xdc00 &&
        units[i + 1] < 0xe000) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (units[i + 1] - 0xdc00);
      ++i;
    } else if (cp >= 0xd800 && cp < 0xe000) {
      cp = 0xfffd;
    }
    // "\r\n" is one line break, typed as one Return.
    const bool lineFeedAfterReturn = afterCarriageReturn && cp == U'\n';
    afterCarriageReturn = cp == U'\r';
    if (lineFeedAfterReturn) {
      continue;
    }
    if (const auto keysym = keysymForCodePoint(cp)) {
      keys.push_back(*keysym);
    }
  }
  return keys;
}

std::vector<WheelClicks> wheelClicks(std::int32_t vertical, std::int32_t horizontal) {
  std::vector<WheelClicks> clicks;
  if (vertical != 0) {
    clicks.push_back({vertical > 0 ? 4u : 5u, clicksFor(vertical)});
  }
  if (horizontal != 0) {
    clicks.push_back({horizontal > 0 ? 6u : 7u, clicksFor(horizontal)});
  }
  return clicks;
}

}  // namespace quillfen::platform::linux_desktop
