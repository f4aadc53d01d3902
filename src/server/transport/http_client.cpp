// The HTTP/1.1 client under the REST layer, on Beast. One request at a time, over a connection kept
// per origin and proxy and reused while the server allows; a request that finds its kept connection
// closed by the server while idle is sent again on a fresh one, as it never arrived. Redirects are
// followed up to a limit: never from https down to http, never to another origin for a request with a
// body, and credentials go to no other origin. Bodies are read piece by piece, so the idle limit bounds
// each wait; the total limit bounds the whole request, redirects included.
#include "server/transport/http_client.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "server/transport/connection.h"
#include "server/transport/text.h"
#include "util/duration.h"

namespace nubo::server {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;

const util::Error& InvalidRequest() {
  static const util::Error kError("invalid request");
  return kError;
}

const util::Error& RefusedRedirect() {
  static const util::Error kError("redirect refused");
  return kError;
}

namespace {

constexpr std::size_t kMaxHeaderBytes = std::size_t{64} * 1024;
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;

const char* const kClosedEarly = "connection closed before the whole response arrived";

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && text::EqualsIgnoreCase(a.host, b.host) &&
         a.EffectivePort() == b.EffectivePort();
}

std::string standardReason(int status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return reason == "<unknown-status>" ? std::string() : std::string(reason);
}

std::string describe(const boost::system::error_code& ec) { return text::LowerFirst(ec.message()); }

// The request being sent: the caller's, or the one a redirect made of it.
struct Hop {
  std::string method;
  Url url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

util::Status validate(const HttpRequest& request) {
  if (!isToken(request.method)) {
    return util::Error("invalid method " + text::Quote(request.method), InvalidRequest());
  }
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) {
      return util::Error("invalid header field name " + text::Quote(name), InvalidRequest());
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return util::Error("invalid header field value for " + text::Quote(name), InvalidRequest());
    }
  }
  return {};
}

util::Status checkScheme(const Url& url, std::string_view context) {
  if (url.scheme != "http" && url.scheme != "https") {
    return util::Error(std::string(context) + "unsupported protocol scheme " + text::Quote(url.scheme),
                       InvalidRequest());
  }
  return {};
}

http::request<http::string_body> encode(const Hop& hop, const std::optional<Url>& proxy) {
  http::request<http::string_body> request;
  request.method_string(hop.method);
  request.version(11);
  // A proxy relaying plain http needs the absolute form to know where to go.
  const bool absoluteForm = proxy && hop.url.scheme == "http";
  request.target(absoluteForm ? hop.url.scheme + "://" + hop.url.HostHeader() + hop.url.RequestTarget()
                              : hop.url.RequestTarget());
  const auto given = [&hop](std::string_view name) {
    return std::any_of(hop.headers.begin(), hop.headers.end(),
                       [name](const auto& header) { return text::EqualsIgnoreCase(header.first, name); });
  };
  if (!given("Host")) {
    request.insert("Host", hop.url.HostHeader());
  }
  for (const auto& [name, value] : hop.headers) {
    if (!text::EqualsIgnoreCase(name, "Content-Length") &&
        !text::EqualsIgnoreCase(name, "Transfer-Encoding")) {
      request.insert(name, value);
    }
  }
  if (!given("User-Agent")) {
    request.insert("User-Agent", "nubo");
  }
  if (absoluteForm) {
    if (const std::string credentials = ProxyAuthorization(*proxy); !credentials.empty()) {
      request.insert("Proxy-Authorization", credentials);
    }
  }
  if (hop.body) {
    request.insert("Content-Length", std::to_string(hop.body->size()));
    request.body() = *hop.body;
  } else if (hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
    request.insert("Content-Length", "0");
  }
  return request;
}

// Servers that send no reason phrase sometimes leave out the space before it too, which the parser
// rejects: "HTTP/1.1 500\r\n" becomes "HTTP/1.1 500 \r\n".
std::string completeStatusLine(std::string head) {
  const size_t end = head.find("\r\n");
  if (end == 12 && head.starts_with("HTTP/") && head[8] == ' ') {
    head.insert(end, " ");
  }
  return head;
}

// A failure of one exchange; `unanswered` when nothing of a response arrived before the connection
// ended, which on a kept connection means the server closed it while it was idle; `noResponse` when no
// response head was read (also for a head that is not HTTP).
struct ExchangeError {
  std::string message;
  bool unanswered = false;
  bool noResponse = false;
};

// The bytes a response took on the wire, counted from what was kept of it: the status line, the headers
// and the body (a chunked body's framing aside).
std::size_t responseBytes(const HttpResponse& response) {
  std::size_t bytes =
      std::string_view("HTTP/1.1 \r\n\r\n").size() + response.StatusLine().size() + response.body.size();
  for (const auto& [name, value] : response.headers) {
    bytes += name.size() + value.size() + std::string_view(": \r\n").size();
  }
  return bytes;
}

