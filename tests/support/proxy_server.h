#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "support/http_message.h"

namespace nubo::testing {

namespace detail {
class LoopbackServer;
}

// An HTTP proxy on 127.0.0.1: relays absolute-form requests ("GET http://host:port/path") and opens
// CONNECT tunnels. It only ever connects to 127.0.0.1: targets named 127.0.0.1 or any name under the
// reserved ".test" domain (so clients can use a non-loopback name, which they would not send through a
// proxy otherwise, without any name lookup); other targets get 502.
class ProxyServer {
public:
  // Starts serving; throws std::runtime_error when it cannot listen.
  ProxyServer();
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  unsigned short Port() const;
  std::string Url() const; // http://127.0.0.1:PORT

  // From now on, requests without "Proxy-Authorization: Basic" for these credentials get 407.
  void RequireCredentials(const std::string& user, const std::string& password);

  // From now on, every CONNECT tunnel the proxy opens leads to this port of 127.0.0.1, whatever port
  // was asked for: a client's default https port then reaches a test server.
  void RouteTunnelsTo(unsigned short port);

  // What clients asked of the proxy (CONNECT and absolute-form requests, as received), in order.
  std::vector<RecordedRequest> Requests() const;
  std::size_t Connections() const;

private:
  void Serve(boost::asio::ip::tcp::socket socket);

  mutable std::mutex mutex_;
  std::optional<std::string> requiredAuthorization_;
  std::optional<unsigned short> tunnelPort_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::unique_ptr<detail::LoopbackServer> server_; // last: it calls into everything above
};

} // namespace nubo::testing
