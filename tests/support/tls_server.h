#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "support/http_message.h"
#include "support/test_pki.h"

namespace nubo::testing {

namespace detail {
class LoopbackServer;
}

// An HTTPS server on 127.0.0.1 presenting `identity` (see TestCertificateAuthority), then serving
// HTTP/1.1 with keep-alive, every request answered by the handler. The handler runs on connection
// threads.
class TlsHttpServer {
public:
  using Handler = std::function<MockResponse(const RecordedRequest&)>;

  // Starts serving; throws std::runtime_error when it cannot listen or load the identity.
  TlsHttpServer(const PemIdentity& identity, Handler handler);
  ~TlsHttpServer();
  TlsHttpServer(const TlsHttpServer&) = delete;
  TlsHttpServer& operator=(const TlsHttpServer&) = delete;

  unsigned short Port() const;
  std::vector<RecordedRequest> Requests() const;
  std::size_t Connections() const; // TCP connections accepted
  std::size_t Handshakes() const;  // TLS handshakes completed

private:
  void Serve(boost::asio::ip::tcp::socket socket);

  Handler handler_;
  boost::asio::ssl::context tls_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::size_t handshakes_ = 0;
  std::unique_ptr<detail::LoopbackServer> server_; // last: it calls into everything above
};

} // namespace nubo::testing
