#pragma once

// ASCII case rules, for protocol words, keywords and short answers (not for user text in other
// scripts): only A-Z and a-z change case, every other byte stays as it is, whatever the locale.

#include <algorithm>
#include <string>
#include <string_view>

namespace nubo::util {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

inline std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
  return out;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Byte order of the lower-cased texts, bytes compared unsigned as std::string compares them.
inline bool LessIgnoreCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(AsciiLower(x)) < static_cast<unsigned char>(AsciiLower(y));
  });
}

// System messages start with a capital ("Connection refused"); ours are lower-case throughout.
inline std::string LowerFirst(std::string text) {
  if (!text.empty()) {
    text[0] = AsciiLower(text[0]);
  }
  return text;
}

} // namespace nubo::util
