// The platform's HTTP server in-process, driven from several threads: a stop answers the request in
// hand and closes the idle connections, websocket sessions have a cap of their own and are told to
// end on a stop, caps answer 503, and many clients at once are all served.
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "http/http_server.h"

namespace nubo::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Holds a handler until the test lets it go.
class Gate {
public:
  // Called on the handler's thread: it reports its arrival first, then blocks. The wait gives up
  // the mutex, which lets WaitEntered and Open get in. Neither flag is ever reset, so a gate works
  // once: after Open, later callers pass straight through.
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Returns at once if the handler has already arrived, since the flag is kept and not just the
  // notification.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// The handlers hold references to the gate and the counter, so both must outlive the server that
// runs them. The tests declare them before the router and the server for that reason.
Router testRouter(Gate& gate, std::atomic<int>& handled) {
  // This callback yields no principal for whatever text it is given; the routes below are all
  // public.
  Router router(
      [](std::string_view) -> util::Result<std::optional<Principal>> { return std::optional<Principal>(); });
  router.Add("GET", "/v1/fast", Access::kPublic, [&handled](const Call&) {
    ++handled;
    return Reply{200, "fast", "text/plain"};
  });
  router.Add("GET", "/v1/slow", Access::kPublic, [&gate](const Call&) {
    gate.Enter();
    return Reply{200, "slow", "text/plain"};
  });
  router.AddWebsocket("/v1/echo", Access::kPublic, [](WebsocketChannel& channel, const Call&) {
    // Echoes until Read yields nothing, which happens when the client closes as well as when the
    // server stops. Stopping() tells the two apart, so that 1001, the websocket code for an
    // endpoint going away, is sent only on a stop.
    while (auto message = channel.Read()) {
      if (!channel.WriteText(*message)) {
        return;
      }
    }
    if (channel.Stopping()) {
      (void)channel.Close(1001, "server stopping");
    }
  });
  return router;
}

// A server running on a thread of its own until Stop.
class RunningServer {
public:
  // Both thread counts are set to 2 whatever the caller passed; the other options, such as the
  // caps, are kept. If listening fails, the test is marked as failed and no thread is started,
  // which makes Stop a no-op.
  RunningServer(const Router& router, ServerOptions options) {
    options.ioThreads = 2;
    options.handlerThreads = 2;
    auto server = HttpServer::Listen(router, std::move(options));
    if (!server) {
      ADD_FAILURE() << server.Err().Message();
      return;
    }
    // Must be set before the thread starts, because the thread calls Run through it.
    server_ = std::move(*server);
    thread_ = std::thread([this] { server_->Run(); });
  }
  ~RunningServer() { Stop(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  unsigned short Port() const { return server_->Port(); }
  // Returns once Run has.
  void Stop() {
    // A joined thread is no longer joinable, so the destructor can call Stop again after a test
    // has already done so.
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
    }
  }

private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

// A blocking client connection whose reads give up after a while instead of hanging the test.
struct Connection {
  explicit Connection(unsigned short port) : socket(context) {
    beast::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    connected = !ec;
    const timeval patience{30, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }

  // With upgrade set, this writes the websocket handshake by hand, so that Receive can read a
  // refusal as an ordinary HTTP response. The 11 is Beast's notation for HTTP/1.1, where a
  // connection stays open unless one side says otherwise.
  bool Send(const std::string& path, bool upgrade = false) {
    http::request<http::empty_body> request{http::verb::get, path, 11};
    request.set(http::field::host, "127.0.0.1");
    if (upgrade) {
      request.set(http::field::connection, "Upgrade");
      request.set(http::field::upgrade, "websocket");
      request.set(http::field::sec_websocket_version, "13");
      request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    beast::error_code ec;
    http::write(socket, request, ec);
    return !ec;
  }

  // The next response; nullopt when the connection ended instead.
  std::optional<http::response<http::string_body>> Receive() {
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    if (ec) {
      return std::nullopt;
    }
    return response;
  }

  std::optional<http::response<http::string_body>> Get(const std::string& path) {
    return Send(path) ? Receive() : std::nullopt;
  }

  // Declared before the socket, which is constructed from it.
  asio::io_context context;
  tcp::socket socket;
  // Kept between calls to Receive: bytes read beyond one response belong to the next.
  beast::flat_buffer buffer;
  bool connected = false;
};

TEST(HttpServer, StopAnswersTheRequestInHandAndClosesIdleConnections) {
  Gate gate;
  std::atomic<int> handled{0};
  const Router router = testRouter(gate, handled);
  RunningServer server(router, ServerOptions{});

  Connection idle(server.Port());
  ASSERT_TRUE(idle.connected);
  // A completed request proves that the server has taken this connection on and that it is now
  // idle, not still waiting to be accepted.
  ASSERT_TRUE(idle.Get("/v1/fast"));
  Connection busy(server.Port());
  ASSERT_TRUE(busy.Send("/v1/slow"));
  // Without this wait the stop could come before the slow request reaches its handler, and there
  // would be no request in hand to answer.
  gate.WaitEntered();

  // Stop returns only after Run has, and the slow handler is still held by the gate. Calling it on
  // this thread would block before gate.Open() could be reached.
  std::jthread stopping([&server] { server.Stop(); });
  // Also orders the test: once the idle connection has ended, the stop is under way and the late
  // connection really is late.
  EXPECT_FALSE(idle.Receive()) << "an idle connection outlived the stop";
  Connection late(server.Port());
  // Either outcome is fine here: the connect is refused, or it succeeds and no response comes.
  EXPECT_FALSE(late.connected && late.Get("/v1/fast")) << "a connection was served after the stop";

  gate.Open();
  const auto answered = busy.Receive();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->result_int(), 200U);
  EXPECT_EQ(answered->body(), "slow");
  // The last response announces the close, and the next read confirms it.
  EXPECT_FALSE(answered->keep_alive());
  EXPECT_FALSE(busy.Receive());
  stopping.join();
}

// A websocket client of /v1/echo.
struct EchoClient {
  // A failed connect or a refused handshake leaves open false instead of throwing, which lets a
  // test retry.
  explicit EchoClient(unsigned short port) : ws(context) {
    beast::error_code ec;
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) {
      ws.handshake("127.0.0.1", "/v1/echo", ec);
    }
    open = !ec;
  }

  // Returns an empty string on failure, so an empty text would not tell success from failure.
  std::string Echo(const std::string& text) {
    beast::error_code ec;
    ws.write(asio::buffer(text), ec);
    beast::flat_buffer buffer;
    if (!ec) {
      ws.read(buffer, ec);
    }
    return ec ? "" : beast::buffers_to_string(buffer.data());
  }

  asio::io_context context;
  websocket::stream<tcp::socket> ws;
  bool open = false;
};

TEST(HttpServer, WebsocketSessionsHaveACapOfTheirOwnAndEndOnAStop) {
  Gate gate;
  std::atomic<int> handled{0};
  const Router router = testRouter(gate, handled);
  ServerOptions options;
  options.maxStreams = 1;
  RunningServer server(router, options);

  {
    EchoClient first(server.Port());
    ASSERT_TRUE(first.open);
    EXPECT_EQ(first.Echo("hello"), "hello");
    Connection second(server.Port());
    // Uses the plain connection because the refusal's status and Retry-After header are what
    // matter here.
    ASSERT_TRUE(second.Send("/v1/echo", true));
    const auto refused = second.Receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result_int(), 503U);
    EXPECT_EQ((*refused)[http::field::retry_after], "5");
    // Plain requests are not held up by the streams.
    Connection plain(server.Port());
    const auto fast = plain.Get("/v1/fast");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->result_int(), 200U);
    first.ws.close(websocket::close_code::normal);
  }

