/*
 * Splits URL text into a Url, writes a Url back in the forms a request or a message needs, and
 * builds escaped components and form bodies. ParseUrl refuses forbidden bytes, then cuts the text
 * into scheme, authority and tail, which parseAuthority and parseTail check and store. User info
 * is kept decoded and String escapes it again, while path, query and fragment stay escaped and can
 * be joined as they are. ResolveReference hands absolute references to ParseUrl and merges the
 * others into a copy of the base.
 */
#include "server/transport/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "server/transport/text.h"

namespace nubo::server {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
// What messages show in place of a password.
constexpr const char* kPasswordMask = "***";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '_' || c == '.' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// -1 marks a byte that is no hexadecimal digit; 'f' and 'F' both give 15.
int hexValue(char c) {
  if (isDigit(c)) {
    return c - '0';
  }
  const char lower = text::AsciiLower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

void appendEscaped(std::string& out, char c) {
  // Where char is signed, a byte such as 0xE9 is negative and would index before the table; as
  // unsigned it becomes "%E9".
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kUpperHex[byte >> 4];
  out += kUpperHex[byte & 0xf];
}

// Bytes that are never valid raw in a request target; a server may reject them, so they travel escaped.
bool needsEscapeInTarget(char c) {
  return static_cast<unsigned char>(c) >= 0x80 ||
         std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos;
}

// "%" passes through, so existing escapes are not escaped twice: "/a%20|b" becomes "/a%20%7Cb",
// and a second run changes nothing.
std::string escapeInvalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (needsEscapeInTarget(c)) {
      appendEscaped(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

// The first malformed %-escape in `s`, if any.
std::optional<std::string_view> badEscape(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      continue;
    }
    // The length test comes first, so a "%" near the end never reads past the text: "/a%4" yields
    // "%4", "/a%zz/b" yields "%zz".
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) {
      return s.substr(i, std::min<size_t>(3, s.size() - i));
    }
    i += 2;
  }
  return std::nullopt;
}

// Decodes once, so "%2541" becomes "%41" and not "A". A malformed escape would be copied
// unchanged, but parseAuthority rejects those before calling this.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A colon in a user name must be escaped, because the first one ends the name when parsed: "a:b"
// is written "a%3Ab". In a password it can stay.
std::string escapeUserinfo(std::string_view s, bool keepColon) {
  std::string out;
  for (const char c : s) {
    if (isUnreserved(c) || isSubDelim(c) || (keepColon && c == ':')) {
      out += c;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") {
    return 80;
  }
  if (scheme == "https" || scheme == "wss") {
    return 443;
  }
  return std::nullopt;
}

// At most five characters are read, so the value cannot overflow. Reading into an unsigned refuses
// a sign, and the end test refuses "80a"; "65536" fails the range test, while "0080" is 80.
std::optional<std::uint16_t> portNumber(std::string_view port) {
  if (port.empty() || port.size() > 5) {
    return std::nullopt;
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

bool isScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) {
    return false;
  }
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

bool isHostChar(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Fails on what can never be part of a URL, wherever it stands.
std::optional<std::string> forbiddenByte(std::string_view s) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return "invalid control character in URL";
    }
    if (c == ' ') {
      return "invalid space in URL";
    }
  }
  return std::nullopt;
}

// Path, query and fragment from what follows the authority (or a whole relative reference).
struct Tail {
  std::string path;
  // Absent and empty differ: a bare "?" gives an empty query, which makes ResolveReference clear
  // the base's query instead of keeping it.
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

util::Result<Tail> parseTail(std::string_view s) {
  Tail tail;
  // The fragment is cut off first because a "?" after "#" belongs to it: "/a#b?c" has fragment
  // "b?c" and no query.
  if (const size_t hash = s.find('#'); hash != std::string_view::npos) {
    tail.fragment = escapeInvalid(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  if (const size_t question = s.find('?'); question != std::string_view::npos) {
    tail.query = escapeInvalid(s.substr(question + 1));
    s = s.substr(0, question);
  }
  // Checked before escaping, so the message shows the text as written. Only the path is checked;
  // "%zz" in a query or fragment is kept as it stands.
  if (const auto bad = badEscape(s)) {
    return util::Error("invalid URL escape " + text::Quote(*bad));
  }
  tail.path = escapeInvalid(s);
  return tail;
}

// Fills user info, host and port from the text between "//" and the next "/", "?" or "#". On
// failure `url` may be partly filled, and ParseUrl then discards it.
util::Status parseAuthority(std::string_view authority, Url& url) {
  // An earlier "@" falls into the user info and fails the character check there, so it has to be
  // written "%40".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    for (const char c : userinfo) {
      if (!isUnreserved(c) && !isSubDelim(c) && c != ':' && c != '%') {
        return util::Error("invalid character in user info"); // not quoted: it may be part of a password
      }
    }
    if (badEscape(userinfo)) {
      return util::Error("invalid URL escape in user info"); // not quoted: it may be part of a password
    }
    // Split before decoding, so that "%3A" in the name is not taken for the separator. The first
    // colon counts: "a:b:c" is user "a" with password "b:c".
    const size_t colon = userinfo.find(':');
    url.username = unescape(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) {
      url.password = unescape(userinfo.substr(colon + 1));
    }
    url.hasUserinfo = true;
    authority = authority.substr(at + 1);
  }

  std::string_view host;
  std::string_view afterHost;
  // Brackets are handled first because the colons inside an IPv6 address would confuse the search
  // for the port.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return util::Error("missing ']' in host");
    }
    host = authority.substr(1, close - 1);
    in6_addr address{};
    // inet_pton needs a terminated string, which a view does not promise, hence the copy.
    if (::inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) {
      return util::Error("invalid IPv6 address " + text::Quote(host));
    }
    afterHost = authority.substr(close + 1);
  } else {
    // An IPv6 address without brackets fails below: "::1" splits into host ":" and port "1", and
    // ":" is no host character.
    const size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    // The colon stays in afterHost, so one port check serves both branches: "h:8080" and
    // "[::1]:8080" both leave ":8080".
    afterHost = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    for (const char c : host) {
      if (!isHostChar(c)) {
        return util::Error("invalid character " + text::Quote(std::string(1, c)) + " in host name");
      }
    }
  }
  if (!afterHost.empty()) {
    if (afterHost[0] != ':') {
      return util::Error("invalid port " + text::Quote(afterHost) + " after host");
    }
    // "host:" means the default port, as browsers read it.
    if (afterHost.size() > 1 && !portNumber(afterHost.substr(1))) {
      return util::Error("invalid port " + text::Quote(afterHost) + " after host");
    }
    url.port = std::string(afterHost.substr(1));
  }
  if (host.empty()) {
    return util::Error("missing host");
  }
  url.host = text::Lower(host);
  return {};
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path) {
  // Moves whole segments from input to output, and ".." takes the last one back: "/a/b/../c"
  // builds "/a/b", drops "/b", then adds "/c" for "/a/c". Empty segments are kept, unlike in
  // cleanRooted.
  std::string input(path);
  std::string output;
  const auto dropLastSegment = [&output] {
    const size_t slash = output.rfind('/');
    // With no "/" left the output just becomes empty, so ".." cannot climb above the root: "/../a"
    // gives "/a".
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./") || input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.erase(0, 3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search skips the first byte, since a leading "/" belongs to this segment; found at 0,
      // it would move nothing and the loop would never end.
      const size_t next = input.find('/', 1);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

// A rooted path with empty and "." segments dropped and ".." applied; "/" at least.
std::string cleanRooted(std::string_view path) {
  // The segments are views into the caller's string and are joined before it can go away.
  // "/v1/../../a//b" gives "/a/b": the second ".." finds nothing to remove.
  std::vector<std::string_view> segments;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      if (!segments.empty()) {
        segments.pop_back();
      }
      continue;
    }
    segments.push_back(segment);
  }
  std::string out;
  for (const auto segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

} // namespace

std::uint16_t Url::EffectivePort() const {
  if (const auto number = portNumber(port)) {
    return *number;
  }
  return defaultPort(scheme).value_or(0);
}

std::string Url::HostHeader() const {
  // Only IPv6 hosts hold a colon after ParseUrl, so it is enough to decide on brackets.
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const auto number = portNumber(port);
  // Numbers are compared, not text, so "0443" is also left out for https. A scheme without a
  // default never matches, and its port is kept.
  if (number && number != defaultPort(scheme)) {
    out += ":" + port;
  }
  return out;
}

std::string Url::RequestTarget() const {
  std::string out = path.empty() ? "/" : path;
  if (!rawQuery.empty()) {
    out += "?" + rawQuery;
  }
  return out;
}

// Not an exact copy of the parsed text: an empty password loses its colon ("u:@h" becomes "u@h"),
// and an empty query or fragment loses its mark.
std::string Url::String() const {
  std::string out = scheme + "://";
  if (hasUserinfo) {
    out += escapeUserinfo(username, false);
    if (!password.empty()) {
      out += ":" + escapeUserinfo(password, true);
    }
    out += "@";
  }
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) {
    out += ":" + port;
  }
  out += path;
  if (!rawQuery.empty()) {
    out += "?" + rawQuery;
  }
  if (!fragment.empty()) {
    out += "#" + fragment;
  }
  return out;
}

