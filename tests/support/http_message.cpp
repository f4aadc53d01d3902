/*
 * Holds the parsing and lookup behind recorded requests, and the factories for canned answers.
 * ParseQuery splits the raw query text and passes each half through PercentDecode, which relies on
 * hexValue to tell valid escapes from stray percent signs. The header map orders its keys through
 * CaseInsensitiveLess, so Header finds a name in any case, while Query compares names exactly.
 */
#include "support/http_message.h"

#include <algorithm>
#include <cctype>

namespace nubo::testing {

namespace {

unsigned char lower(char c) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 0x7F can
  // be negative, hence the inner cast.
  return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
}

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

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

std::optional<std::string> RecordedRequest::Query(std::string_view name) const {
  const auto found =
      std::find_if(query.begin(), query.end(), [&](const auto& pair) { return pair.first == name; });
  return found == query.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? std::nullopt : std::optional(found->second);
}

nlohmann::json RecordedRequest::JsonBody() const {
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// contentType stays unset, which ToResponse turns into application/json.
MockResponse MockResponse::Json(int status, const nlohmann::json& body) {
  MockResponse response;
  response.status = status;
  response.body = body.dump();
  return response;
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text: "%2F" gives 2 * 16 + 15 = 47, a '/', while "%2" and
    // "%zz" fall through and keep their '%'.
    if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      decoded.push_back(' ');
    } else {
      decoded.push_back(c);
    }
  }
  return decoded;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or value
    // instead of acting as a separator.
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) {
      continue;
    }
    // Only the first '=' separates: "a=b=c" gives "a" and "b=c".
    const size_t eq = part.find('=');
    const std::string_view name = part.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    pairs.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
  }
  return pairs;
}

MockResponse MockResponse::Echo(const RecordedRequest& request) {
  MockResponse response;
  response.body = request.method + " " + request.target;
  response.contentType = "text/plain";
  return response;
}

} // namespace nubo::testing
