// The websocket sessions (following logs, exec). Callers make blocking calls; each connection has
// its own I/O thread running the library's asynchronous operations, which reads ahead into a bounded
// inbox (a slow reader holds memory flat), pings and counts the pings left unanswered (a silent
// platform is noticed), and bounds the closing handshake (a platform that never finishes it cannot
// hold the session). What arrives crosses to the reader in batches, without a copy (received.h): the
// I/O thread hands over what it read once nothing more is ready to read, or once a batch is full, so
// a stream of small messages costs one hand-over per batch rather than per message. When we close
// first (CloseSending), our close frame is written beside the library rather than through it: the
// library's own close would stop handing out the output still due.
#include "server/streams.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <variant>

#include <boost/asio/defer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/core.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "server/received.h"
#include "server/request.h"
#include "server/transport/connection.h"
#include "server/transport/text.h"
#include "server/transport/url.h"

namespace nubo::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

// Bound on everything up to the upgraded connection: lookup, TCP, proxy tunnel, TLS and the upgrade.
constexpr auto kHandshakeLimit = std::chrono::seconds(45);
// Bound on the closing handshake, from either side, up to the end of the connection.
constexpr auto kClosingLimit = std::chrono::seconds(5);
constexpr const char* kCloseUnanswered = "websocket: no close frame answered ours";
// The I/O thread reads ahead of the reader in pieces of at most this size, hands a batch over once
// it holds this much even while more is ready, and stops reading while this much is waiting, so a
// slow reader holds memory flat and a fast one is never handed data byte by byte.
constexpr std::size_t kReadPiece = std::size_t{64} << 10U;
constexpr std::size_t kBatchLimit = std::size_t{256} << 10U;
constexpr std::size_t kReadAheadLimit = std::size_t{1} << 20U;
// Bound on a message read whole (a log entry): a larger one ends the connection instead of the memory.
// Readers that take pieces (exec output) have no such bound.
constexpr std::size_t kWholeMessageLimit = std::size_t{16} << 20U;
// A connection whose platform leaves this many pings in a row unanswered is taken as lost.
constexpr int kPingsUnanswered = 3;
// TCP keep-alive probes, so that a peer gone without a word is noticed even when no ping is due.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string describe(const error_code& ec) {
  if (ec == websocket::error::closed) {
    return "websocket: connection closed";
  }
  if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) {
    return "use of closed network connection";
  }
  return text::LowerFirst(ec.message());
}

// The websocket scheme for an API root's: ws for http, wss for https.
util::Result<Url> websocketRoot(const std::string& rootEndpoint) {
  auto url = ParseUrl(rootEndpoint);
  if (!url) {
    return url.Err();
  }
  if (url->scheme == "http") {
    url->scheme = "ws";
  } else if (url->scheme == "https") {
    url->scheme = "wss";
  } else {
    return util::Error("unsupported protocol scheme " + text::Quote(url->scheme));
  }
  return url;
}

