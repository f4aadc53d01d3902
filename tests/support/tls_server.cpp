/*
 * Answers HTTPS requests for tests: each accepted socket goes to Serve, which completes the TLS
 * handshake and then reads, records and answers requests until a read or write fails or a response
 * has to end the connection. The counters and the request list share one mutex with the getters,
 * so a test can read them while connections are still being served.
 */
#include "support/tls_server.h"

#include <stdexcept>

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/system_error.hpp>

#include "support/beast_codec.h"
#include "support/loopback_server.h"

namespace nubo::testing {

namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;

namespace {

ssl::context serverContext(const PemIdentity& identity) {
  ssl::context context(ssl::context::tls_server);
  try {
    context.use_certificate_chain(boost::asio::buffer(identity.certificate));
    context.use_private_key(boost::asio::buffer(identity.privateKey), ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(std::string("test TLS server cannot load its identity: ") + e.what());
  }
  return context;
}

} // namespace

TlsHttpServer::TlsHttpServer(const PemIdentity& identity, Handler handler)
    : handler_(std::move(handler)), tls_(serverContext(identity)),
      server_(std::make_unique<detail::LoopbackServer>(
          [this](tcp::socket socket) { Serve(std::move(socket)); })) {}

// Stops the server before the handler, TLS context and records that Serve uses are destroyed.
TlsHttpServer::~TlsHttpServer() { server_->Stop(); }

unsigned short TlsHttpServer::Port() const { return server_->Port(); }

std::vector<RecordedRequest> TlsHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t TlsHttpServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::size_t TlsHttpServer::Handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

void TlsHttpServer::Serve(tcp::socket socket) {
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  ssl::stream<tcp::socket> stream(std::move(socket), tls_);
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  // A failed handshake leaves the connection counted but not the handshake, so a client that
  // rejects the certificate shows up as a gap between the two counts.
  if (!ec) {
    {
      std::lock_guard lock(mutex_);
      ++handshakes_;
    }
    // Lives across the loop because one read may already take in the first bytes of the next
    // request.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t{1} << 30);
      http::read(stream, buffer, parser, ec);
      if (ec) {
        break;
      }
      const http::request<http::string_body> request = parser.release();
      const RecordedRequest recorded = detail::ToRecorded(request);
      {
        // The lock ends before the handler runs, so a handler may call Requests() without
        // deadlocking.
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
      }
      const auto response = detail::ToResponse(handler_(recorded), request);
      http::write(stream, response, ec);
      // need_eof() means the client can tell the end of the response only by the connection
      // closing.
      if (ec || response.need_eof()) {
        break;
      }
    }
  }
  // No TLS close_notify exchange: it would wait for a client that may keep the connection idle.
  stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
}

} // namespace nubo::testing
