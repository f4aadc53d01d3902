#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http/router.h"
#include "util/result.h"

namespace nubo::platform {

struct ServerOptions {
  std::string address = "127.0.0.1";
  unsigned short port = 0; // 0: any free port
  std::optional<std::filesystem::path> tlsCertificate;
  std::optional<std::filesystem::path> tlsKey;

  // An idle connection costs memory, not a thread, so these are high. A connection beyond them is
  // answered 503 with Retry-After and closed; the ones already open are never closed for it.
  // The overall cap is lowered to what the process's open-file limit allows.
  std::size_t maxConnections = 10000;
  std::size_t maxConnectionsPerAddress = 256;
  // Websocket sessions (exec, logs -f) hold a thread each while they last; an upgrade beyond this
  // many is answered 503.
  std::size_t maxStreams = 128;
  std::size_t bodyLimit = 32 * 1024 * 1024;

  // Time limits. A request body may take bodyTimeout plus its size at bodyBytesPerMinute; the header
  // limit runs from the handshake (or the connection) and, between requests, from the first byte of
  // the next one. A reply's next piece must leave within sendTimeout; a websocket that hears nothing
  // is pinged after half of streamIdleTimeout and closed after all of it.
  std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds bodyTimeout{std::chrono::seconds(10)};
  std::size_t bodyBytesPerMinute = 1024 * 1024;
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds sendTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds streamIdleTimeout{std::chrono::seconds(60)};

  // Threads for the sockets, and for the (synchronous) handlers; 0 sizes them to the machine.
  unsigned ioThreads = 0;
  unsigned handlerThreads = 0;
};

// HTTP/1.1 with keep-alive, optionally over TLS. Connections are served asynchronously by a few I/O
// threads; handlers run synchronously on a separate pool, and each websocket session on a thread of
// its own.
class HttpServer {
public:
  // Binds the listening socket; the server does not accept before Run.
  static util::Result<std::unique_ptr<HttpServer>> Listen(const Router& router, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short Port() const;
  // "http://ADDRESS:PORT/v1", or https with TLS.
  std::string ApiRoot() const;

  // Serves until SIGINT or SIGTERM (or Stop): then stops accepting, lets every request being handled
  // finish and be answered, closes the idle connections, tells websocket handlers to finish, and
  // returns once every connection has ended and every thread has been joined.
  void Run();
  // Starts the same shutdown as a signal; from any thread, before or during Run.
  void Stop();

  class Impl;

private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace nubo::platform