std::size_t requestBytes(const http::request<http::string_body>& request) {
  std::ostringstream head;
  head << request.base();
  return head.str().size() + request.body().size();
}

// The same error, known to have had no response at all.
util::Error withoutResponse(const util::Error& error) {
  return error.Is(NoResponse()) ? error : util::Error(error.Message(), NoResponse());
}

} // namespace

util::Result<HttpTimeouts> ParseHttpTimeouts(std::string_view setting) {
  HttpTimeouts timeouts;
  if (setting.empty()) {
    return timeouts;
  }
  const util::Error invalid("invalid value " + text::Quote(setting) +
                            " for NUBO_HTTP_TIMEOUT: must be a positive duration such as 500ms, 2s or 1m30s");
  const auto parsed = util::ParseGoDuration(setting);
  if (!parsed || parsed->count() <= 0) {
    return invalid;
  }
  // Whole milliseconds, rounded up: a limit never becomes zero.
  const auto limit = std::chrono::ceil<std::chrono::milliseconds>(*parsed);
  timeouts.connect = limit;
  timeouts.idle = limit;
  return timeouts;
}

std::string HttpResponse::StatusLine() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  const auto found = std::find_if(headers.begin(), headers.end(), [name](const auto& header) {
    return text::EqualsIgnoreCase(header.first, name);
  });
  return found == headers.end() ? std::nullopt : std::optional(found->second);
}

struct HttpClient::Impl {
  explicit Impl(HttpClientOptions o) : options(std::move(o)) {}

  util::Result<HttpResponse> Send(const HttpRequest& request);
  util::Result<HttpResponse> RoundTrip(const Hop& hop, const Deadline& deadline);
  // RoundTrip, told to the trace observer when there is one.
  util::Result<HttpResponse> TracedRoundTrip(const Hop& hop, const Deadline& deadline);
  std::optional<ExchangeError> Exchange(Connection& connection,
                                        const http::request<http::string_body>& request, bool head,
                                        const Deadline& deadline, HttpResponse& response, bool& reusable);
  std::optional<ExchangeError> ReadHead(Connection& connection, beast::flat_buffer& buffer,
                                        std::size_t& length, const Deadline& deadline);

  // The deadline of one step that waits on the peer: `deadline`, or sooner the idle limit from now.
  Deadline Step(const Deadline& deadline, const std::string& idleText) const {
    if (!options.idleTimeout) {
      return deadline;
    }
    return Deadline::Earlier(deadline, Deadline{std::chrono::steady_clock::now() + *options.idleTimeout,
                                                idleText + util::FormatGoDuration(*options.idleTimeout)});
  }

  // Runs `operation(stream, handler)` on whichever stream the connection has.
  template <class Operation>
  OperationResult Run(Connection& connection, const Deadline& deadline, Operation&& operation) {
    return std::visit(
        [&](auto& stream) {
          return RunOperation(
              context, deadline, [&](auto handler) { operation(stream, std::move(handler)); },
              [&connection] { connection.Close(); });
        },
        connection.GetStream());
  }

  HttpClientOptions options;
  std::mutex mutex;
  net::io_context context; // before the connections, which use it
  std::shared_ptr<ssl::context> tls;
  std::map<std::string, Connection> idle; // by origin and proxy
};

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpClient::~HttpClient() = default;

const TraceObserver& HttpClient::Trace() const { return impl_->options.trace; }

util::Result<HttpResponse> HttpClient::Send(const HttpRequest& request) {
  const std::lock_guard lock(impl_->mutex);
  try {
    return impl_->Send(request);
  } catch (const std::exception& e) {
    // The library reports allocation failures and broken invariants by throwing; they end this request.
    impl_->idle.clear();
    const auto url = ParseUrl(request.url);
    return util::Error(request.method + " " + (url ? url->Redacted() : request.url) + ": " + e.what());
  }
}