void keepAlive(net::ip::tcp::socket& socket) {
  error_code ignored;
  socket.set_option(net::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepAliveIdleSeconds, sizeof kKeepAliveIdleSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepAliveIntervalSeconds, sizeof kKeepAliveIntervalSeconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

} // namespace

struct WebsocketConnection::Impl {
  using PlainSocket = websocket::stream<Connection::PlainStream>;
  using TlsSocket = websocket::stream<Connection::TlsStream>;

  net::io_context context; // first: the sockets below use it
  net::steady_timer closingTimer{context};
  net::steady_timer pingTimer{context};
  std::chrono::milliseconds pingInterval{0};
  int unanswered = 0;               // I/O thread only: pings sent since the last pong
  int pingsInFlight = 0;            // I/O thread only: pings the library is still writing
  std::function<void()> afterPings; // I/O thread only: what waits for those writes to end
  bool sendingClosed = false;       // I/O thread only: CloseSending wrote our close frame
  std::shared_ptr<net::ssl::context> tls;
  std::optional<std::variant<PlainSocket, TlsSocket>> socket;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  std::thread io;

  // I/O thread only.
  ReceiveWriter writer;     // what was read and not handed over yet
  std::uint64_t reads = 0;  // reads completed so far
  bool reading = false;     // a read is in progress
  bool holdReading = false; // the inbox is full: no new read until the reader takes it
  bool handOverDue = false; // a hand-over waits for the reads that are ready to finish

  std::mutex inboxMutex;
  std::condition_variable inboxReady;
  ReceivedSpans inbox;               // under inboxMutex: handed over, not yet taken by the reader
  ReceiveChunks spareChunks;         // under inboxMutex: given back by the reader, for the writer
  bool readingPaused = false;        // under inboxMutex
  std::optional<error_code> readEnd; // under inboxMutex: why reading stopped
  bool oversized = false;            // under inboxMutex: a message exceeded kWholeMessageLimit
  bool closedHere = false;           // under inboxMutex: Close() was called
  std::optional<std::string> lost;   // under inboxMutex: why the connection was given up

  ReceiveReader reader; // the reader's side (one reader at a time)

  std::mutex writeMutex;
  bool closeSent = false;           // under writeMutex
  std::atomic<bool> closing{false}; // a close frame went out: no more pings
  std::atomic<bool> closed{false};
  mutable std::mutex stateMutex;
  std::optional<CloseFrame> peerClose; // under stateMutex

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    Close();
    if (io.joinable()) {
      work.reset();
      context.stop();
      io.join();
    }
    socket.reset(); // before the context it is registered with
  }

  template <class Operation> void Visit(Operation&& operation) {
    std::visit(std::forward<Operation>(operation), *socket);
  }

  void Start() {
    context.restart(); // the opening ran it out of work
    work.emplace(context.get_executor());
    net::post(context, [this] {
      ReadAhead();
      SchedulePing();
    });
    io = std::thread([this] {
      for (;;) {
        try {
          context.run();
          return;
        } catch (const std::exception&) {
          // A failing handler must not take the process down; its operation ends with the connection.
          const std::lock_guard lock(inboxMutex);
          closed = true;
          readEnd = net::error::operation_aborted;
          inboxReady.notify_all();
        }
      }
    });
  }

  // Runs `initiate(socket, done)` on the I/O thread and waits until it calls done(error, ...).
  template <class Initiate> error_code Await(Initiate initiate) {
    // Shared with the handler, which may still be returning from set_value when the waiter wakes.
    auto promise = std::make_shared<std::promise<error_code>>();
    std::future<error_code> future = promise->get_future();
    net::post(context, [this, &initiate, promise] {
      Visit([&](auto& ws) { initiate(ws, [promise](error_code ec, auto&&...) { promise->set_value(ec); }); });
    });
    return future.get();
  }

  // Runs `task(socket)` on the I/O thread and waits for it.
  template <class Task> void Do(Task task) {
    if (!io.joinable()) {
      Visit(task);
      return;
    }
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> future = promise->get_future();
    net::post(context, [this, &task, promise] {
      Visit(task);
      promise->set_value();
    });
    future.get();
  }

  void NotePeerClose(const error_code& ec, const websocket::close_reason& reason) {
    // A close frame whose closing handshake then timed out still ended the stream.
    if (ec == websocket::error::closed || reason.code != websocket::close_code::none) {
      const std::lock_guard lock(stateMutex);
      peerClose = CloseFrame{reason.code, std::string(reason.reason.data(), reason.reason.size())};
    }
  }

  // Runs on the I/O thread: drops the connection under every layer, which ends pending operations.
  void DropSocket() {
    Visit([](auto& ws) {
      error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }

  // Runs on the I/O thread: the connection is dropped unless the closing handshake moves on within
  // kClosingLimit (a call again re-arms it). Once a close frame arrived, the library waits for the
  // platform to end the connection without a limit of its own. After our own close written beside the
  // library (CloseSending), data and then the platform's close are still due; when neither comes, the
  // connection counts as lost for `lostWhy`.
  void BoundClosing(const char* lostWhy = nullptr) {
    closingTimer.expires_after(kClosingLimit);
    closingTimer.async_wait([this, lostWhy](error_code ec) {
      if (ec) {
        return; // re-armed
      }
      if (lostWhy != nullptr) {
        const std::lock_guard lock(inboxMutex);
        lost = lostWhy;
      }
      DropSocket();
    });
  }

  // Runs on the I/O thread: reads the next piece, and goes on while the reader keeps up.
  void ReadAhead() {
    reading = true;
    Visit([this](auto& ws) {
      ws.async_read_some(writer.Space(kReadPiece), [this, &ws](error_code error, std::size_t size) {
        reading = false;
        writer.Commit(size, !error && ws.is_message_done());
        if (error) {
          HandOver(); // what came before the end is still the reader's
          const std::lock_guard lock(inboxMutex);
          NotePeerClose(error, ws.reason());
          readEnd = error;
          inboxReady.notify_one();
          return;
        }
        ++reads;
        if (sendingClosed) {
          BoundClosing(kCloseUnanswered); // still coming: the platform is finishing its output
        }
        if (writer.Unhanded() >= kBatchLimit) {
          HandOver();
        }
        if (!holdReading) {
          ReadAhead(); // first: a read that completes at once is queued before the check below
        }
        if (writer.HasUnhanded() && !handOverDue) {
          HandOverOnceDrained(reads);
        }
      });
    });
  }

  // Runs on the I/O thread: hands what was read over once a turn of the I/O loop has passed without
  // a read completing, that is once the reads that were ready (data the library or the socket
  // already held) are done and the next one waits for the network. Nothing is held back for more.
  void HandOverOnceDrained(std::uint64_t seen) {
    handOverDue = true;
    // Deferred: queued after what this handler queued, the completion of a read that was ready above all.
    net::defer(context, [this, seen] {
      if (reads != seen) {
        HandOverOnceDrained(reads);
        return;
      }
      handOverDue = false;
      HandOver();
    });
  }

  // Runs on the I/O thread: gives the reader what was read so far, and holds further reads back while
  // the reader has this much to take.
  void HandOver() {
    if (!writer.HasUnhanded()) {
      return;
    }
    ReceiveChunks unused; // chunks given back beyond what the writer keeps, freed outside the lock
    {
      const std::lock_guard lock(inboxMutex);
      writer.HandOver(inbox);
      writer.Reuse(spareChunks);
      unused.swap(spareChunks);
      if (inbox.Bytes() >= kReadAheadLimit) {
        readingPaused = true;
        holdReading = true;
      }
    }
    inboxReady.notify_one();
  }

  // Runs on the I/O thread once the reader took a full inbox.
  void Resume() {
    {
      const std::lock_guard lock(inboxMutex);
      if (readingPaused || readEnd) {
        return; // held back again meanwhile, or over
      }
    }
    holdReading = false;
    if (!reading) {
      ReadAhead();
    }
  }

  // Runs on the I/O thread: a ping every interval, and the connection given up when the platform
  // leaves kPingsUnanswered of them in a row without a pong. While our own reader holds reading back,
  // a pong could not be seen, so none is counted.
  void SchedulePing() {
    if (pingInterval.count() <= 0) {
      return;
    }
    pingTimer.expires_after(pingInterval);
    pingTimer.async_wait([this](error_code ec) {
      if (ec || closed || closing) {
        return;
      }
      {
        const std::lock_guard lock(inboxMutex);
        if (readEnd) {
          return;
        }
        if (readingPaused) {
          unanswered = 0;
          SchedulePing();
          return;
        }
        if (unanswered >= kPingsUnanswered) {
          lost = fmt::format("no answer to {} pings in a row", kPingsUnanswered);
        }
      }
      if (unanswered >= kPingsUnanswered) {
        DropSocket();
        return;
      }
      ++unanswered;
      ++pingsInFlight;
      Visit([this](auto& ws) {
        ws.async_ping({}, [this](error_code) {
          if (--pingsInFlight == 0 && afterPings) {
            std::exchange(afterPings, nullptr)();
          }
        });
      });
      SchedulePing();
    });
  }

  // Why the connection ended without a close frame from either side, once it did.
  std::optional<std::string> Lost() {
    const std::lock_guard lock(inboxMutex);
    if (!readEnd || closedHere || oversized) {
      return std::nullopt;
    }
    {
      const std::lock_guard state(stateMutex);
      if (peerClose) {
        return std::nullopt;
      }
    }
    return lost ? *lost : describe(*readEnd);
  }

  // On the reader's side: waits for data to be handed over and takes it. Close() ends the read ahead
  // too, so this wait always ends; what arrived before is still handed out, and the reason reading
  // stopped (the platform's close frame, say) is known before the error is.
  util::Status Refill() {
    std::unique_lock lock(inboxMutex);
    inboxReady.wait(lock, [this] { return !inbox.Empty() || readEnd; });
    if (inbox.Empty()) {
      return util::Error(lost ? *lost : describe(*readEnd));
    }
    reader.Take(inbox);
    if (readingPaused) {
      readingPaused = false;
      net::post(context, [this] { Resume(); });
    }
    return {};
  }

  // On the reader's side, first in every read: the views the last read gave are done with.
  void Release() {
    ReceiveChunks freed;
    reader.Release(freed);
    if (!freed.empty()) {
      const std::lock_guard lock(inboxMutex);
      for (auto& chunk : freed) {
        spareChunks.push_back(std::move(chunk));
      }
      freed.clear();
    }
  }

  // The rest of a message no reader can hold is of no use: it goes with the connection. What was
  // received stays until the connection goes, as the messages before it may still be in use.
  util::Error Oversized() {
    {
      const std::lock_guard lock(inboxMutex);
      oversized = true;
    }
    Close();
    return util::Error(describe(websocket::error::message_too_big));
  }

  bool IsOversized() {
    const std::lock_guard lock(inboxMutex);
    return oversized;
  }

  util::Result<std::string> ReadSome(std::size_t limit) {
    Release();
    for (;;) {
      if (auto piece = reader.Some(limit)) {
        return std::move(*piece);
      }
      if (auto status = Refill(); !status) {
        return status.Err();
      }
    }
  }

  util::Result<std::string_view> ReadAvailable() {
    Release();
    for (;;) {
      if (const std::string_view data = reader.Available(); !data.empty()) {
        return data;
      }
      if (auto status = Refill(); !status) {
        return status.Err();
      }
    }
  }

  util::Result<std::string> ReadMessage() {
    Release();
    for (;;) {
      if (IsOversized()) {
        return util::Error(describe(websocket::error::message_too_big));
      }
      std::optional<std::string> message;
      if (!reader.NextMessage(message, kWholeMessageLimit)) {
        return Oversized();
      }
      if (message) {
        return std::move(*message);
      }
      if (auto status = Refill(); !status) {
        return status.Err();
      }
    }
  }

  util::Status ReadMessages(std::vector<std::string_view>& messages) {
    Release();
    messages.clear();
    for (;;) {
      if (IsOversized()) {
        if (!messages.empty()) {
          return {};
        }
        return util::Error(describe(websocket::error::message_too_big));
      }
      if (!reader.WholeMessages(messages, kWholeMessageLimit)) {
        util::Error error = Oversized();
        if (messages.empty()) {
          return error;
        }
        return {}; // the messages before it are whole
      }
      if (!messages.empty()) {
        return {}; // what is whole goes out now, not once more arrives
      }
      if (auto status = Refill(); !status) {
        return status;
      }
    }
  }

  util::Status WriteBinary(std::string_view payload) {
    const std::lock_guard lock(writeMutex);
    if (closed || closeSent) {
      return util::Error("use of closed network connection");
    }
    const error_code ec = Await([payload](auto& ws, auto done) {
      ws.binary(true);
      ws.async_write(net::buffer(payload.data(), payload.size()), std::move(done));
    });
    if (ec) {
      return util::Error(describe(ec));
    }
    return {};
  }

  util::Status WriteClose(std::uint16_t code, std::string_view reason) {
    const std::lock_guard lock(writeMutex);
    if (closed || closeSent) {
      return util::Error("use of closed network connection");
    }
    bool open = false;
    Do([&](auto& ws) {
      open = ws.is_open();
      if (open) {
        closing = true;
        // Completes once the platform answers or the closing handshake runs out of time; the reader
        // sees the end, and a failed handshake counts as the connection lost.
        websocket::close_reason frame(code);
        frame.reason = beast::string_view(reason.data(), reason.size());
        ws.async_close(frame, [this](error_code ec) {
          if (ec && ec != websocket::error::closed && ec != net::error::operation_aborted) {
            const std::lock_guard guard(inboxMutex);
            lost = describe(ec);
          }
        });
      }
    });
    if (!open) {
      return util::Error("websocket: close sent");
    }
    closeSent = true;
    return {};
  }

  // The library's own close stops handing out data until the platform's close frame arrives, which
  // would lose the output of the last input. So the close frame is written beside it, as the client
  // side of the protocol frames it (masked), while the library goes on reading. Our data writes are
  // over (writeMutex) and our pings are waited for; what is left is a pong the library may be
  // writing to a platform ping at that very moment, an eight-byte frame beside another small one.
  util::Status CloseSending(std::uint16_t code) {
    const std::lock_guard lock(writeMutex);
    if (closed || closeSent) {
      return util::Error("use of closed network connection");
    }
    closeSent = true;
    closing = true; // no new pings
    std::array<unsigned char, 4> mask{};
    std::random_device random;
    for (unsigned char& byte : mask) {
      byte = static_cast<unsigned char>(random());
    }
    auto frame = std::make_shared<std::array<unsigned char, 8>>(std::array<unsigned char, 8>{
        0x88, 0x82, mask[0], mask[1], mask[2], mask[3], static_cast<unsigned char>((code >> 8U) ^ mask[0]),
        static_cast<unsigned char>((code & 0xFFU) ^ mask[1])});
    auto promise = std::make_shared<std::promise<error_code>>();
    std::future<error_code> future = promise->get_future();
    net::post(context, [this, frame, promise] {
      auto write = [this, frame, promise] {
        Visit([&](auto& ws) {
          net::async_write(ws.next_layer(), net::buffer(*frame),
                           [frame, promise](error_code ec, std::size_t) { promise->set_value(ec); });
        });
        sendingClosed = true;
        BoundClosing(kCloseUnanswered);
      };
      if (pingsInFlight > 0) {
        afterPings = write;
      } else {
        write();
      }
    });
    if (const error_code ec = future.get(); ec) {
      return util::Error(describe(ec));
    }
    return {};
  }

  void Close() {
    {
      const std::lock_guard lock(inboxMutex);
      closedHere = true;
    }
    if (closed.exchange(true) || !socket) {
      return;
    }
    Do([](auto& ws) {
      auto& tcp = beast::get_lowest_layer(ws);
      error_code ignored;
      tcp.socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      tcp.close();
    });
  }
};

WebsocketConnection::WebsocketConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebsocketConnection::~WebsocketConnection() = default;

util::Result<std::string> WebsocketConnection::ReadMessage() { return impl_->ReadMessage(); }

util::Status WebsocketConnection::ReadMessages(std::vector<std::string_view>& messages) {
  return impl_->ReadMessages(messages);
}

util::Result<std::string> WebsocketConnection::ReadSome(std::size_t limit) { return impl_->ReadSome(limit); }

util::Result<std::string_view> WebsocketConnection::ReadAvailable() { return impl_->ReadAvailable(); }

std::optional<std::string> WebsocketConnection::Lost() const { return impl_->Lost(); }

std::optional<CloseFrame> WebsocketConnection::PeerClose() const {
  const std::lock_guard lock(impl_->stateMutex);
  return impl_->peerClose;
}

util::Status WebsocketConnection::WriteBinary(std::string_view payload) {
  return impl_->WriteBinary(payload);
}

util::Status WebsocketConnection::WriteClose(std::uint16_t code, std::string_view reason) {
  return impl_->WriteClose(code, reason);
}

util::Status WebsocketConnection::CloseSending(std::uint16_t code) { return impl_->CloseSending(code); }

void WebsocketConnection::Close() { impl_->Close(); }

namespace {

// The platform's answer to an upgrade it refused.
struct Refusal {
  int status = 0;
  std::string body;
};

// What a trace tells of a handshake, filled in as it goes.
struct HandshakeBytes {
  std::size_t sent = 0;
  std::size_t received = 0;
};

template <class Message> std::size_t headBytes(const Message& message) {
  std::ostringstream head;
  head << message.base();
  return head.str().size();
}

util::Result<std::unique_ptr<WebsocketConnection>>
establish(const std::string& urlText, const Headers& headers, const StreamOptions& options,
          std::optional<Refusal>& refusal, HandshakeBytes& bytes) {
  auto url = ParseUrl(urlText);
  if (!url) {
    return url.Err();
  }
  const std::string where = "websocket " + url->Redacted();
  auto proxy = ProxyFor(*url, options.proxies);
  if (!proxy) {
    return proxy.Err();
  }
  try {
    auto impl = std::make_unique<WebsocketConnection::Impl>();
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeLimit;
    auto connection =
        Connect(impl->context, *url, *proxy, ConnectOptions{options.tls, std::nullopt, deadline});
    if (!connection) {
      return util::Error(where + ": " + connection.Err().Message(), connection.Err());
    }
    impl->tls = connection->TlsContext();
    keepAlive(connection->Tcp().socket());
    impl->pingInterval = options.pingInterval;
    if (connection->IsTls()) {
      impl->socket.emplace(std::in_place_index<1>, std::move(std::get<1>(connection->GetStream())));
    } else {
      impl->socket.emplace(std::in_place_index<0>, std::move(std::get<0>(connection->GetStream())));
    }

    websocket::response_type response;
    response.result(0); // tells a refusal from a failure before any answer
    OperationResult result;
    impl->Visit([&](auto& ws) {
      beast::get_lowest_layer(ws).expires_never();
      // Bounded here by the deadline; afterwards reads wait for ever and the closing handshake is
      // bounded as set below.
      ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                    websocket::stream_base::none(), false});
      ws.read_message_max(0);
      // Called only while the handshake below runs, so `bytes` is still there.
      ws.set_option(websocket::stream_base::decorator([headers, &bytes](websocket::request_type& request) {
        request.set(beast::http::field::user_agent, "nubo");
        for (const auto& [name, value] : headers) {
          request.set(name, value);
        }
        bytes.sent = headBytes(request);
      }));
      result = RunOperation(
          impl->context, Deadline{deadline, "websocket handshake timed out"},
          [&](auto handler) {
            ws.async_handshake(response, url->HostHeader(), url->RequestTarget(), std::move(handler));
          },
          [&] { beast::get_lowest_layer(ws).close(); });
    });
    if (response.result_int() != 0) {
      bytes.received = headBytes(response) + response.body().size();
    }
    if (result.expired) {
      return util::Error(where + ": websocket handshake timed out");
    }
    if (result.error) {
      if (response.result_int() != 0) {
        refusal = Refusal{static_cast<int>(response.result_int()), response.body()};
        return util::Error(
            fmt::format("{}: websocket: bad handshake (response {})", where, response.result_int()));
      }
      return util::Error(where + ": " + describe(result.error));
    }
    // Reads still wait for ever, but a closing handshake does not: a platform that never answers our
    // close, or sends its own and then keeps the connection open, must not hold the session.
    impl->Visit([session = impl.get()](auto& ws) {
      ws.set_option(websocket::stream_base::timeout{kClosingLimit, websocket::stream_base::none(), false});
      ws.control_callback([session](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) {
          session->BoundClosing();
        } else if (kind == websocket::frame_type::pong) {
          session->unanswered = 0;
        }
      });
    });
    impl->Start();
    return std::make_unique<WebsocketConnection>(std::move(impl));
  } catch (const std::exception& e) {
    return util::Error(where + ": " + e.what());
  }
}

