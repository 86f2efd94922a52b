// Key names of key combinations and the virtual key codes and event flags they stand for (the
// ANSI keyboard layout). Pure tables: no platform call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quillfen::keys {

// Each lower-case letter a-z and digit 0-9 to its virtual key code. Built once, on first use,
// safely when several threads ask at once; never changes afterwards.
const std::unordered_map<std::string, std::uint16_t>& letterDigitMap();

// The key code of a name: the letter-and-digit table first, then the named keys ("return",
// "tab", ...). Exact text; callers pass the name lower-cased. nullopt when the name has no code.
std::optional<std::uint16_t> keyCode(std::string_view name);

// The event flag of a modifier name ("cmd", "shift", ...); 0 for any other name.
std::uint64_t modifierFlag(std::string_view name);

}  // namespace quillfen::keys