util::Result<HttpResponse> HttpClient::Impl::Send(const HttpRequest& request) {
  if (auto valid = validate(request); !valid) {
    return valid.Err();
  }
  auto url = ParseUrl(request.url);
  if (!url) {
    return util::Error(url.Err().Message(), InvalidRequest());
  }
  if (auto scheme = checkScheme(*url, ""); !scheme) {
    return scheme.Err();
  }
  Deadline deadline{std::nullopt, "request timed out", options.cancelled};
  if (options.totalTimeout) {
    deadline.at = std::chrono::steady_clock::now() + *options.totalTimeout;
  }

  Hop hop{request.method, std::move(url).Value(), request.headers, request.body};
  for (int redirects = 0;; ++redirects) {
    const auto fail = [&hop](const std::string& why, std::optional<util::Error> cause = std::nullopt) {
      const std::string message = hop.method + " " + hop.url.Redacted() + ": " + why;
      return cause ? util::Error(message, *cause) : util::Error(message);
    };
    auto response = TracedRoundTrip(hop, deadline);
    if (!response) {
      return fail(response.Err().Message(), response.Err());
    }
    const std::optional<std::string> location = response->Header("Location");
    if (!isRedirect(response->status) || !location) {
      return response;
    }
    if (redirects >= options.maxRedirects) {
      return fail("stopped after " + std::to_string(options.maxRedirects) + " redirects");
    }
    auto next = ResolveReference(hop.url, *location);
    if (!next) {
      return fail("redirect: " + next.Err().Message());
    }
    if (auto scheme = checkScheme(*next, "redirect to "); !scheme) {
      return fail(scheme.Err().Message());
    }
    next->fragment.clear();
    // Whatever an https exchange carries must not go on in the clear, and a body (a password, a login)
    // goes to no other server than the one it was written for, whatever the method becomes.
    if (hop.url.scheme == "https" && next->scheme == "http") {
      return fail("redirect to " + next->Redacted() + " refused: it would leave https for plain http",
                  RefusedRedirect());
    }
    const bool sameOrigin = isSameOrigin(hop.url, *next);
    if (request.body && !sameOrigin) {
      return fail("redirect to " + next->Redacted() +
                      " refused: a request with a body is redirected only within its origin",
                  RefusedRedirect());
    }
    if (response->status != 307 && response->status != 308 && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.body.reset();
    }
    // Credentials go only to the scheme, host and port they were given for; once dropped they stay
    // dropped. A Host the caller chose named the old host.
    if (!sameOrigin) {
      std::erase_if(hop.headers, [](const auto& header) {
        return text::EqualsIgnoreCase(header.first, "Authorization") ||
               text::EqualsIgnoreCase(header.first, "Cookie") || text::EqualsIgnoreCase(header.first, "Host");
      });
    }
    hop.url = std::move(next).Value();
  }
}

util::Result<HttpResponse> HttpClient::Impl::TracedRoundTrip(const Hop& hop, const Deadline& deadline) {
  if (!options.trace) {
    return RoundTrip(hop, deadline);
  }
  const auto started = std::chrono::steady_clock::now();
  auto response = RoundTrip(hop, deadline);
  TraceRecord record;
  record.method = hop.method;
  record.url = hop.url.Redacted();
  record.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const auto proxy = ProxyFor(hop.url, options.proxies);
  if (proxy && *proxy) {
    record.proxy = (*proxy)->Redacted();
  }
  record.sent = requestBytes(encode(hop, proxy ? *proxy : std::nullopt));
  if (response) {
    record.status = response->status;
    record.received = responseBytes(*response);
  } else {
    record.error = response.Err().Message();
  }
  options.trace(record);
  return response;
}

util::Result<HttpResponse> HttpClient::Impl::RoundTrip(const Hop& hop, const Deadline& deadline) {
  auto proxy = ProxyFor(hop.url, options.proxies);
  if (!proxy) {
    return withoutResponse(proxy.Err());
  }
  const std::string key = hop.url.scheme + "://" + hop.url.host + ":" +
                          std::to_string(hop.url.EffectivePort()) +
                          (*proxy ? " via " + (*proxy)->String() : "");
  const auto request = encode(hop, *proxy);
  const bool head = hop.method == "HEAD";

  std::optional<Connection> kept;
  if (const auto found = idle.find(key); found != idle.end()) {
    kept.emplace(std::move(found->second));
    idle.erase(found);
    if (kept->LooksClosedByPeer()) {
      kept.reset();
    }
  }
  for (;;) {
    const bool reused = kept.has_value();
    std::optional<Connection> connection = std::exchange(kept, std::nullopt);
    if (!connection) {
      ConnectOptions connect{options.tls, options.connectTimeout, deadline.at, options.cancelled};
      auto opened = Connect(context, hop.url, *proxy, connect, tls);
      if (!opened) {
        return withoutResponse(opened.Err());
      }
      connection.emplace(std::move(opened).Value());
      if (!tls) {
        tls = connection->TlsContext(); // made by the first secure connection, shared by the next ones
      }
    }
    HttpResponse response;
    bool reusable = false;
    if (auto failure = Exchange(*connection, request, head, deadline, response, reusable)) {
      connection->Close();
      if (reused && failure->unanswered) {
        continue; // closed by the server while idle: the request never reached it
      }
      return failure->noResponse ? util::Error(failure->message, NoResponse())
                                 : util::Error(failure->message);
    }
    if (reusable) {
      idle.erase(key);
      idle.emplace(key, std::move(*connection));
    }
    return response;
  }
}

