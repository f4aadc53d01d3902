/*
 * Runs a test's script once for each accepted socket and logs the raw requests it reads.
 * LoopbackServer passes a socket to Serve, which numbers it, wraps it in a Connection, calls the
 * script and shuts the socket down afterwards. Connections run concurrently, so the request log
 * and the counter they share are guarded by one mutex.
 */
#include "support/scripted_server.h"

#include <array>
#include <cctype>

#include <boost/asio/write.hpp>

#include "support/loopback_server.h"

namespace nubo::testing {

using boost::asio::ip::tcp;

namespace {

// The Content-Length of a request head, 0 when absent.
std::size_t contentLength(std::string_view head) {
  std::string lower(head);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) {
    return 0;
  }
  // 17 is the length of the searched text; stoul skips the blank after the colon and stops at the
  // line's end.
  return std::stoul(lower.substr(at + 17));
}

} // namespace

ScriptedServer::Connection::Connection(ScriptedServer& server, tcp::socket socket, std::size_t index)
    : server_(server), socket_(std::move(socket)), index_(index) {}

std::string ScriptedServer::Connection::ReadRequest() {
  // Appends whatever arrived, and returns false on an error or end of stream.
  const auto fill = [this] {
    std::array<char, 4096> chunk{};
    boost::system::error_code ec;
    const size_t got = socket_.read_some(boost::asio::buffer(chunk), ec);
    pending_.append(chunk.data(), got);
    return !ec;
  };
  size_t end = 0;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      return {};
    }
  }
  // A blank line found at 60 with a Content-Length of 5 gives 60 + 4 + 5 = 69 bytes.
  const size_t total = end + 4 + contentLength(std::string_view(pending_).substr(0, end + 2));
  while (pending_.size() < total) {
    if (!fill()) {
      return {};
    }
  }
  std::string request = pending_.substr(0, total);
  // Bytes of a following request stay in pending_ for the next call.
  pending_.erase(0, total);
  std::lock_guard lock(server_.mutex_);
  server_.requests_.push_back(request);
  return request;
}

void ScriptedServer::Connection::Write(std::string_view bytes) {
  boost::system::error_code ignored;
  boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ignored);
}

ScriptedServer::ScriptedServer(Script script)
    : script_(std::move(script)), server_(std::make_unique<detail::LoopbackServer>(
                                      [this](tcp::socket socket) { Serve(std::move(socket)); })) {}

ScriptedServer::~ScriptedServer() { server_->Stop(); }

unsigned short ScriptedServer::Port() const { return server_->Port(); }

std::string ScriptedServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }

std::size_t ScriptedServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<std::string> ScriptedServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedServer::Serve(tcp::socket socket) {
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    // The first connection gets index 0 and leaves the count at 1.
    index = connections_++;
  }
  Connection connection(*this, std::move(socket), index);
  script_(connection);
  boost::system::error_code ignored;
  connection.socket_.shutdown(tcp::socket::shutdown_both, ignored);
}

} // namespace nubo::testing
