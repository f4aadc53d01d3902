#pragma once

// Internal to the test support library: a TCP listener on 127.0.0.1 serving each connection on its
// own thread with blocking I/O.

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace nubo::testing::detail {

class LoopbackServer {
public:
  using Session = std::function<void(boost::asio::ip::tcp::socket)>;

  // Listens on a free port and starts accepting. Throws std::runtime_error when it cannot listen.
  explicit LoopbackServer(Session session);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  unsigned short Port() const { return port_; }

  // Stops accepting, cuts every open connection (sessions then see end of stream or an error) and joins
  // all threads. Idempotent.
  void Stop();

private:
  void AcceptLoop();
  void RunSession(boost::asio::ip::tcp::socket socket, int id);

  Session session_;
  boost::asio::io_context context_; // only lends sockets an executor: all I/O is blocking
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread acceptThread_;
  std::vector<std::thread> sessionThreads_; // touched by the accept thread only, until it is joined

  std::mutex mutex_;
  bool stopping_ = false;
  // Duplicates of the listening and open connection descriptors. Stop() shuts the sockets down through
  // them: unlike closing, shutdown wakes a thread blocked on the socket, and a duplicate owned here can
  // never be a number the owning thread already closed and the system reused.
  int listenShadow_ = -1;
  std::map<int, int> connectionShadows_; // session id -> descriptor
  int nextId_ = 0;
  bool stopped_ = false;
};

} // namespace nubo::testing::detail
