/*
 * Plays an HTTP platform for tests: routes are registered up front, requests are matched and
 * recorded, and the outcome is checked on destruction. Answer asks Route for a handler and runs
 * it, turning a missing route into a 404 and an exception into a 500. Websocket requests are
 * looked up separately but land in the same records_. Tests and server threads share the routes,
 * records and problems, so each access to them takes mutex_.
 */
#include "support/mock_platform.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace nubo::testing {

// Accepting starts here, before a test has added any route, so a request sent too early is
// recorded as unmatched.
MockPlatform::MockPlatform()
    : server_(std::make_unique<detail::LoopbackServer>(
          [this](boost::asio::ip::tcp::socket socket) { Serve(std::move(socket)); })) {}

MockPlatform::~MockPlatform() {
  // Stopping joins the server's threads, so records_ and problems_ are complete when Verify reads
  // them and no session still uses this object while it is destroyed.
  server_->Stop();
  Verify();
}

unsigned short MockPlatform::Port() const { return server_->Port(); }

std::string MockPlatform::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::string MockPlatform::ApiRoot() const { return BaseUrl() + "/v1"; }

void MockPlatform::On(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Assignment replaces an earlier handler for the same method and path, so a test can change an
  // answer midway.
  exactRoutes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void MockPlatform::OnPrefix(std::string method, std::string pathPrefix, Handler handler) {
  OnMatch(
      std::move(method),
      [prefix = std::move(pathPrefix)](const RecordedRequest& request) {
        // A plain text comparison that ignores segment borders: "/v1/app" also matches
        // "/v1/apple".
        return request.path.starts_with(prefix);
      },
      std::move(handler));
}

void MockPlatform::OnMatch(std::string method, Predicate predicate, Handler handler) {
  std::lock_guard lock(mutex_);
  patternRoutes_.push_back({std::move(method), std::move(predicate), std::move(handler)});
}

void MockPlatform::OnWebsocket(std::string path, WebsocketHandler handler) {
  std::lock_guard lock(mutex_);
  websocketRoutes_[std::move(path)] = std::move(handler);
}

void MockPlatform::Expect(std::string method, std::string path) {
  std::lock_guard lock(mutex_);
  // This adds no route: the expected request still needs a handler, or AllowUnmatched, to avoid
  // being reported as unexpected.
  expected_.emplace_back(std::move(method), std::move(path));
}

void MockPlatform::AllowUnmatched() {
  std::lock_guard lock(mutex_);
  allowUnmatched_ = true;
}

std::string MockPlatform::ValidTokenAnswer() {
  // The body is serialized first because Content-Length must give its exact size in bytes.
  const std::string body = Envelope(200, nullptr).dump();
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void MockPlatform::AcceptAnyToken() {
  On("GET", "/v1/_token/valid",
     [](const RecordedRequest&) { return MockResponse::Json(200, Envelope(200, nullptr)); });
}

std::vector<RecordedRequest> MockPlatform::Requests() const {
  std::lock_guard lock(mutex_);
  // Copies are returned because server threads may append to records_ as soon as the lock is
  // released.
  std::vector<RecordedRequest> requests;
  for (const auto& record : records_) {
    requests.push_back(record.request);
  }
  return requests;
}

std::vector<RecordedRequest> MockPlatform::Requests(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> requests;
  for (const auto& record : records_) {
    // The path is compared as sent, without its query and still percent-encoded.
    if (record.request.path == path) {
      requests.push_back(record.request);
    }
  }
  return requests;
}

std::vector<RecordedRequest> MockPlatform::UnmatchedRequests() const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> requests;
  for (const auto& record : records_) {
    if (!record.matched) {
      requests.push_back(record.request);
    }
  }
  return requests;
}

std::size_t MockPlatform::Hits(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(), [&](const Record& record) {
    return record.request.method == method && record.request.path == path;
  }));
}

std::size_t MockPlatform::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Unless `success` is given, it follows the status: 201 gives true, 404 gives false.
nlohmann::json MockPlatform::Envelope(int httpStatus, nlohmann::json data, std::string message,
                                      std::optional<bool> success) {
  return {{"HttpStatus", httpStatus},
          {"data", std::move(data)},
          {"message", std::move(message)},
          {"success", success.value_or(httpStatus >= 200 && httpStatus < 300)}};
}

// An exact route wins over any pattern, whatever the order of registration. The handler is
// returned as a copy, so it can run without the lock and survives a replacement of its route
// meanwhile. Predicates, in contrast, run with mutex_ held.
std::optional<MockPlatform::Handler> MockPlatform::Route(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  std::optional<Handler> handler;
  if (const auto exact = exactRoutes_.find({request.method, request.path}); exact != exactRoutes_.end()) {
    handler = exact->second;
  } else {
    const auto pattern =
        std::find_if(patternRoutes_.rbegin(), patternRoutes_.rend(), [&](const PatternRoute& route) {
          return route.method == request.method && route.predicate(request);
        });
    if (pattern != patternRoutes_.rend()) {
      handler = pattern->handler;
    }
  }
  // Recorded before the handler runs, so a request counts as a hit even if its handler then
  // throws.
  records_.push_back({request, handler.has_value()});
  return handler;
}

// Only the exact path decides here: the method is ignored and pattern routes are not tried.
std::optional<MockPlatform::WebsocketHandler> MockPlatform::RouteWebsocket(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  std::optional<WebsocketHandler> handler;
  if (const auto found = websocketRoutes_.find(request.path); found != websocketRoutes_.end()) {
    handler = found->second;
  }
  records_.push_back({request, handler.has_value()});
  return handler;
}

MockResponse MockPlatform::Answer(const RecordedRequest& request) {
  const std::optional<Handler> handler = Route(request);
  const std::string name = request.method + " " + request.path;
  if (!handler) {
    return MockResponse::Json(404, Envelope(404, nullptr, "no mock route for " + name, false));
  }
  try {
    return (*handler)(request);
  } catch (const std::exception& e) {
    // An exception must not escape into the session, and the client under test might tolerate a
    // 500, so the problem is also kept for Verify to report.
    AddProblem("handler for " + name + " threw: " + e.what());
  } catch (...) {
    AddProblem("handler for " + name + " threw");
  }
  return MockResponse::Json(500, Envelope(500, nullptr, "mock handler failed for " + name, false));
}

void MockPlatform::AddProblem(std::string problem) {
  std::lock_guard lock(mutex_);
  problems_.push_back(std::move(problem));
}

// ADD_FAILURE does not stop the test, so one run reports every finding. A single recorded request
// satisfies an expectation, in any order and whether or not it had a route. AllowUnmatched
// silences only unexpected requests, not unmet expectations or handler problems.
void MockPlatform::Verify() const {
  std::lock_guard lock(mutex_);
  for (const auto& [method, path] : expected_) {
    const bool hit = std::any_of(records_.begin(), records_.end(), [&](const Record& record) {
      return record.request.method == method && record.request.path == path;
    });
    if (!hit) {
      ADD_FAILURE() << "mock platform: expected " << method << " " << path << " was never requested";
    }
  }
  if (!allowUnmatched_) {
    for (const auto& record : records_) {
      if (!record.matched) {
        ADD_FAILURE() << "mock platform: unexpected request " << record.request.method << " "
                      << record.request.target;
      }
    }
  }
  for (const auto& problem : problems_) {
    ADD_FAILURE() << "mock platform: " << problem;
  }
}

} // namespace nubo::testing
