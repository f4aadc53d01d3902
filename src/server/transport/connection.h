#pragma once

// An open connection to an origin, plain or TLS, on which HTTP or a websocket runs. Only the transport
// and the websocket sessions include this header: it brings in the networking library.

#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "server/transport/connector.h"
#include "server/transport/operation.h"
#include "server/transport/url.h"
#include "util/result.h"

namespace nubo::server {

class Connection {
public:
  using PlainStream = boost::beast::tcp_stream;
  using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using Stream = std::variant<PlainStream, TlsStream>;

  explicit Connection(PlainStream stream);
  Connection(TlsStream stream, std::shared_ptr<boost::asio::ssl::context> tls);

  // The stream to read and write; a websocket may be layered on it by moving it out (keep
  // TlsContext() alive as long as a TLS stream is used).
  Stream& GetStream() { return stream_; }
  bool IsTls() const { return stream_.index() == 1; }
  // The TCP stream itself, or the one under the TLS layer.
  PlainStream& Tcp();
  const std::shared_ptr<boost::asio::ssl::context>& TlsContext() const { return tls_; }

  // For a connection kept idle: true when the peer has closed it or sent something unasked, so that it
  // must not carry another request.
  bool LooksClosedByPeer();
  // Closes the socket at once (no TLS close_notify). Idempotent.
  void Close();

private:
  std::shared_ptr<boost::asio::ssl::context> tls_; // declared first: outlives the stream that uses it
  Stream stream_;
};

// A TLS client context: certificate verification against the roots of `settings`, TLS 1.2 at least.
// Calls with the same roots get the same context while one is still held.
util::Result<std::shared_ptr<boost::asio::ssl::context>> MakeTlsContext(const TlsSettings& settings);

// Opens a connection to the origin of `target` (http, https, ws or wss): TCP to the target or to
// `proxy`; through a proxy, a CONNECT tunnel unless the target is plain http (which the proxy is sent
// in absolute form); then for https and wss the TLS handshake, with SNI (not for IP addresses) and
// verification of the certificate chain and of the host name or IP address. `tls` is the context to
// use, made from options.tls when null. Runs `context`, which must not be run elsewhere meanwhile.
// Refused TCP connections carry the cause ConnectionRefused().
util::Result<Connection> Connect(boost::asio::io_context& context, const Url& target,
                                 const std::optional<Url>& proxy, const ConnectOptions& options,
                                 std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

} // namespace nubo::server