// Opens the session, told to `trace` when there is an observer.
util::Result<std::unique_ptr<WebsocketConnection>> open(const std::string& urlText, const Headers& headers,
                                                        const StreamOptions& options,
                                                        std::optional<Refusal>& refusal,
                                                        const TraceObserver& trace) {
  HandshakeBytes bytes;
  const auto started = std::chrono::steady_clock::now();
  auto opened = establish(urlText, headers, options, refusal, bytes);
  if (!trace) {
    return opened;
  }
  TraceRecord record;
  record.method = "GET";
  record.url = urlText;
  record.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (auto url = ParseUrl(urlText)) {
    record.url = url->Redacted();
    if (auto proxy = ProxyFor(*url, options.proxies); proxy && *proxy) {
      record.proxy = (*proxy)->Redacted();
    }
  }
  record.sent = bytes.sent;
  record.received = bytes.received;
  if (opened) {
    record.status = static_cast<int>(beast::http::status::switching_protocols);
  } else if (refusal) {
    record.status = refusal->status;
  } else {
    record.error = opened.Err().Message();
  }
  trace(record);
  return opened;
}

} // namespace

util::Result<std::string> FollowLogsUrl(const std::string& rootEndpoint, const std::string& project,
                                        const std::string& service, const std::string& replica,
                                        std::uint64_t limit) {
  auto root = websocketRoot(rootEndpoint);
  if (!root) {
    return root.Err();
  }
  // The root's text after its scheme, as the REST layer appends paths to it.
  std::string url = root->scheme + rootEndpoint.substr(rootEndpoint.find(':'));
  // Names are escaped so that they cannot change the path or add parameters.
  url += fmt::format("/projects/name/{}/follow-logs?limit={}", PathEscape(project), limit);
  if (!service.empty()) {
    url += "&service=" + QueryEscape(service);
  }
  if (!replica.empty()) {
    url += "&replica=" + QueryEscape(replica);
  }
  return url;
}

