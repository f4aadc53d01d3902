// Serving one connection of the mock platform: HTTP/1.1 requests until either side closes, or a
// websocket session after an upgrade.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/beast_codec.h"
#include "support/mock_platform.h"

namespace nubo::testing {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

namespace {

// Large enough for any upload a test makes; the parser's default (1 MB) is not.
constexpr std::uint64_t kBodyLimit = std::uint64_t{1} << 30;

using Request = http::request<http::string_body>;

} // namespace

// Takes the connection through repeated turns of header, body, routing and answer. A read error,
// which includes the client simply closing, ends the loop without being recorded as a problem.
void MockPlatform::Serve(tcp::socket socket) {
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  // Lives across requests because one read may also take in the start of the next request; a fresh
  // buffer for each turn would lose those bytes.
  boost::beast::flat_buffer buffer;
  boost::beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    http::read_header(socket, buffer, parser, ec);
    if (ec) {
      break;
    }
    // The header is read on its own for this case: the client holds its body back until it sees
    // the 100, so reading the whole request first would leave both sides waiting.
    if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> proceed{http::status::continue_, parser.get().version()};
      http::write(socket, proceed, ec);
    }
    http::read(socket, buffer, parser, ec);
    if (ec) {
      break;
    }
    Request request = parser.release();
    const RecordedRequest recorded = detail::ToRecorded(request);

    if (websocket::is_upgrade(request)) {
      if (const std::optional<WebsocketHandler> handler = RouteWebsocket(recorded)) {
        // The stream takes the socket over, so the paths below return after their own cleanup and
        // do not reach the shutdown at the end, which needs the socket still in place.
        WebsocketStream stream(std::move(socket));
        stream.accept(request, ec);
        if (ec) {
          AddProblem("websocket handshake on " + recorded.path + " failed: " + ec.message());
          return;
        }
        try {
          (*handler)(stream, recorded);
        } catch (const boost::system::system_error&) {
          // The client closed or the server is stopping.
        } catch (const std::exception& e) {
          AddProblem("websocket handler for " + recorded.path + " threw: " + e.what());
        }
        // The handler may have completed the closing handshake itself, in which case only the TCP
        // shutdown is left.
        if (stream.is_open()) {
          stream.close(websocket::close_code::normal, ec);
        }
        stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        return;
      }
      const std::string message = "no mock route for websocket " + recorded.path;
      http::write(
          socket,
          detail::ToResponse(MockResponse::Json(404, Envelope(404, nullptr, message, false)), request), ec);
      break;
    }

    const auto response = detail::ToResponse(Answer(recorded), request);
    http::write(socket, response, ec);
    // need_eof() is true when the end of the connection is part of the answer, as with
    // "Connection: close"; reading on would leave the client waiting for that end.
    if (ec || response.need_eof()) {
      break;
    }
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

} // namespace nubo::testing
