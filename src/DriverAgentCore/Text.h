// Unicode rules shared by the policy, the selection rule, assertions and typing. All texts are
// UTF-8; invalid sequences are read as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillfen::text {

// Full Unicode lower-case mapping, independent of the process locale (root locale).
std::string toLower(std::string_view text);

// Whether `haystack` contains `needle` as a contiguous substring, where canonically equivalent
// sequences compare equal (a precomposed letter matches its decomposed form). An empty needle
// is never contained. No case folding: callers lower-case first.
bool canonicalContains(std::string_view haystack, std::string_view needle);

// Equality under canonical equivalence.
bool canonicalEquals(std::string_view a, std::string_view b);

// Removes the tab character and the space separators (general category Zs, e.g. U+0020,
// U+00A0, U+3000) at both ends. Line breaks are kept.
std::string trimSpaces(std::string_view text);

// The text split into user-perceived characters (extended grapheme clusters), each as its
// UTF-16 code units.
std::vector<std::u16string> graphemeClustersUtf16(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view text);

}  // namespace quillfen::text
