/*
 * Decides whether a connection to a URL goes through a proxy, and builds the credentials that
 * proxy expects. ProxyFor picks the setting by the target's scheme, lets loopback hosts and
 * NO_PROXY matches connect directly, and only then parses the setting. The process environment is
 * read in FromProcess alone; the rest works on its arguments and keeps no state. Host names are
 * compared as text, so callers lower-case them first.
 */
#include "server/transport/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/transport/text.h"

namespace nubo::server {

namespace {

// An IP address in network order: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};
  std::size_t size = 0;
};

// Gives nothing for host names, which is how callers tell names from addresses. The copy supplies
// the terminating NUL that inet_pton needs.
std::optional<IpAddress> parseIp(std::string_view text) {
  const std::string copy(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) {
    ip.size = 4;
    return ip;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.size = 16;
    return ip;
  }
  return std::nullopt;
}

// Addresses of different families never match, and 0 bits match any address of the same family.
// The range check also keeps the indexing below within the address.
bool samePrefix(const IpAddress& a, const IpAddress& b, std::size_t bits) {
  if (a.size != b.size || bits > a.size * 8) {
    return false;
  }
  for (std::size_t i = 0; i < bits / 8; ++i) {
    if (a.bytes[i] != b.bytes[i]) {
      return false;
    }
  }
  if (const std::size_t rest = bits % 8; rest != 0) {
    // For /20, two whole bytes are compared above, then rest is 4 and the mask 0xf0, so only the
    // high half of the third byte counts.
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a.bytes[bits / 8] & mask) == (b.bytes[bits / 8] & mask);
  }
  return true;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) {
    return true;
  }
  const auto ip = parseIp(host);
  if (!ip) {
    return false;
  }
  if (ip->size == 4) {
    return ip->bytes[0] == 127;
  }
  static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<unsigned char, 12> kMappedV4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return ip->bytes == kLoopback6 ||
         (std::equal(kMappedV4.begin(), kMappedV4.end(), ip->bytes.begin()) && ip->bytes[12] == 127);
}

std::string_view trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Whether one NO_PROXY entry (trimmed, lower-cased, not empty) exempts the target.
bool exempts(std::string_view entry, std::string_view host, const std::optional<IpAddress>& targetIp,
             std::string_view port) {
  if (entry == "*") {
    return true;
  }
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos) {
    const auto network = parseIp(entry.substr(0, slash));
    const std::string_view bitsText = entry.substr(slash + 1);
    std::size_t bits = 0;
    const auto [end, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
    const bool valid = network && ec == std::errc() && end == bitsText.data() + bitsText.size();
    return valid && targetIp && samePrefix(*network, *targetIp, bits);
  }

  std::string_view entryHost = entry;
  std::string_view entryPort;
  if (entry.starts_with('[')) {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) {
      return false;
    }
    entryHost = entry.substr(1, close - 1);
    if (entry.substr(close + 1).starts_with(':')) {
      entryPort = entry.substr(close + 2);
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    // Exactly one colon means "host:port"; a bare IPv6 address has at least two and is kept whole.
    const size_t colon = entry.find(':');
    entryHost = entry.substr(0, colon);
    entryPort = entry.substr(colon + 1);
  }
  // An entry without a port covers every port.
  if (!entryPort.empty() && entryPort != port) {
    return false;
  }
  // Comparing bytes rather than text lets different spellings of one IPv6 address match.
  if (const auto entryIp = parseIp(entryHost)) {
    return targetIp && samePrefix(*entryIp, *targetIp, entryIp->size * 8);
  }
  // "*.example.com" becomes ".example.com", which covers subdomains but not example.com itself.
  if (entryHost.starts_with("*.")) {
    entryHost.remove_prefix(1);
  }
  if (entryHost.empty()) {
    return false;
  }
  if (entryHost.starts_with('.')) {
    return host.ends_with(entryHost);
  }
  // "example.com" matches itself and "api.example.com", but not "myexample.com". With equality
  // ruled out first, a host with this ending is longer than the entry, so the index cannot
  // underflow.
  return host == entryHost || (host.ends_with(entryHost) && host[host.size() - entryHost.size() - 1] == '.');
}

bool noProxyExempts(std::string_view noProxy, const Url& target) {
  const std::string host = text::Lower(target.host);
  const auto targetIp = parseIp(host);
  const std::string port = std::to_string(target.EffectivePort());
  while (!noProxy.empty()) {
    const size_t comma = noProxy.find(',');
    const std::string entry = text::Lower(trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (!entry.empty() && exempts(entry, host, targetIp, port)) {
      return true;
    }
  }
  return false;
}

// An empty variable counts as unset, so the lower-case name is still tried.
std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      return value;
    }
  }
  return {};
}

std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    std::uint32_t chunk = 0;
    for (size_t j = 0; j < 3; ++j) {
      chunk = chunk << 8U | (j < n ? static_cast<unsigned char>(data[i + j]) : 0U);
    }
    // n input bytes give n + 1 characters, and '=' fills the rest: "ab" becomes "YWI=".
    for (size_t j = 0; j < 4; ++j) {
      out += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 0x3fU] : '=';
    }
  }
  return out;
}

} // namespace

std::string ProxyAuthorization(const Url& proxy) {
  if (!proxy.hasUserinfo) {
    return {};
  }
  return "Basic " + base64(proxy.username + ":" + proxy.password);
}

ProxyEnvironment ProxyEnvironment::FromProcess() {
  return {firstSet("HTTP_PROXY", "http_proxy"), firstSet("HTTPS_PROXY", "https_proxy"),
          firstSet("NO_PROXY", "no_proxy")};
}

// An empty optional means a direct connection, also for schemes other than those below. Since
// exemptions are checked before parsing, a malformed setting is no error for an exempt target.
util::Result<std::optional<Url>> ProxyFor(const Url& target, const ProxyEnvironment& environment) {
  std::string_view setting;
  if (target.scheme == "https" || target.scheme == "wss") {
    setting = environment.httpsProxy;
  } else if (target.scheme == "http" || target.scheme == "ws") {
    setting = environment.httpProxy;
  }
  setting = trim(setting);
  if (setting.empty() || isLoopback(text::Lower(target.host)) ||
      noProxyExempts(environment.noProxy, target)) {
    return std::optional<Url>();
  }
  const bool schemeGiven = setting.find("://") != std::string_view::npos;
  const std::string withScheme = schemeGiven ? std::string(setting) : "http://" + std::string(setting);
  auto proxy = ParseUrl(withScheme);
  if (!proxy) {
    const std::string shown =
        RedactUrlText(withScheme).substr(schemeGiven ? 0 : std::string_view("http://").size());
    return util::Error("invalid proxy address " + text::Quote(shown) + ": " + proxy.Err().Message());
  }
  // The scheme here is that of the proxy itself: https targets need an http proxy as well.
  if (proxy->scheme != "http") {
    return util::Error("unsupported proxy scheme " + text::Quote(proxy->scheme) + " in " +
                       text::Quote(proxy->Redacted()));
  }
  return std::optional<Url>(std::move(proxy).Value());
}

} // namespace nubo::server
