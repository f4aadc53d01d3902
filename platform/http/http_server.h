#pragma once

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
  // Each connection has a thread of its own (streaming endpoints hold theirs for long), so their
  // number is bounded; connections beyond it are closed at once.
  std::size_t maxConnections = 64;
  std::size_t bodyLimit = 32 * 1024 * 1024;
};

// HTTP/1.1 with keep-alive, optionally over TLS, one thread per connection with synchronous handlers.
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

  // Serves until SIGINT or SIGTERM: then stops accepting, lets every request being handled finish and
  // be answered, closes the idle connections and returns once every connection thread has ended.
  void Run();

  class Impl;

private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace nubo::platform