std::string Url::Redacted() const {
  // Without this, a user name alone would be printed as if it had a password.
  if (password.empty()) {
    return String();
  }
  Url copy = *this;
  // String leaves the mask readable because escapeUserinfo does not escape "*".
  copy.password = kPasswordMask;
  return copy.String();
}

bool Url::IsIpLiteral() const {
  in_addr v4{};
  // inet_pton takes only the full four-part form, so "127.1" counts as a name.
  return host.find(':') != std::string::npos || ::inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

std::string RedactUrlText(std::string_view text) {
  const size_t separator = text.find("://");
  if (separator == std::string_view::npos) {
    return std::string(text); // no authority, so no user info
  }
  const size_t start = separator + 3;
  // The last "@" ends the user info even when the password holds "/", "?" or "#" unescaped; a path
  // holding ":" and "@" is masked too, which costs a message nothing.
  const size_t at = text.rfind('@');
  const size_t colon = text.find(':', start);
  if (at == std::string_view::npos || at < start || colon == std::string_view::npos || colon > at) {
    return std::string(text);
  }
  return std::string(text.substr(0, colon + 1)) + kPasswordMask + std::string(text.substr(at));
}

util::Result<Url> ParseUrl(std::string_view text) {
  const auto fail = [text](const std::string& why) {
    return util::Error("parse " + text::Quote(RedactUrlText(text)) + ": " + why);
  };
  // Runs before any splitting, so no raw CR or LF from the text can end up in a request target or
  // Host header.
  if (const auto forbidden = forbiddenByte(text)) {
    return fail(*forbidden);
  }
  const size_t colon = text.find_first_of(":/?#");
  if (colon == std::string_view::npos || colon == 0 || text[colon] != ':') {
    return fail("missing scheme");
  }
  if (!isScheme(text.substr(0, colon))) {
    return fail("invalid scheme " + text::Quote(text.substr(0, colon)));
  }
  Url url;
  url.scheme = text::Lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) {
    return fail("missing host");
  }
  rest.remove_prefix(2);
  const size_t authorityEnd = rest.find_first_of("/?#");
  if (const auto status = parseAuthority(rest.substr(0, authorityEnd), url); !status) {
    return fail(status.Err().Message());
  }
  auto tail =
      parseTail(authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd));
  if (!tail) {
    return fail(tail.Err().Message());
  }
  url.path = std::move(tail->path);
  url.rawQuery = tail->query.value_or("");
  url.fragment = tail->fragment.value_or("");
  return url;
}

