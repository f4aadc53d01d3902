#include "http/http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/core.h>

#include "util/log.h"
#include "util/text.h"

namespace nubo::platform {
namespace {

// A client that takes this server for its HTTP proxy sends absolute targets
// ("http://host/releases/latest.json"); servers accept that form and route on its path.
std::string originForm(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && util::EqualsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
      const std::size_t path = target.find_first_of("/?", scheme.size());
      if (path == std::string_view::npos) {
        return "/";
      }
      return target[path] == '/' ? std::string(target.substr(path)) : "/" + std::string(target.substr(path));
    }
  }
  return std::string(target);
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What the acceptor knows of a connection: enough to wake its thread when the server stops.
struct Connection {
  // The connection's own: its websocket runs asynchronous operations on it from the connection's
  // thread. Outlives the socket.
  std::shared_ptr<asio::io_context> context;
  std::thread thread;
  int fd = -1;
  bool open = true; // guarded by the server's mutex, so the descriptor is never used once closed
  std::atomic<bool> finished{false};
};

// Runs the websocket on the connection's own I/O context, one operation at a time, with a read kept
// pending between calls so that the peer's pings are answered while a handler writes or waits.
template <typename Stream> class BeastChannel final : public WebsocketChannel {
public:
  BeastChannel(Stream& stream, asio::io_context& context, const std::atomic<bool>& stopping)
      : ws_(stream), context_(context), stopping_(stopping) {}

  ~BeastChannel() override {
    // Ends the pending read while its handler's state is still here.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).cancel(ignored);
    context_.restart();
    context_.poll();
  }

  BeastChannel(const BeastChannel&) = delete;
  BeastChannel& operator=(const BeastChannel&) = delete;

  util::Status Accept(const http::request<http::string_body>& request) {
    beast::error_code ec;
    ws_.accept(request, ec);
    return status(ec);
  }

  util::Result<std::string> Read() override {
    startRead();
    runUntil([this] { return incoming_.has_value(); });
    if (!incoming_) {
      return util::Error("connection closed");
    }
    util::Result<std::string> message = std::move(*incoming_);
    if (message) {
      incoming_.reset();
    }
    return message;
  }

  util::Status WriteText(std::string_view message) override { return write(message, true); }
  util::Status WriteBinary(std::string_view message) override { return write(message, false); }

  util::Status Close(std::uint16_t code, std::string_view reason) override {
    std::optional<beast::error_code> done;
    ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(code),
                                            beast::string_view(reason.data(), reason.size())),
                    [&done](beast::error_code ec) { done = ec; });
    runUntil([&done] { return done.has_value(); });
    return status(done.value_or(asio::error::operation_aborted));
  }

  bool Wait(std::chrono::milliseconds duration) override {
    startRead();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    runUntil([this] { return incoming_.has_value(); }, deadline);
    std::this_thread::sleep_until(deadline); // when a kept message left nothing to wait for
    return !(incoming_ && !*incoming_);
  }

  bool Stopping() const override { return stopping_.load(); }

private:
  static util::Status status(const beast::error_code& ec) {
    if (ec) {
      return util::Error(ec.message());
    }
    return {};
  }

  // One message is read ahead at most; the next read starts once it has been taken.
  void startRead() {
    if (reading_ || incoming_) {
      return;
    }
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      if (ec) {
        incoming_ = util::Result<std::string>(util::Error(ec.message()));
      } else {
        incoming_ = util::Result<std::string>(beast::buffers_to_string(buffer_.data()));
        buffer_.clear();
      }
    });
  }

  template <typename Done>
  void runUntil(Done done, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    while (!done()) {
      if (context_.stopped()) {
        context_.restart();
      }
      const std::size_t ran = deadline ? context_.run_one_until(*deadline) : context_.run_one();
      if (ran == 0 && (!deadline || std::chrono::steady_clock::now() >= *deadline || context_.stopped())) {
        return;
      }
    }
  }

  util::Status write(std::string_view message, bool text) {
    std::optional<beast::error_code> done;
    ws_.text(text);
    ws_.async_write(asio::buffer(message.data(), message.size()),
                    [&done](beast::error_code ec, std::size_t) { done = ec; });
    runUntil([&done] { return done.has_value(); });
    return status(done.value_or(asio::error::operation_aborted));
  }

  websocket::stream<Stream&> ws_;
  asio::io_context& context_;
  const std::atomic<bool>& stopping_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  std::optional<util::Result<std::string>> incoming_; // a message read ahead, or why reading ended
};

} // namespace

class HttpServer::Impl {
public:
  Impl(const Router& router, ServerOptions options)
      : router_(router), options_(std::move(options)), acceptor_(ioc_), signals_(ioc_, SIGINT, SIGTERM) {}

  util::Status Bind() {
    beast::error_code ec;
    const auto address = asio::ip::make_address(options_.address, ec);
    if (ec) {
      return util::Error(fmt::format("invalid listen address {}: {}", options_.address, ec.message()));
    }
    const tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) {
      acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
      acceptor_.bind(endpoint, ec);
    }
    if (!ec) {
      acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
      return util::Error(
          fmt::format("cannot listen on {}:{}: {}", options_.address, options_.port, ec.message()));
    }
    if (options_.tlsCertificate || options_.tlsKey) {
      if (!options_.tlsCertificate || !options_.tlsKey) {
        return util::Error("TLS needs both a certificate and a key");
      }
      tls_.emplace(asio::ssl::context::tls_server);
      tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                        asio::ssl::context::no_tlsv1_1);
      tls_->use_certificate_chain_file(options_.tlsCertificate->string(), ec);
      if (ec) {
        return util::Error(fmt::format("cannot read TLS certificate {}: {}",
                                       options_.tlsCertificate->string(), ec.message()));
      }
      tls_->use_private_key_file(options_.tlsKey->string(), asio::ssl::context::pem, ec);
      if (ec) {
        return util::Error(
            fmt::format("cannot read TLS key {}: {}", options_.tlsKey->string(), ec.message()));
      }
    }
    return {};
  }

  unsigned short Port() const { return acceptor_.local_endpoint().port(); }

  std::string ApiRoot() const {
    return fmt::format("{}://{}:{}/v1", tls_ ? "https" : "http", options_.address, Port());
  }

  void Run() {
    signals_.async_wait([this](const beast::error_code& ec, int) {
      if (!ec) {
        stop();
      }
    });
    accept();
    ioc_.run();
    // No new connection can arrive now; wait for the ones still finishing their request.
    std::list<std::shared_ptr<Connection>> remaining;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      remaining.swap(connections_);
    }
    for (auto& connection : remaining) {
      connection->thread.join();
    }
  }

