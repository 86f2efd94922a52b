#include "rules/KeysymTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quillfen::platform::linux_desktop {
namespace {

TEST(KeysymTable, VirtualKeysOfTheAnsiLayoutGiveTheirKeysyms) {
  // The letters and digits by their ANSI key codes, then the named keys.
  const struct {
    std::uint16_t code;
    Keysym keysym;
  } cases[] = {
      {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},
      {6, 'z'},      {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},     {12, 'q'},
      {13, 'w'},     {14, 'e'},     {15, 'r'},     {16, 'y'},     {17, 't'},     {18, '1'},
      {19, '2'},     {20, '3'},     {21, '4'},     {22, '6'},     {23, '5'},     {25, '9'},
      {26, '7'},     {28, '8'},     {29, '0'},     {31, 'o'},     {32, 'u'},     {34, 'i'},
      {35, 'p'},     {37, 'l'},     {38, 'j'},     {40, 'k'},     {45, 'n'},     {46, 'm'},
      {36, 0xff0d},  {48, 0xff09},  {49, ' '},     {51, 0xff08},  {53, 0xff1b},  {123, 0xff51},
      {124, 0xff53}, {125, 0xff54}, {126, 0xff52}, {115, 0xff50}, {119, 0xff57}, {116, 0xff55},
      {121, 0xff56}, {117, 0xffff},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysymForVirtualKey(c.code), c.keysym) << "virtual key " << c.code;
  }
  // Unassigned codes, keypad and function keys have no keysym.
  for (const std::uint16_t code : {10, 24, 27, 65, 76, 96, 122, 127, 0xffff}) {
    EXPECT_EQ(keysymForVirtualKey(code), std::nullopt) << "virtual key " << code;
  }
}

TEST(KeysymTable, FlagsBecomeModifierKeysInPressOrder) {
  constexpr std::uint64_t command = 0x100000, shift = 0x20000, option = 0x80000, control = 0x40000,
                          fn = 0x800000;
  const struct {
    std::uint64_t flags;
    std::vector<Keysym> keys;
  } cases[] = {
      {0, {}},
      {command, {kKeysymControlL}},
      {control, {kKeysymControlL}},
      {command | control, {kKeysymControlL}},
      {option, {kKeysymAltL}},
      {shift, {kKeysymShiftL}},
      {fn, {}},
      {command | shift, {kKeysymControlL, kKeysymShiftL}},
      {command | option | shift | control | fn, {kKeysymControlL, kKeysymAltL, kKeysymShiftL}},
      {0x1, {}},  // a bit that is no modifier
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifierKeysyms(c.flags), c.keys) << std::hex << "flags 0x" << c.flags;
  }
}

TEST(KeysymTable, TextTypesOneKeysymPerCharacter) {
  const struct {
    std::u16string text;
    std::vector<Keysym> keys;
  } cases[] = {
      {u"", {}},
      {u"aZ 9~", {'a', 'Z', ' ', '9', '~'}},
      {u"\u00e9\u00ff\u00a0", {0xe9, 0xff, 0xa0}},  // Latin-1 as itself
      {u"\u20ac\u0100", {0x010020ac, 0x01000100}},  // beyond Latin-1: Unicode keysyms
      {u"e\u0301", {'e', 0x01000301}},              // base and combining mark
      {u"\U0001F600", {0x0101f600}},                // a surrogate pair is one character
      {u"\n", {kKeysymReturn}},
      {u"\r", {kKeysymReturn}},
      {u"\r\n", {kKeysymReturn}},  // one line break
      {u"\n\n", {kKeysymReturn, kKeysymReturn}},
      {u"\n\r", {kKeysymReturn, kKeysymReturn}},
      {u"\t", {kKeysymTab}},
      {u"\b\x1b\x7f", {kKeysymBackSpace, kKeysymEscape, kKeysymDelete}},
      {u"\x01\x1f\u0085", {}},                               // other control characters
      {std::u16string(1, u'\xd83d'), {0x0100fffd}},          // unpaired high surrogate
      {std::u16string{u'\xde00', u'a'}, {0x0100fffd, 'a'}},  // unpaired low surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysymsForText(c.text), c.keys) << "text of " << c.text.size() << " units";
  }
}

TEST(KeysymTable, PixelScrollsBecomeWheelClicks) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  const struct {
    std::int32_t vertical;
    std::int32_t horizontal;
    std::vector<WheelClicks> clicks;
  } cases[] = {
      {0, 0, {}},
      {120, 0, {{4, 12}}},   // positive is up
      {-120, 0, {{5, 12}}},  // negative is down
      {0, 30, {{6, 3}}},     // positive is left
      {0, -30, {{7, 3}}},    // negative is right
      {1, 0, {{4, 1}}},      // any movement is at least one click
      {-4, 0, {{5, 1}}},
      {15, 0, {{4, 2}}},  // nearest whole click
      {14, 0, {{4, 1}}},
      {-25, 40, {{5, 3}, {6, 4}}},
      {max, min, {{4, kMaxWheelClicks}, {7, kMaxWheelClicks}}},
      {min, max, {{5, kMaxWheelClicks}, {6, kMaxWheelClicks}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wheelClicks(c.vertical, c.horizontal), c.clicks)
        << "scroll " << c.vertical << ", " << c.horizontal;
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