std::optional<ExchangeError> HttpClient::Impl::Exchange(Connection& connection,
                                                        const http::request<http::string_body>& request,
                                                        bool head, const Deadline& deadline,
                                                        HttpResponse& response, bool& reusable) {
  const Deadline writing = Step(deadline, "write request: no progress for ");
  OperationResult result = Run(connection, writing, [&request](auto& stream, auto handler) {
    http::async_write(stream, request, std::move(handler));
  });
  if (result.expired) {
    return ExchangeError{writing.expiredText, false, true};
  }
  if (result.error) {
    return ExchangeError{"write request: " + describe(result.error), true, true};
  }

  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  for (;;) {
    std::size_t length = 0;
    if (auto failure = ReadHead(connection, buffer, length, deadline)) {
      failure->noResponse = true;
      return failure;
    }
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
    parser->body_limit(options.maxBodyBytes);
    parser->skip(head);
    const std::string headText =
        completeStatusLine(std::string(static_cast<const char*>(buffer.data().data()), length));
    boost::system::error_code ec;
    parser->put(net::buffer(headText), ec);
    buffer.consume(length);
    if (ec == http::error::body_limit) {
      return ExchangeError{"response body exceeds " + std::to_string(options.maxBodyBytes) + " bytes"};
    }
    if (ec || !parser->is_header_done()) {
      return ExchangeError{"malformed HTTP response: " + describe(ec ? ec : http::error::need_more), false,
                           true};
    }
    // Interim answers (103 Early Hints, a stray 100 Continue) precede the real one.
    const unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200 || status == 101) {
      break;
    }
  }

  if (!parser->is_done()) {
    // Piece by piece, so that the idle limit applies to each wait rather than to the whole body.
    Deadline reading = deadline;
    while (!parser->is_done() && !result.error && !result.expired) {
      reading = Step(deadline, "read response: no data for ");
      result = Run(connection, reading, [&](auto& stream, auto handler) {
        http::async_read_some(stream, buffer, *parser, std::move(handler));
      });
    }
    if (result.expired) {
      return ExchangeError{reading.expiredText};
    }
    if (result.error == ssl::error::stream_truncated && parser->need_eof()) {
      // Many servers end a body delimited by the end of the connection without a TLS close_notify.
      boost::system::error_code ec;
      parser->put_eof(ec);
      result.error = ec;
    }
    if (result.error == http::error::body_limit) {
      return ExchangeError{"response body exceeds " + std::to_string(options.maxBodyBytes) + " bytes"};
    }
    if (result.error == http::error::partial_message || result.error == ssl::error::stream_truncated) {
      return ExchangeError{std::string("read response: ") + kClosedEarly};
    }
    if (result.error) {
      return ExchangeError{"read response: " + describe(result.error)};
    }
  }

  auto& message = parser->get();
  response.status = static_cast<int>(message.result_int());
  const std::string received(message.base().reason());
  // reason() falls back to the standard phrase itself, but to a placeholder for unknown codes.
  response.reason = received == "<unknown-status>" ? standardReason(response.status) : received;
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body()); // a copy would double the memory of a large body
  reusable = message.keep_alive() && !parser->need_eof() && buffer.size() == 0 && response.status != 101;
  return std::nullopt;
}

std::optional<ExchangeError> HttpClient::Impl::ReadHead(Connection& connection, beast::flat_buffer& buffer,
                                                        std::size_t& length, const Deadline& deadline) {
  for (;;) {
    const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (const size_t end = data.find("\r\n\r\n"); end != std::string_view::npos) {
      length = end + 4;
      return std::nullopt;
    }
    if (buffer.size() >= kMaxHeaderBytes) {
      return ExchangeError{"response header exceeds " + std::to_string(kMaxHeaderBytes) + " bytes"};
    }
    std::size_t got = 0;
    const auto space = buffer.prepare(kReadChunk);
    const Deadline waiting = Step(deadline, "no response within ");
    const OperationResult result = Run(connection, waiting, [&](auto& stream, auto handler) {
      stream.async_read_some(space,
                             [&got, handler](const boost::system::error_code& ec, std::size_t n) mutable {
                               got = n;
                               handler(ec);
                             });
    });
    buffer.commit(got);
    if (result.expired) {
      return ExchangeError{waiting.expiredText};
    }
    if (result.error) {
      const bool closed = result.error == net::error::eof || result.error == ssl::error::stream_truncated ||
                          result.error == net::error::connection_reset;
      if (!closed) {
        return ExchangeError{"read response: " + describe(result.error)};
      }
      if (buffer.size() == 0) {
        return ExchangeError{result.error == net::error::connection_reset
                                 ? "read response: " + describe(result.error)
                                 : "read response: server closed the connection without sending a response",
                             true};
      }
      return ExchangeError{std::string("read response: ") + kClosedEarly};
    }
  }
}

} // namespace nubo::server
