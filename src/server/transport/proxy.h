#pragma once

#include <optional>
#include <string>

#include "server/transport/url.h"
#include "util/result.h"

namespace nubo::server {

// The proxy settings of the environment, as text.
struct ProxyEnvironment {
  std::string httpProxy, httpsProxy, noProxy;

  // HTTPS_PROXY/https_proxy, HTTP_PROXY/http_proxy, NO_PROXY/no_proxy; the upper-case name wins when
  // both are set and not empty.
  static ProxyEnvironment FromProcess();
};

// The proxy to use for `target`, or nullopt for a direct connection. https and wss targets use
// httpsProxy, http and ws targets httpProxy; a proxy without scheme is an http:// one. Loopback targets
// (localhost, 127.0.0.0/8, ::1) are never proxied. noProxy is a comma-separated list: "*" (everything),
// "host" (the host and its subdomains), ".example.com" (subdomains only), "host:port" (that port only),
// IP addresses and CIDR ranges (matched against IP targets only). Fails only when the proxy setting
// cannot be parsed or names a proxy scheme other than http.
util::Result<std::optional<Url>> ProxyFor(const Url& target, const ProxyEnvironment& environment);

// The Proxy-Authorization value for a proxy URL with user info ("Basic " and base64 of
// "user:password"); empty when the URL has none.
std::string ProxyAuthorization(const Url& proxy);

} // namespace nubo::server
