#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nubo::testing {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// A request as the mock platform received it.
struct RecordedRequest {
  std::string method;
  std::string target; // path and query, as sent
  std::string path;   // target without the query, as sent (not percent-decoded)
  std::vector<std::pair<std::string, std::string>> query; // percent-decoded, in order
  std::multimap<std::string, std::string, CaseInsensitiveLess> headers;
  std::string body;

  // The first value of a query parameter or header; the header name is case-insensitive.
  std::optional<std::string> Query(std::string_view name) const;
  std::optional<std::string> Header(std::string_view name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  nlohmann::json JsonBody() const;
};

struct MockResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> contentType; // "application/json" when absent; empty to send none

  static MockResponse Json(int status, const nlohmann::json& body);
  // 200 with "METHOD TARGET" as plain text: shows a test what reached the server.
  static MockResponse Echo(const RecordedRequest& request);
};

// Decodes %XX escapes, and '+' as a space when `plusIsSpace`; malformed escapes are kept as they are.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

// Splits "a=1&b=x%20y&flag" into decoded pairs ("flag" gets an empty value).
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query);

} // namespace nubo::testing