util::Result<std::string> ExecUrl(const std::string& rootEndpoint, const ExecQuery& query) {
  auto root = websocketRoot(rootEndpoint);
  if (!root) {
    return root.Err();
  }
  Url url = JoinPath(*root, "/deployments/exec");
  url.rawQuery = EncodeForm(query);
  return url.String();
}

util::Result<std::unique_ptr<WebsocketConnection>>
FollowLogs(const Server& server, const std::string& project, const std::string& service,
           const std::string& replica, std::uint64_t limit, const StreamOptions& options) {
  auto url = FollowLogsUrl(server.RootEndpoint(), project, service, replica, limit);
  if (!url) {
    return url.Err();
  }
  std::optional<Refusal> refusal;
  return open(*url, {{"Content-Type", "application/json"}, {"Authorization", "bearer " + server.AuthToken()}},
              options, refusal, server.Client().Trace());
}

util::Result<std::unique_ptr<WebsocketConnection>> Exec(const Server& server, const ExecQuery& query,
                                                        const StreamOptions& options) {
  auto url = ExecUrl(server.RootEndpoint(), query);
  if (!url) {
    return url.Err();
  }
  std::optional<Refusal> refusal;
  auto opened = open(*url, {{"Authorization", fmt::format("bearer {}", server.AuthToken())}}, options,
                     refusal, server.Client().Trace());
  if (!opened && refusal) {
    HttpResponse response;
    response.status = refusal->status;
    response.body = std::move(refusal->body);
    return ErrorFromEmptyResponse(response);
  }
  return opened;
}

} // namespace nubo::server
