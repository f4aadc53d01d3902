#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/transport/connector.h"
#include "server/transport/proxy.h"
#include "server/transport/trace.h"
#include "util/error.h"
#include "util/result.h"

namespace nubo::server {

struct HttpRequest {
  std::string method; // "GET", "POST", ...
  std::string url;    // absolute
  // Sent in order. "Host" given here replaces the one derived from the URL; "Content-Length" and
  // "Transfer-Encoding" are ignored: the client frames the body itself.
  std::vector<std::pair<std::string, std::string>> headers;
  // With a value, sent with its Content-Length (also "Content-Length: 0" for an empty one). Without,
  // no body; POST, PUT and PATCH then still say "Content-Length: 0", as servers expect a length there.
  std::optional<std::string> body;
};

struct HttpResponse {
  int status = 0;
  // As received; the standard phrase for the code when the server sent none.
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // "500 Internal Server Error"
  std::string StatusLine() const;
  // The first value of a header; the name is case-insensitive.
  std::optional<std::string> Header(std::string_view name) const;
};

struct HttpClientOptions {
  ProxyEnvironment proxies = ProxyEnvironment::FromProcess();
  TlsSettings tls;
  int maxRedirects = 10;
  std::optional<std::chrono::milliseconds> connectTimeout; // none by default
  // The longest wait for the next byte to arrive (or for the request to be sent); none by default.
  std::optional<std::chrono::milliseconds> idleTimeout;
  std::optional<std::chrono::milliseconds> totalTimeout; // none by default (one request incl. redirects)
  // Larger bodies fail, never exhaust memory: the API's largest listing fits well within this.
  std::size_t maxBodyBytes = std::size_t{16} << 20U;
  // Raised by another thread, a request under way gives up soon after ("request timed out"). Must
  // outlive the client.
  const std::atomic<bool>* cancelled = nullptr;
  // Told of every request sent, redirects each on their own; none by default.
  TraceObserver trace;
};

// HTTP/1.1 over TCP or TLS, with environment proxies, redirects and one idle connection kept per
// origin. One request at a time: concurrent calls wait for each other.
class HttpClient {
public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole response, following redirects. Nothing is retried, except
  // that a request on a kept connection which the server had closed meanwhile (failing before any byte
  // of the response arrived) is sent once more on a new connection. When no response arrived at all,
  // the error's cause is NoResponse().
  util::Result<HttpResponse> Send(const HttpRequest& request);

  // The observer of the options, for the websocket sessions that reach the same servers.
  const TraceObserver& Trace() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The time limits of the requests a command makes: for connecting (name lookup, TCP, proxy tunnel,
// TLS handshake), and for the wait for each next byte.
struct HttpTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::milliseconds idle = std::chrono::seconds(120);
};

// The limits the value of NUBO_HTTP_TIMEOUT gives: one positive duration such as "500ms", "2s" or
// "1m30s" sets both; an empty text keeps the defaults.
util::Result<HttpTimeouts> ParseHttpTimeouts(std::string_view setting);

// The cause of errors for a redirect the client would not follow: from https down to http, or to
// another origin for a request with a body.
const util::Error& RefusedRedirect();

// The cause of errors for a request that cannot be made at all: a method that is not an HTTP token, a
// URL that does not parse or whose scheme is not http or https, a header that cannot be sent.
const util::Error& InvalidRequest();

} // namespace nubo::server
