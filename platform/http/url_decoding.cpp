/*
 * Decodes percent-escaped text and splits query strings into key and value pairs. ParseQuery and
 * QueryValues share one pair walker and differ only in what they keep.
 */
#include "http/url_decoding.h"

namespace nubo::platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace

std::optional<std::string> Unescape(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two digits must follow the percent sign: "%4" has size 2, so 0 + 2 >= 2 and it is
      // rejected.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      // For "%2F" this is 2 * 16 + 15 = 47, the slash.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Calls `take` with each decoded pair of `query`, in order.
template <typename Take> void eachPair(std::string_view query, Take take) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "&" or "=" stays part of its key or value. A
    // pair without "=" gets an empty value.
    auto key = Unescape(pair.substr(0, eq), true);
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    // A pair with an empty key is dropped, like a badly escaped one.
    if (key && value && !key->empty()) {
      take(std::move(*key), std::move(*value));
    }
  }
}

} // namespace

std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> values;
  // emplace does nothing for a key already present, which is how the first value wins.
  eachPair(query,
           [&](std::string key, std::string value) { values.emplace(std::move(key), std::move(value)); });
  return values;
}

std::vector<std::string> QueryValues(std::string_view query, std::string_view key) {
  std::vector<std::string> values;
  eachPair(query, [&](const std::string& name, std::string value) {
    if (name == key) {
      values.push_back(std::move(value));
    }
  });
  return values;
}

} // namespace nubo::platform
