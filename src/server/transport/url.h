#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace nubo::server {

// An absolute URL split into its parts. Path, query and fragment keep their escaped form.
struct Url {
  std::string scheme; // lower-cased
  std::string username, password;
  bool hasUserinfo = false; // decoded
  std::string host;         // IPv6 without brackets; lower-cased
  std::string port;         // as written, may be empty
  std::string path;         // escaped form as written ("" allowed)
  std::string rawQuery;     // without "?"
  std::string fragment;     // escaped form as written, without "#"

  // The port, or the scheme's default (http/ws 80, https/wss 443, otherwise 0).
  std::uint16_t EffectivePort() const;
  // host[:port] with brackets around IPv6 addresses; the scheme's default port is left out.
  std::string HostHeader() const;
  // The origin-form request target: path (or "/"), then "?" and the query when there is one.
  std::string RequestTarget() const;
  std::string String() const;
  // String() with the password replaced by "***", for messages.
  std::string Redacted() const;
  bool IsIpLiteral() const;
};

// `text`, which need not parse, with whatever may be a password after "scheme://user:" up to the
// last "@" replaced by "***", for messages.
std::string RedactUrlText(std::string_view text);

// Parses an absolute URL with scheme and host. Bytes that may not appear raw in a request target
// (non-ASCII, quotes, angle brackets, ...) are percent-escaped in path, query and fragment.
// Messages quote the text with any password masked.
util::Result<Url> ParseUrl(std::string_view text);

// Resolves a reference such as a Location header against `base`: absolute, "//host/path",
// "/path", "relative/path", "?query" or "#fragment". Dot segments of the result are removed.
util::Result<Url> ResolveReference(const Url& base, std::string_view reference);

// Escapes a query component: space becomes "+", ASCII letters, digits and "-_.~" stay, every other
// byte becomes %XX (upper-case hexadecimal).
std::string QueryEscape(std::string_view text);

// Escapes one path segment: ASCII letters, digits and "-_.~" stay, every other byte (including "/"
// and space) becomes %XX; the segments "." and ".." become "%2E" and "%2E%2E".
std::string PathEscape(std::string_view text);

// "k=v&k=v2&k2=v3": keys in sorted order, the values of one key in their order, all query-escaped.
std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values);

// `base` with `element` appended to its path with exactly one "/" between them and "." and ".."
// segments resolved (never above the root). A trailing "/" of `element` is kept.
Url JoinPath(const Url& base, std::string_view element);

} // namespace nubo::server
