/*
 * Runs a blocking TCP server with one accept thread and one thread per connection. AcceptLoop
 * registers a duplicate descriptor for an accepted socket and hands the socket to RunSession,
 * which calls the session callback and then removes the duplicate. Stop uses the duplicates to
 * wake blocked threads, then joins them. mutex_ guards the stop flags and the connection map that
 * these threads share.
 */
#include "support/loopback_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include <boost/system/system_error.hpp>

namespace nubo::testing::detail {

using boost::asio::ip::tcp;

namespace {

int duplicateFd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

tcp::acceptor listen(boost::asio::io_context& context) {
  try {
    return tcp::acceptor(context, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(std::string("mock server cannot listen on 127.0.0.1: ") + e.what());
  }
}

} // namespace

LoopbackServer::LoopbackServer(Session session) : session_(std::move(session)), acceptor_(listen(context_)) {
  boost::system::error_code ec;
  port_ = acceptor_.local_endpoint(ec).port();
  listenShadow_ = duplicateFd(acceptor_.native_handle());
  if (ec || listenShadow_ < 0) {
    throw std::runtime_error("mock server cannot inspect its listening socket");
  }
  // Started last: a throw after this point would destroy a joinable thread and terminate the
  // process.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() { Stop(); }

void LoopbackServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      return;
    }
    stopped_ = true;
    stopping_ = true;
    ::shutdown(listenShadow_, SHUT_RDWR);
    for (const auto& [id, fd] : connectionShadows_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  // Joined without the lock, which the threads need in order to finish. The accept thread goes
  // first, since it may still append to sessionThreads_. A session must not call Stop, as it would
  // join itself.
  acceptThread_.join();
  for (auto& thread : sessionThreads_) {
    thread.join();
  }
  ::close(listenShadow_);
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    tcp::socket socket(context_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    std::lock_guard lock(mutex_);
    // Checked under the lock Stop takes: a connection is either registered before Stop shuts the
    // duplicates down, or dropped here.
    if (stopping_) {
      break;
    }
    if (ec) {
      continue; // the client gave up before we accepted, or a transient resource shortage
    }
    const int shadow = duplicateFd(socket.native_handle());
    if (shadow < 0) {
      continue;
    }
    const int id = nextId_++;
    connectionShadows_.emplace(id, shadow);
    sessionThreads_.emplace_back([this, id](tcp::socket accepted) { RunSession(std::move(accepted), id); },
                                 std::move(socket));
  }
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void LoopbackServer::RunSession(tcp::socket socket, int id) {
  try {
    session_(std::move(socket));
  } catch (...) {
    // Sessions report their own failures; the descriptor bookkeeping below must happen regardless.
  }
  // The duplicate keeps the connection open even after the session's own socket closes, so it has
  // to go too. Closing it under the lock keeps Stop from shutting down a number already reused.
  std::lock_guard lock(mutex_);
  const auto found = connectionShadows_.find(id);
  ::close(found->second);
  connectionShadows_.erase(found);
}

} // namespace nubo::testing::detail
