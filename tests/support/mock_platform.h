#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include "support/http_message.h"

namespace nubo::testing {

namespace detail {
class LoopbackServer;
}

// The platform's HTTP API, faked in-process on 127.0.0.1 (HTTP/1.1, keep-alive, one thread per
// connection). Routes may be added at any time; handlers run on connection threads, so handlers that
// share state must guard it.
//
// Verifies itself on destruction (as GoogleTest failures): every Expect()ed route was requested, no
// request went unmatched unless AllowUnmatched() was called, and no handler threw.
class MockPlatform {
public:
  using Handler = std::function<MockResponse(const RecordedRequest&)>;
  using Predicate = std::function<bool(const RecordedRequest&)>;
  using WebsocketStream = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  // Runs on the connection's thread with the handshake already accepted; the connection is closed when
  // it returns. Errors thrown by the stream (the client closing, the server stopping) end the session
  // quietly.
  using WebsocketHandler = std::function<void(WebsocketStream&, const RecordedRequest&)>;

  // Starts serving; throws std::runtime_error when it cannot listen.
  MockPlatform();
  ~MockPlatform();
  MockPlatform(const MockPlatform&) = delete;
  MockPlatform& operator=(const MockPlatform&) = delete;

  unsigned short Port() const;
  std::string BaseUrl() const; // http://127.0.0.1:PORT
  std::string ApiRoot() const; // http://127.0.0.1:PORT/v1

  // Routing: an exact method and path (query excluded) first, registering the same pair again replaces
  // it; otherwise the most recently added prefix or predicate route that matches.
  void On(std::string method, std::string path, Handler handler);
  void OnPrefix(std::string method, std::string pathPrefix, Handler handler);
  void OnMatch(std::string method, Predicate predicate, Handler handler);
  // Websocket upgrade requests for `path`; upgrades to other paths are unmatched requests.
  void OnWebsocket(std::string path, WebsocketHandler handler);

  // The route must be requested at least once before the mock is destroyed.
  void Expect(std::string method, std::string path);
  // Unmatched requests (answered 404) are then not reported as failures.
  void AllowUnmatched();
  // Answers the token check (GET /v1/_token/valid) as valid, whatever the token: what every command
  // that needs a login asks first.
  void AcceptAnyToken();

  // Copies of what was received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  // Those whose path (query excluded) is `path`.
  std::vector<RecordedRequest> Requests(std::string_view path) const;
  std::vector<RecordedRequest> UnmatchedRequests() const;
  std::size_t Hits(std::string_view method, std::string_view path) const;
  // TCP connections accepted so far: fewer than requests when the client kept its connection open.
  std::size_t Connections() const;

  // The platform's response envelope; `success` defaults to whether httpStatus is 2xx.
  static nlohmann::json Envelope(int httpStatus, nlohmann::json data, std::string message = {},
                                 std::optional<bool> success = std::nullopt);
  // The whole HTTP response AcceptAnyToken() gives, for scripted servers answering the check themselves.
  static std::string ValidTokenAnswer();

private:
  struct PatternRoute {
    std::string method;
    Predicate predicate;
    Handler handler;
  };
  struct Record {
    RecordedRequest request;
    bool matched = false;
  };

  void Serve(boost::asio::ip::tcp::socket socket);
  // Finds the handler and records the request.
  std::optional<Handler> Route(const RecordedRequest& request);
  std::optional<WebsocketHandler> RouteWebsocket(const RecordedRequest& request);
  MockResponse Answer(const RecordedRequest& request);
  void AddProblem(std::string problem);
  void Verify() const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> exactRoutes_;
  std::vector<PatternRoute> patternRoutes_;
  std::map<std::string, WebsocketHandler> websocketRoutes_;
  std::vector<std::pair<std::string, std::string>> expected_;
  bool allowUnmatched_ = false;
  std::vector<Record> records_;
  std::vector<std::string> problems_;
  std::size_t connections_ = 0;

  std::unique_ptr<detail::LoopbackServer> server_; // last: it calls into everything above
};

} // namespace nubo::testing