private:
  void accept() {
    auto context = std::make_shared<asio::io_context>();
    acceptor_.async_accept(*context, [this, context](const beast::error_code& ec, tcp::socket socket) {
      if (ec) {
        if (!stopping_) {
          util::LogRecord(std::cerr, "error", "accept: " + ec.message());
          accept();
        }
        return;
      }
      start(std::move(socket), context);
      accept();
    });
  }

  void start(tcp::socket socket, std::shared_ptr<asio::io_context> context) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Finished threads are joined here rather than by themselves, which keeps ownership simple.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        (*it)->thread.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
    if (connections_.size() >= options_.maxConnections) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    auto connection = std::make_shared<Connection>();
    connection->context = std::move(context);
    connection->fd = socket.native_handle();
    connection->thread = std::thread(
        [this, connection, s = std::move(socket)]() mutable { serveConnection(*connection, std::move(s)); });
    connections_.push_back(std::move(connection));
  }

  void stop() {
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    std::lock_guard<std::mutex> lock(mutex_);
    // Ending the read side wakes a connection waiting for its next request, while one handling a
    // request still writes its answer.
    for (auto& connection : connections_) {
      if (connection->open) {
        ::shutdown(connection->fd, SHUT_RD);
      }
    }
  }

  void serveConnection(Connection& connection, tcp::socket socket) {
    try {
      if (tls_) {
        asio::ssl::stream<tcp::socket&> stream(socket, *tls_);
        beast::error_code ec;
        stream.handshake(asio::ssl::stream_base::server, ec);
        if (!ec) {
          serveHttp(stream, *connection.context);
        }
      } else {
        serveHttp(socket, *connection.context);
      }
    } catch (const std::exception& e) {
      util::LogRecord(std::cerr, "error", std::string("connection: ") + e.what());
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connection.open = false;
      beast::error_code ignored;
      socket.close(ignored);
    }
    connection.finished = true;
  }

  template <typename Stream> void serveHttp(Stream& stream, asio::io_context& context) {
    beast::flat_buffer buffer;
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(options_.bodyLimit);
      beast::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        writeReply(stream, MessageReply(413, "request body too large"), 11, false);
        return;
      }
      if (ec) {
        return; // the peer closed, sent garbage, or the server is stopping
      }
      http::request<http::string_body> request = parser.release();
      IncomingRequest incoming{std::string(request.method_string()),
                               originForm(std::string_view(request.target().data(), request.target().size())),
                               std::string(request[http::field::authorization]), std::move(request.body())};
      incoming.peer = beast::get_lowest_layer(stream).remote_endpoint(ec).address().to_string();
      if (websocket::is_upgrade(request)) {
        serveWebsocket(stream, context, request, incoming);
        return;
      }
      Reply reply = dispatch(incoming);
      const bool keepAlive = request.keep_alive() && !stopping_;
      if (!writeReply(stream, reply, request.version(), keepAlive) || !keepAlive) {
        return;
      }
    }
  }

  Reply dispatch(const IncomingRequest& incoming) {
    try {
      return router_.Dispatch(incoming);
    } catch (const std::exception& e) {
      return InternalError(util::Error(std::string("handler: ") + e.what()));
    }
  }

  template <typename Stream>
  bool writeReply(Stream& stream, const Reply& reply, unsigned version, bool keepAlive) {
    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    response.set(http::field::server, "nubo-platform");
    response.set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) {
      response.set(name, value);
    }
    response.keep_alive(keepAlive);
    response.body() = reply.body;
    response.prepare_payload();
    beast::error_code ec;
    http::write(stream, response, ec);
    return !ec;
  }

  template <typename Stream>
  void serveWebsocket(Stream& stream, asio::io_context& context,
                      const http::request<http::string_body>& request, const IncomingRequest& incoming) {
    Router::Upgrade upgrade = router_.DispatchWebsocket(incoming);
    if (upgrade.refusal) {
      writeReply(stream, *upgrade.refusal, request.version(), false);
      return;
    }
    BeastChannel<Stream> channel(stream, context, stopping_);
    if (!channel.Accept(request)) {
      return;
    }
    upgrade.handler(channel, upgrade.call);
  }

  const Router& router_;
  ServerOptions options_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  std::optional<asio::ssl::context> tls_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::list<std::shared_ptr<Connection>> connections_;
};

util::Result<std::unique_ptr<HttpServer>> HttpServer::Listen(const Router& router, ServerOptions options) {
  auto impl = std::make_unique<Impl>(router, std::move(options));
  if (util::Status bound = impl->Bind(); !bound) {
    return bound.Err();
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

unsigned short HttpServer::Port() const { return impl_->Port(); }
std::string HttpServer::ApiRoot() const { return impl_->ApiRoot(); }
void HttpServer::Run() { impl_->Run(); }

} // namespace nubo::platform