  // The ended session gives its place back once its handler has returned.
  std::unique_ptr<EchoClient> next;
  // The client may see its close completed before the server's handler has returned, so the place
  // can still be taken for a moment. Up to 200 attempts with 20 ms between them allow about 4
  // seconds.
  for (int attempt = 0; attempt < 200 && !(next && next->open); ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    next = std::make_unique<EchoClient>(server.Port());
  }
  ASSERT_TRUE(next->open);
  EXPECT_EQ(next->Echo("again"), "again");

  // Stopping on another thread leaves this one free to read the close frame that the stop causes.
  std::jthread stopping([&server] { server.Stop(); });
  beast::flat_buffer buffer;
  beast::error_code ec;
  next->ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(next->ws.reason().code, 1001);
  stopping.join();
}

TEST(HttpServer, ConnectionsBeyondTheOverallCapAreAnswered503) {
  Gate gate;
  std::atomic<int> handled{0};
  const Router router = testRouter(gate, handled);
  ServerOptions options;
  options.maxConnections = 2;
  RunningServer server(router, options);

  Connection first(server.Port());
  Connection second(server.Port());
  // Both connections finish a request first, so they already count towards the cap of 2 when the
  // third arrives.
  ASSERT_TRUE(first.Get("/v1/fast") && second.Get("/v1/fast"));
  Connection third(server.Port());
  const auto busy = third.Get("/v1/fast");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->result_int(), 503U);
  EXPECT_EQ((*busy)[http::field::retry_after], "5");
  // The refused connection is closed after its 503, not kept for another try.
  EXPECT_FALSE(third.Receive());
  EXPECT_TRUE(first.Get("/v1/fast") && second.Get("/v1/fast")) << "a connection was closed to make room";
}

TEST(HttpServer, ManyClientsAtOnceAreAllServed) {
  Gate gate;
  std::atomic<int> handled{0};
  const Router router = testRouter(gate, handled);
  RunningServer server(router, ServerOptions{});

  constexpr int kClients = 8;
  constexpr int kRequests = 20;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  clients.reserve(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&server, &answered, c] {
      // Half keep one connection, half open one per request.
      std::optional<Connection> kept;
      for (int i = 0; i < kRequests; ++i) {
        // Clients with an even number connect once, those with an odd number before each request:
        // 4 + 4 * 20 = 84 connections in all. emplace destroys the previous connection before it
        // opens the new one.
        if (!kept || c % 2 == 1) {
          kept.emplace(server.Port());
        }
        const auto response = kept->Get("/v1/fast");
        answered += response && response->body() == "fast" ? 1 : 0;
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  // Both totals must be 8 * 20 = 160: every client got its answer, and no request was handled
  // twice.
  EXPECT_EQ(answered.load(), kClients * kRequests);
  EXPECT_EQ(handled.load(), kClients * kRequests);
}

} // namespace
} // namespace nubo::platform
