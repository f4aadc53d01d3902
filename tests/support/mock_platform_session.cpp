// Serving one connection of the mock platform: HTTP/1.1 requests until either side closes, or a
// websocket session after an upgrade.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/mock_platform.h"

namespace nubo::testing {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

namespace {

// Large enough for any upload a test makes; the parser's default (1 MB) is not.
constexpr std::uint64_t kBodyLimit = std::uint64_t{1} << 30;

using Request = http::request<http::string_body>;

std::string Text(boost::beast::string_view text) { return std::string(text.data(), text.size()); }

RecordedRequest Recorded(const Request& request) {
  RecordedRequest recorded;
  recorded.method = Text(request.method_string());
  recorded.target = Text(request.target());
  const size_t question = recorded.target.find('?');
  recorded.path = recorded.target.substr(0, question);
  if (question != std::string::npos) {
    recorded.query = ParseQuery(std::string_view(recorded.target).substr(question + 1));
  }
  for (const auto& field : request) {
    recorded.headers.emplace(Text(field.name_string()), Text(field.value()));
  }
  recorded.body = request.body();
  return recorded;
}

bool ForbidsBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

http::response<http::string_body> Encode(const MockResponse& mock, const Request& request) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.result(static_cast<unsigned>(mock.status));
  bool hasContentType = false;
  for (const auto& [name, value] : mock.headers) {
    response.insert(name, value);
    hasContentType = hasContentType || boost::beast::iequals(name, "Content-Type");
  }
  if (!ForbidsBody(mock.status)) {
    const std::string contentType = mock.contentType.value_or("application/json");
    if (!contentType.empty() && !hasContentType) {
      response.set(http::field::content_type, contentType);
    }
    response.body() = mock.body;
  }
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

} // namespace

void MockPlatform::Serve(tcp::socket socket) {
  {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  boost::beast::flat_buffer buffer;
  boost::beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    http::read_header(socket, buffer, parser, ec);
    if (ec) {
      break;
    }
    if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> proceed{http::status::continue_, parser.get().version()};
      http::write(socket, proceed, ec);
    }
    http::read(socket, buffer, parser, ec);
    if (ec) {
      break;
    }
    Request request = parser.release();
    const RecordedRequest recorded = Recorded(request);

    if (websocket::is_upgrade(request)) {
      if (const std::optional<WebsocketHandler> handler = RouteWebsocket(recorded)) {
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
        if (stream.is_open()) {
          stream.close(websocket::close_code::normal, ec);
        }
        stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        return;
      }
      const std::string message = "no mock route for websocket " + recorded.path;
      http::write(socket, Encode(MockResponse::Json(404, Envelope(404, nullptr, message, false)), request),
                  ec);
      break;
    }

    const auto response = Encode(Answer(recorded), request);
    http::write(socket, response, ec);
    if (ec || response.need_eof()) {
      break;
    }
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

} // namespace nubo::testing
