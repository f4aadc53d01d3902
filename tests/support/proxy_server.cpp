/*
 * Serves proxy clients one connection at a time per Serve call, either forwarding plain requests
 * or turning the connection into a raw byte tunnel. Each request is recorded and checked for
 * credentials before its target is looked at. localPort then reduces the target to a port and dial
 * connects to it on the loopback address, and a failure of either becomes a 502. The mutex guards
 * the settings, the recorded requests and the connection count, and is not held during network
 * traffic.
 */
#include "support/proxy_server.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/beast_codec.h"
#include "support/loopback_server.h"

namespace nubo::testing {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

using Request = http::request<http::string_body>;

// Packs three bytes into 24 bits and emits them as four 6-bit indexes. "a:b" is 0x613a62, which
// splits into 24, 19, 41, 34 and gives "YTpi".
std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    unsigned chunk = 0;
    for (size_t j = 0; j < 3; ++j) {
      chunk = chunk << 8U | (j < n ? static_cast<unsigned char>(data[i + j]) : 0U);
    }
    for (size_t j = 0; j < 4; ++j) {
      // n input bytes fill n + 1 characters and the rest is padding: a lone "a" becomes 0x610000,
      // indexes 24 and 16, so "YQ==".
      out += j <= n ? kAlphabet[(chunk >> (18 - 6 * j)) & 0x3fU] : '=';
    }
  }
  return out;
}

// The port on 127.0.0.1 that "host:port" stands for, when the host is one the proxy serves.
std::optional<unsigned short> localPort(std::string_view authority, unsigned short defaultPort) {
  // Without a colon this is npos, and substr(0, npos) then takes the whole authority as the host.
  const size_t colon = authority.rfind(':');
  std::string host(authority.substr(0, colon));
  for (char& c : host) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (host != "127.0.0.1" && !host.ends_with(".test")) {
    return std::nullopt;
  }
  if (colon == std::string_view::npos) {
    return defaultPort;
  }
  const unsigned long port = std::stoul(std::string(authority.substr(colon + 1)));
  // "api.test:8080" gives 8080, while port 0 or 70000 gives nothing; the range check has to
  // precede the cast, which would wrap 70000 to 4464.
  return port > 0 && port <= 65535 ? std::optional(static_cast<unsigned short>(port)) : std::nullopt;
}

// An empty port means the target was refused by localPort. It gives the same empty result as a
// failed connect, so callers need one check for both.
std::optional<tcp::socket> dial(tcp::socket& client, std::optional<unsigned short> port) {
  if (!port) {
    return std::nullopt;
  }
  tcp::socket upstream(client.get_executor());
  boost::system::error_code ec;
  upstream.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), *port), ec);
  return ec ? std::nullopt : std::optional(std::move(upstream));
}

// Used for the proxy's own replies that end the connection: callers break right after it, so the
// reply announces the close and a failed write no longer matters.
void answer(tcp::socket& socket, const Request& request, http::status status) {
  http::response<http::string_body> response{status, request.version()};
  if (status == http::status::proxy_authentication_required) {
    response.set(http::field::proxy_authenticate, "Basic realm=\"nubo-test\"");
  }
  response.body() = std::string(http::obsolete_reason(status)) + "\n";
  response.keep_alive(false);
  response.prepare_payload();
  boost::system::error_code ignored;
  http::write(socket, response, ignored);
}

// One write may take only part of the data, so it repeats until nothing is left; false means the
// receiving side is gone.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Copies bytes both ways until either side ends.
void relay(tcp::socket& a, tcp::socket& b) {
  // Works on the raw descriptors, so bytes already read into a Beast buffer are not seen here and
  // must be forwarded beforehand.
  std::array<pollfd, 2> fds{{{a.native_handle(), POLLIN, 0}, {b.native_handle(), POLLIN, 0}}};
  std::array<char, 16384> chunk{};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, chunk.data(), chunk.size());
      // 1 - i picks the opposite side. End of file or an error on one side stops both directions,
      // so half-closed tunnels are not kept alive.
      if (got <= 0 || !writeAll(fds[1 - i].fd, chunk.data(), static_cast<size_t>(got))) {
        return;
      }
    }
  }
}

} // namespace

