#include "AXCGDriver/KeyTables.h"

#include <array>
#include <mutex>
#include <utility>

#include "Platform/Platform.h"

namespace quillfen::keys {

namespace {

constexpr std::array<std::pair<const char*, std::uint16_t>, 36> kLetterDigitCodes{{
    {"a", 0},  {"s", 1},  {"d", 2},  {"f", 3},  {"h", 4},  {"g", 5},  {"z", 6},  {"x", 7},
    {"c", 8},  {"v", 9},  {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16},
    {"t", 17}, {"1", 18}, {"2", 19}, {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"9", 25},
    {"7", 26}, {"8", 28}, {"0", 29}, {"o", 31}, {"u", 32}, {"i", 34}, {"p", 35}, {"l", 37},
    {"j", 38}, {"k", 40}, {"n", 45}, {"m", 46},
}};

// "enter" is the main Return key, not the keypad's Enter.
constexpr std::pair<std::string_view, std::uint16_t> kNamedKeyCodes[] = {
    {"return", 36},         {"enter", 36},     {"tab", 48},     {"space", 49},
    {"delete", 51},         {"backspace", 51}, {"escape", 53},  {"esc", 53},
    {"left", 123},          {"right", 124},    {"down", 125},   {"up", 126},
    {"home", 115},          {"end", 119},      {"pageup", 116}, {"pagedown", 121},
    {"forwarddelete", 117},
};

constexpr std::pair<std::string_view, std::uint64_t> kModifierFlags[] = {
    {"cmd", platform::kFlagCommand},     {"command", platform::kFlagCommand},
    {"meta", platform::kFlagCommand},    {"shift", platform::kFlagShift},
    {"opt", platform::kFlagOption},      {"option", platform::kFlagOption},
    {"alt", platform::kFlagOption},      {"ctrl", platform::kFlagControl},
    {"control", platform::kFlagControl}, {"fn", platform::kFlagSecondaryFn},
};

}  // namespace

const std::unordered_map<std::string, std::uint16_t>& letterDigitMap() {
  static std::once_flag once;
  static std::unordered_map<std::string, std::uint16_t> table;
  std::call_once(once, [] {
    for (const auto& [name, code] : kLetterDigitCodes) {
      table.emplace(name, code);
    }
  });
  return table;
}

std::optional<std::uint16_t> keyCode(std::string_view name) {
  const auto& letters = letterDigitMap();
  if (auto found = letters.find(std::string(name)); found != letters.end()) {
    return found->second;
  }
  for (const auto& [named, code] : kNamedKeyCodes) {
    if (named == name) {
      return code;
    }
  }
  return std::nullopt;
}

std::uint64_t modifierFlag(std::string_view name) {
  for (const auto& [modifier, flag] : kModifierFlags) {
    if (modifier == name) {
      return flag;
    }
  }
  return 0;
}

}  // namespace quillfen::keys
