#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace nubo::testing {

namespace detail {
class LoopbackServer;
}

// A TCP server on 127.0.0.1 whose connections follow a test-written script with blocking I/O: for
// answers no well-behaved server gives (no reason phrase, a body cut short, a kept connection closed
// while idle). Each connection runs on its own thread and is closed when its script returns.
class ScriptedServer {
public:
  class Connection {
  public:
    // The next request, head and Content-Length body, as raw text (also recorded); empty when the client
    // closed the connection first.
    std::string ReadRequest();
    // Writes all of `bytes`; errors (the client went away) are ignored.
    void Write(std::string_view bytes);
    // 0 for the first connection the server accepted, then 1, ...
    std::size_t Index() const { return index_; }

  private:
    friend class ScriptedServer;
    Connection(ScriptedServer& server, boost::asio::ip::tcp::socket socket, std::size_t index);

    ScriptedServer& server_;
    boost::asio::ip::tcp::socket socket_;
    std::size_t index_;
    std::string pending_; // read beyond the current request
  };
  using Script = std::function<void(Connection&)>;

  // Starts serving; throws std::runtime_error when it cannot listen.
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  unsigned short Port() const;
  std::string BaseUrl() const; // http://127.0.0.1:PORT
  std::size_t Connections() const;
  // Every request read so far, raw, in arrival order.
  std::vector<std::string> Requests() const;

private:
  void Serve(boost::asio::ip::tcp::socket socket);

  Script script_;
  mutable std::mutex mutex_;
  std::size_t connections_ = 0;
  std::vector<std::string> requests_;
  std::unique_ptr<detail::LoopbackServer> server_; // last: it calls into everything above
};

} // namespace nubo::testing
