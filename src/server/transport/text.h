#pragma once

// Small text helpers shared by the transport's sources; not part of its interface.

#include <algorithm>
#include <string>
#include <string_view>

#include "util/ascii.h"

namespace nubo::server::text {

using util::AsciiLower;
using util::EqualsIgnoreCase;

inline std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
  return out;
}

// Double-quoted, with quotes, backslashes and non-printable bytes escaped, for messages.
inline std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// System messages start with a capital ("Connection refused"); ours are lower-case throughout.
inline std::string LowerFirst(std::string s) {
  if (!s.empty()) {
    s[0] = AsciiLower(s[0]);
  }
  return s;
}

} // namespace nubo::server::text