ProxyServer::ProxyServer()
    : server_(std::make_unique<detail::LoopbackServer>(
          [this](tcp::socket socket) { Serve(std::move(socket)); })) {}

// Serving stops while the mutex and the records that Serve uses still exist.
ProxyServer::~ProxyServer() { server_->Stop(); }

unsigned short ProxyServer::Port() const { return server_->Port(); }

std::string ProxyServer::Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

void ProxyServer::RouteTunnelsTo(unsigned short port) {
  const std::lock_guard lock(mutex_);
  tunnelPort_ = port;
}

void ProxyServer::RequireCredentials(const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex_);
  // Stored as the complete header value, so Serve only has to compare strings.
  requiredAuthorization_ = "Basic " + base64(user + ":" + password);
}

std::vector<RecordedRequest> ProxyServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ProxyServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void ProxyServer::Serve(tcp::socket socket) {
  std::optional<std::string> required;
  std::optional<unsigned short> tunnelPort;
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  boost::beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    http::read(socket, buffer, parser, ec);
    if (ec) {
      break;
    }
    Request request = parser.release();
    const RecordedRequest recorded = detail::ToRecorded(request);
    {
      // Recording precedes the credentials check, so requests answered with 407 show up in
      // Requests() too. The settings are copied on each turn, which lets a change apply to the
      // next request on a connection already open.
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      required = requiredAuthorization_;
      tunnelPort = tunnelPort_;
    }
    if (required && recorded.Header("Proxy-Authorization") != required) {
      answer(socket, request, http::status::proxy_authentication_required);
      break;
    }

    if (request.method() == http::verb::connect) {
      // A CONNECT target without a port falls back to 0, which can only lead somewhere when
      // RouteTunnelsTo has set a port.
      std::optional<unsigned short> port = localPort(std::string(request.target()), 0);
      // The host check still decides: a target outside the served names has no port here and gets
      // 502 even when tunnels are rerouted.
      if (port && tunnelPort) {
        port = tunnelPort;
      }
      std::optional<tcp::socket> upstream = dial(socket, port);
      if (!upstream) {
        answer(socket, request, http::status::bad_gateway);
        break;
      }
      const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
      boost::asio::write(socket, boost::asio::buffer(established.data(), established.size()), ec);
      // A client may send its first tunnel bytes right behind the CONNECT request; the parser's
      // read has then already moved them into the buffer, where relay would miss them.
      boost::asio::write(*upstream, buffer.data(), ec);
      if (!ec) {
        relay(socket, *upstream);
      }
      upstream->shutdown(tcp::socket::shutdown_both, ec);
      break;
    }

    const std::string target(request.target());
    if (!target.starts_with("http://")) {
      answer(socket, request, http::status::bad_request);
      break;
    }
    const size_t pathStart = target.find('/', 7);
    const std::string authority =
        target.substr(7, pathStart == std::string::npos ? std::string::npos : pathStart - 7);
    std::optional<tcp::socket> upstream = dial(socket, localPort(authority, 80));
    if (!upstream) {
      answer(socket, request, http::status::bad_gateway);
      break;
    }
    // An origin server expects only the path, and a target without one stands for "/".
    request.target(pathStart == std::string::npos ? "/" : target.substr(pathStart));
    // These credentials are meant for the proxy hop alone and are not passed upstream.
    request.erase(http::field::proxy_authorization);
    http::write(*upstream, request, ec);
    boost::beast::flat_buffer upstreamBuffer;
    http::response_parser<http::string_body> responseParser;
    responseParser.body_limit(std::uint64_t{1} << 30);
    // An answer to HEAD may state a Content-Length but carries no body; without the skip the read
    // would wait for bytes that do not come.
    responseParser.skip(request.method() == http::verb::head);
    if (!ec) {
      http::read(*upstream, upstreamBuffer, responseParser, ec);
    }
    if (ec) {
      answer(socket, request, http::status::bad_gateway);
      break;
    }
    const auto response = responseParser.release();
    http::write(socket, response, ec);
    // The upstream connection is dialled anew for each request, but the client's stays open only
    // while both the request and the answer allow it.
    if (ec || !request.keep_alive() || !response.keep_alive()) {
      break;
    }
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

} // namespace nubo::testing