util::Result<Url> ResolveReference(const Url& base, std::string_view reference) {
  // A colon makes a scheme only when it comes before any "/", "?" or "#": "a/b:c" is relative,
  // while "a:b" is absolute and then fails for want of a host.
  const size_t colon = reference.find_first_of(":/?#");
  const bool absolute = colon != std::string_view::npos && colon > 0 && reference[colon] == ':' &&
                        isScheme(reference.substr(0, colon));
  if (absolute || reference.starts_with("//")) {
    auto url = ParseUrl(absolute ? std::string(reference) : base.scheme + ":" + std::string(reference));
    if (url) {
      // ParseUrl keeps dot segments as written, so they are removed here.
      url->path = removeDotSegments(url->path);
    }
    return url;
  }
  if (const auto forbidden = forbiddenByte(reference)) {
    return util::Error("parse " + text::Quote(reference) + ": " + *forbidden);
  }
  auto tail = parseTail(reference);
  if (!tail) {
    return util::Error("parse " + text::Quote(reference) + ": " + tail.Err().Message());
  }
  // Scheme, user info, host and port carry over from the base on this path only; an absolute or
  // "//" reference brings its own user info or none.
  Url url = base;
  url.fragment = tail->fragment.value_or("");
  // "#x" keeps the base's path and query; "?q" keeps the path and replaces the query.
  if (tail->path.empty()) {
    if (tail->query) {
      url.rawQuery = *tail->query;
    }
    return url;
  }
  if (tail->path.starts_with('/')) {
    url.path = removeDotSegments(tail->path);
  } else {
    // Merge: the base path up to its last "/" (just "/" under an empty path), then the reference.
    const size_t slash = base.path.rfind('/');
    // Base "/v1/a" with "b" gives "/v1/b", but base "/v1/a/" gives "/v1/a/b".
    const std::string merged =
        (slash == std::string::npos ? std::string("/") : base.path.substr(0, slash + 1)) + tail->path;
    url.path = removeDotSegments(merged);
  }
  url.rawQuery = tail->query.value_or("");
  return url;
}

// Expects raw text: "%" is escaped too, so "a%20b" would become "a%2520b".
std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (isUnreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view text) {
  // Left as they are, these would name the segment itself or its parent to anything that normalises
  // paths on the way (a proxy, the server's router), and the request would reach another route.
  if (text == ".") {
    return "%2E";
  }
  if (text == "..") {
    return "%2E%2E";
  }
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// A key with an empty list writes nothing, while an empty value writes "k=".
std::string EncodeForm(const std::map<std::string, std::vector<std::string>>& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const auto& value : list) {
      if (!out.empty()) {
        out += '&';
      }
      out += QueryEscape(key) + "=" + QueryEscape(value);
    }
  }
  return out;
}

Url JoinPath(const Url& base, std::string_view element) {
  Url url = base;
  url.path = cleanRooted(base.path + "/" + std::string(element));
  // cleanRooted drops a trailing "/", so it is put back here: "/v1/" with "a/b/" gives "/v1/a/b/".
  // The second test keeps the root from becoming "//".
  if (element.ends_with('/') && !url.path.ends_with('/')) {
    url.path += '/';
  }
  return url;
}

} // namespace nubo::server
