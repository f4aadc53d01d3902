#pragma once

// ASCII case rules, for protocol words and short answers (not for user text in other scripts).

#include <algorithm>
#include <string_view>

namespace nubo::util {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

} // namespace nubo::util
