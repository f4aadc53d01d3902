#include "http/http_server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>

#include "util/file.h"
#include "util/log.h"
#include "util/text.h"

namespace nubo::platform {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A reply's file is read and sent this much at a time.
constexpr std::size_t kFilePiece = std::size_t{64} << 10U;
// What a client turned away for a cap is told to wait, in seconds.
constexpr std::string_view kRetryAfter = "5";
// Connections being turned away at once; past this they are closed unanswered.
constexpr std::size_t kMaxRefusals = 64;
// How long a turned-away connection is read and discarded after its answer, so that closing it does
// not reset the answer away.
constexpr std::chrono::seconds kRefusalLinger{2};
// Descriptors left for the rest of the process (storage, release files, refusals).
constexpr rlim_t kReservedDescriptors = 256;
// Messages a websocket peer may have sent ahead of its handler, in bytes, before reading pauses.
constexpr std::size_t kStreamReadAhead = std::size_t{1} << 20U;
constexpr std::chrono::milliseconds kAcceptRetry{100};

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

IncomingRequest incomingOf(http::request<http::string_body>& request) {
  IncomingRequest incoming{std::string(request.method_string()),
                           originForm(std::string_view(request.target().data(), request.target().size())),
                           std::string(request[http::field::authorization]),
                           std::move(request.body()),
                           {}};
  for (const auto& field : request) {
    incoming.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return incoming;
}

// The bytes of a FileSpan, read in pieces as the serializer asks for them. The member names are
// those of Beast's body concept.
struct FileSpanBody {
  using value_type = std::shared_ptr<const FileSpan>;

  // NOLINTNEXTLINE(readability-identifier-naming)
  static std::uint64_t size(const value_type& body) { return body ? body->Length() : 0; }

  // NOLINTNEXTLINE(readability-identifier-naming)
  class writer {
  public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>& /*header*/, const value_type& body) : body_(body) {}

    // NOLINTNEXTLINE(readability-identifier-naming)
    void init(beast::error_code& ec) {
      ec = {};
      if (body_) {
        offset_ = body_->Offset();
        remaining_ = body_->Length();
        piece_ = std::make_unique_for_overwrite<char[]>(
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kFilePiece)));
      }
    }

    // NOLINTNEXTLINE(readability-identifier-naming)
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remaining_ == 0) {
        return boost::none;
      }
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kFilePiece));
      ssize_t n = -1;
      do {
        n = ::pread(body_->Fd(), piece_.get(), want, static_cast<off_t>(offset_));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        // Content-Length is already out: the connection ends short rather than with other bytes.
        ec = n == 0 ? beast::error_code(http::error::unexpected_body)
                    : beast::error_code(errno, beast::system_category());
        return boost::none;
      }
      const auto got = static_cast<std::size_t>(n);
      offset_ += got;
      remaining_ -= got;
      return {{asio::const_buffer(piece_.get(), got), remaining_ > 0}};
    }

  private:
    const value_type& body_;
    std::uint64_t offset_ = 0;
    std::uint64_t remaining_ = 0;
    std::unique_ptr<char[]> piece_;
  };
};

// Statuses whose answers carry no body.
bool bodiless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

template <typename Body>
void fillResponse(http::response<Body>& response, const Reply& reply, unsigned version, bool keepAlive) {
  response.result(static_cast<unsigned>(reply.status));
  response.version(version);
  response.set(http::field::server, "nubo-platform");
  if (!bodiless(reply.status)) {
    response.set(http::field::content_type, reply.contentType);
  }
  for (const auto& field : reply.headers) {
    response.set(field.first, field.second);
  }
  response.keep_alive(keepAlive);
}

std::shared_ptr<http::response<http::string_body>> stringResponse(const Reply& reply, unsigned version,
                                                                  bool keepAlive) {
  auto response = std::make_shared<http::response<http::string_body>>();
  fillResponse(*response, reply, version, keepAlive);
  if (!bodiless(reply.status)) {
    response->body() = reply.body;
    response->prepare_payload();
  }
  return response;
}

Reply busyReply(std::string message) {
  Reply reply = MessageReply(503, std::move(message));
  reply.headers.emplace_back("Retry-After", kRetryAfter);
  return reply;
}

std::chrono::milliseconds transferTime(std::uint64_t bytes, std::size_t bytesPerMinute) {
  const std::uint64_t rate = std::max<std::size_t>(bytesPerMinute, 1);
  return std::chrono::milliseconds(bytes / rate * 60000 + bytes % rate * 60000 / rate);
}

// One connection as the server's stop sees it.
class Session {
public:
  virtual ~Session() = default;
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The server is stopping: a connection between requests closes, a busy one finishes. Any thread.
  virtual void Stop() = 0;
};

class ServerState;

// An admitted connection's place in the server's counts, given back when its last session ends.
class Slot {
public:
  Slot(ServerState& state, asio::ip::address peer, std::list<std::weak_ptr<Session>>::iterator entry)
      : state_(state), peer_(std::move(peer)), entry_(entry) {}
  ~Slot();
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // The session that now serves the connection (the HTTP one, then its websocket).
  void Attach(std::weak_ptr<Session> session);

private:
  ServerState& state_;
  asio::ip::address peer_;
  std::list<std::weak_ptr<Session>>::iterator entry_;
};

// What the sessions share with the server: options, handlers, counts and the threads of the streams.
class ServerState {
public:
  ServerState(const Router& routes, const ServerOptions& limits, asio::io_context& context)
      : router(routes), options(limits), io(context),
        handlers(limits.handlerThreads != 0
                     ? limits.handlerThreads
                     : std::max(4U, 2 * std::max(1U, std::thread::hardware_concurrency()))) {}

  const Router& router;
  const ServerOptions& options;
  asio::io_context& io;
  // Handlers may wait on storage: they run here, never on the I/O threads. Each connection has one
  // request in hand at most, so the queue is bounded by the connection caps.
  asio::thread_pool handlers;
  std::atomic<bool> stopping{false};
  std::size_t connectionLimit = 0; // the overall cap once the open-file limit is counted

  enum class Admission { kAdmitted, kRefused, kDropped };

  Admission Admit(const asio::ip::address& peer, std::unique_ptr<Slot>& slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping) {
      return Admission::kDropped;
    }
    const auto known = perAddress_.find(peer);
    if (open_ >= connectionLimit ||
        (known != perAddress_.end() && known->second >= options.maxConnectionsPerAddress)) {
      if (refusals_ >= kMaxRefusals) {
        return Admission::kDropped;
      }
      ++refusals_;
      return Admission::kRefused;
    }
    ++open_;
    ++perAddress_[peer];
    sessions_.emplace_back();
    slot = std::make_unique<Slot>(*this, peer, std::prev(sessions_.end()));
    return Admission::kAdmitted;
  }

  void EndRefusal() {
    std::lock_guard<std::mutex> lock(mutex_);
    --refusals_;
  }

  void Release(const asio::ip::address& peer, std::list<std::weak_ptr<Session>>::iterator entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(entry);
    --open_;
    if (auto it = perAddress_.find(peer); it != perAddress_.end() && --it->second == 0) {
      perAddress_.erase(it);
    }
  }

  void Attach(std::list<std::weak_ptr<Session>>::iterator entry, std::weak_ptr<Session> session) {
    std::lock_guard<std::mutex> lock(mutex_);
    *entry = std::move(session);
  }

  // Called once `stopping` is set: a session attached after this sees the flag itself.
  void StopAll() {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& entry : sessions_) {
        if (auto session = entry.lock()) {
          live.push_back(std::move(session));
        }
      }
    }
    for (const auto& session : live) {
      session->Stop();
    }
  }

  bool TakeStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (streams_ >= options.maxStreams) {
      return false;
    }
    ++streams_;
    return true;
  }

  // Runs a websocket session's handler on a thread of its own; the I/O threads keep running until it
  // has ended. Threads that have finished are joined here, the rest by JoinStreams.
  template <typename Body> void SpawnStream(Body body) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = streamThreads_.begin(); it != streamThreads_.end();) {
      if ((*it)->finished) {
        (*it)->thread.join();
        it = streamThreads_.erase(it);
      } else {
        ++it;
      }
    }
    auto thread = std::make_shared<StreamThread>();
    thread->thread = std::thread(
        [this, raw = thread.get(), work = asio::make_work_guard(io), body = std::move(body)]() mutable {
          body();
          {
            std::lock_guard<std::mutex> ended(mutex_);
            --streams_;
          }
          raw->finished = true;
          work.reset();
        });
    streamThreads_.push_back(std::move(thread));
  }

  void JoinStreams() {
    std::list<std::shared_ptr<StreamThread>> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(streamThreads_);
    }
    for (auto& thread : threads) {
      thread->thread.join();
    }
  }

  Reply Dispatch(const IncomingRequest& incoming) const {
    try {
      return router.Dispatch(incoming);
    } catch (const std::exception& e) {
      return InternalError(util::Error(std::string("handler: ") + e.what()));
    }
  }

  Router::Upgrade DispatchWebsocket(const IncomingRequest& incoming) const {
    try {
      return router.DispatchWebsocket(incoming);
    } catch (const std::exception& e) {
      Router::Upgrade refused;
      refused.refusal = InternalError(util::Error(std::string("handler: ") + e.what()));
      return refused;
    }
  }

private:
  struct StreamThread {
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  std::mutex mutex_;
  std::size_t open_ = 0;
  std::size_t refusals_ = 0;
  std::size_t streams_ = 0;
  std::map<asio::ip::address, std::size_t> perAddress_;
  std::list<std::weak_ptr<Session>> sessions_;
  std::list<std::shared_ptr<StreamThread>> streamThreads_;
};

Slot::~Slot() { state_.Release(peer_, entry_); }
void Slot::Attach(std::weak_ptr<Session> session) { state_.Attach(entry_, std::move(session)); }

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

template <typename Stream> constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

template <typename Stream> void closeGracefully(Stream& stream) {
  beast::error_code ignored;
  auto& lowest = beast::get_lowest_layer(stream);
  lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
  lowest.close();
}

// A websocket connection, its handler on a thread of its own. Its I/O runs on the connection's strand;
// the handler's calls wait for their operation. The stream pings a peer it has not heard from and
// drops one that stays silent.
//
// Frames are read when the handler asks for a message or waits, and a read once started stays pending
// until a frame arrives (answering pings meanwhile), while the handler writes too. A message that
// comes while the handler reads ends the reading until it asks again: a peer's close frame, which ends
// the connection once read, is so never taken in while the handler still answers what came before.
template <typename Stream>
class WebsocketSession final : public Session,
                               public WebsocketChannel,
                               public std::enable_shared_from_this<WebsocketSession<Stream>> {
public:
  WebsocketSession(ServerState& state, std::unique_ptr<Slot> slot, Stream stream,
                   http::request<http::string_body> request, IncomingRequest incoming)
      : state_(state), slot_(std::move(slot)), ws_(std::move(stream)), request_(std::move(request)),
        incoming_(std::move(incoming)) {}

  void Start() {
    slot_->Attach(this->weak_from_this());
    if (state_.stopping) {
      Stop();
    }
    state_.SpawnStream([self = this->shared_from_this()]() mutable {
      self->serve();
      self.reset();
    });
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  util::Result<std::string> Read() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (queue_.empty() && !ended_) {
      demand_ = Demand::kRead;
      startReading();
      changed_.wait(lock, [this] { return !queue_.empty() || ended_ || stopped_; });
      demand_ = Demand::kNone;
    }
    if (!queue_.empty()) {
      std::string message = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= message.size();
      return message;
    }
    return util::Error(ended_ ? endReason_ : "server stopping");
  }

  util::Status WriteText(std::string_view message) override { return write(message, true); }
  util::Status WriteBinary(std::string_view message) override { return write(message, false); }

  util::Status Close(std::uint16_t code, std::string_view reason) override {
    const websocket::close_reason why(static_cast<websocket::close_code>(code),
                                      beast::string_view(reason.data(), reason.size()));
    return status(await([this, &why](auto done) { ws_.async_close(why, std::move(done)); }));
  }

  bool Wait(std::chrono::milliseconds duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    demand_ = Demand::kWait;
    startReading();
    changed_.wait_for(lock, duration, [this] { return (ended_ && queue_.empty()) || stopped_; });
    demand_ = Demand::kNone;
    return !(ended_ && queue_.empty());
  }

  bool Stopping() const override { return state_.stopping.load(); }

private:
  // The handler's thread.
  void serve() {
    Router::Upgrade upgrade = state_.DispatchWebsocket(incoming_);
    if (upgrade.refusal) {
      auto response = stringResponse(*upgrade.refusal, request_.version(), false);
      (void)await([this, &response](auto done) {
        beast::get_lowest_layer(ws_).expires_after(state_.options.sendTimeout);
        http::async_write(ws_.next_layer(), *response, std::move(done));
      });
    } else if (!await([this](auto done) {
                 ws_.set_option(websocket::stream_base::timeout{state_.options.handshakeTimeout,
                                                                state_.options.streamIdleTimeout, true});
                 ws_.read_message_max(kStreamReadAhead);
                 ws_.async_accept(request_, std::move(done));
               })) {
      try {
        upgrade.handler(*this, upgrade.call);
      } catch (const std::exception& e) {
        util::LogRecord(std::cerr, "error", std::string("websocket handler: ") + e.what());
      }
    }
    (void)await([this](auto done) {
      closed_ = true;
      closeGracefully(ws_.next_layer());
      done(beast::error_code());
    });
  }

  // Under the mutex, from the handler's thread.
  void startReading() {
    if (!ended_ && queued_ < kStreamReadAhead) {
      asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->readNext(); });
    }
  }

  // On the strand: one read at a time.
  void readNext() {
    if (reading_ || closed_) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_ || demand_ == Demand::kNone || (demand_ == Demand::kRead && !queue_.empty()) ||
          queued_ >= kStreamReadAhead) {
        return;
      }
    }
    reading_ = true;
    ws_.async_read(
        frame_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    reading_ = false;
    bool more = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ec) {
        ended_ = true;
        endReason_ = ec == websocket::error::closed ? "connection closed" : ec.message();
      } else {
        queue_.push_back(beast::buffers_to_string(frame_.data()));
        queued_ += queue_.back().size();
        more = demand_ == Demand::kWait;
      }
    }
    frame_.clear();
    changed_.notify_all();
    if (more) {
      readNext();
    }
  }

  // Starts an operation on the strand and waits for its completion handler (the handler's thread).
  template <typename Initiate> beast::error_code await(Initiate initiate) {
    struct Completion {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<beast::error_code> result;
    };
    auto completion = std::make_shared<Completion>();
    asio::post(ws_.get_executor(), [&initiate, completion] {
      initiate([completion](beast::error_code ec, auto&&...) {
        std::lock_guard<std::mutex> lock(completion->mutex);
        completion->result = ec;
        completion->done.notify_all();
      });
    });
    std::unique_lock<std::mutex> lock(completion->mutex);
    completion->done.wait(lock, [&completion] { return completion->result.has_value(); });
    return *completion->result;
  }

  util::Status write(std::string_view message, bool text) {
    return status(await([this, message, text](auto done) {
      ws_.text(text);
      ws_.async_write(asio::buffer(message.data(), message.size()), std::move(done));
    }));
  }

  static util::Status status(const beast::error_code& ec) {
    if (ec) {
      return util::Error(ec.message());
    }
    return {};
  }

  ServerState& state_;
  std::unique_ptr<Slot> slot_;
  websocket::stream<Stream> ws_;
  http::request<http::string_body> request_;
  IncomingRequest incoming_;

  // The strand's.
  beast::flat_buffer frame_;
  bool reading_ = false;
  bool closed_ = false;

  // Shared by the strand and the handler's thread.
  enum class Demand { kNone, kRead, kWait }; // what the handler is in
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_; // messages read ahead
  std::size_t queued_ = 0;
  bool ended_ = false; // no more messages: the peer closed, or the connection failed
  std::string endReason_;
  bool stopped_ = false;
  Demand demand_ = Demand::kNone;
};

// A reply being written, with the serializer that holds its place.
template <typename Body> struct Outgoing {
  http::response<Body> response;
  std::optional<http::response_serializer<Body>> serializer;
};

// One HTTP connection: handshake, then requests one at a time, each within its time limits; handled
// on the handler pool while the connection waits without a thread.
template <typename Stream>
class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
public:
  HttpSession(ServerState& state, std::unique_ptr<Slot> slot, Stream stream)
      : state_(state), slot_(std::move(slot)), stream_(std::move(stream)), executor_(stream_.get_executor()) {
  }

  void Start() {
    slot_->Attach(this->weak_from_this());
    asio::post(executor_, [self = this->shared_from_this()] { self->begin(); });
  }

  // The stream may have gone to a websocket session by then: the strand is kept apart.
  void Stop() override {
    asio::post(executor_, [self = this->shared_from_this()] { self->onStop(); });
  }

private:
  enum class Phase { kHandshake, kReading, kHandling, kWriting, kHandedOver, kClosed };

  const ServerOptions& options() const { return state_.options; }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    if (state_.stopping) {
      close();
      return;
    }
    if constexpr (kTls<Stream>) {
      lowest().expires_after(options().handshakeTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (ec) {
                                  self->close();
                                } else {
                                  self->readRequest();
                                }
                              });
    } else {
      readRequest();
    }
  }

  void onStop() {
    if (phase_ == Phase::kHandshake || phase_ == Phase::kReading) {
      close();
    }
  }

  void close() {
    phase_ = Phase::kClosed;
    lowest().close();
  }

  // Between requests the connection may stay quiet for the idle limit; the header limit starts with
  // the first byte of the next request (at once for the first request of the connection).
  void readRequest() {
    phase_ = Phase::kReading;
    parser_.emplace();
    parser_->body_limit(options().bodyLimit);
    if (served_ == 0 || buffer_.size() > 0) {
      readHeader();
      return;
    }
    buffer_.shrink_to_fit();
    lowest().expires_after(options().idleTimeout);
    stream_.async_read_some(buffer_.prepare(1024),
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->buffer_.commit(n);
                              if (ec || self->phase_ != Phase::kReading) {
                                self->close();
                              } else {
                                self->readHeader();
                              }
                            });
  }

  void readHeader() {
    lowest().expires_after(options().headerTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (phase_ != Phase::kReading) {
      return;
    }
    if (ec == http::error::body_limit) {
      tooLarge();
      return;
    }
    if (ec) {
      close(); // the peer closed, sent garbage, or took too long
      return;
    }
    if (parser_->is_done()) {
      onRequest();
      return;
    }
    const std::uint64_t size = parser_->content_length().value_or(options().bodyLimit);
    lowest().expires_after(options().bodyTimeout + transferTime(size, options().bodyBytesPerMinute));
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code read, std::size_t) {
                       if (self->phase_ != Phase::kReading) {
                         return;
                       }
                       if (read == http::error::body_limit) {
                         self->tooLarge();
                       } else if (read) {
                         self->close();
                       } else {
                         self->onRequest();
                       }
                     });
  }

  void tooLarge() {
    keepAlive_ = false;
    version_ = 11;
    send(MessageReply(413, "request body too large"));
  }

  void onRequest() {
    phase_ = Phase::kHandling;
    http::request<http::string_body> request = parser_->release();
    parser_.reset();
    version_ = request.version();
    keepAlive_ = request.keep_alive();
    ++served_;
    IncomingRequest incoming = incomingOf(request);
    beast::error_code ec;
    incoming.peer = lowest().socket().remote_endpoint(ec).address().to_string();
    if (websocket::is_upgrade(request)) {
      upgrade(std::move(request), std::move(incoming));
      return;
    }
    asio::post(state_.handlers, [self = this->shared_from_this(), work = asio::make_work_guard(state_.io),
                                 incoming = std::move(incoming)]() mutable {
      Reply reply = self->state_.Dispatch(incoming);
      const asio::any_io_executor executor = self->executor_;
      asio::post(executor, [session = std::move(self), reply = std::move(reply)]() mutable {
        session->send(std::move(reply));
      });
      work.reset();
    });
  }

  void upgrade(http::request<http::string_body> request, IncomingRequest incoming) {
    if (!state_.TakeStream()) {
      keepAlive_ = false;
      send(busyReply("too many streaming sessions, retry later"));
      return;
    }
    phase_ = Phase::kHandedOver;
    lowest().expires_never();
    std::make_shared<WebsocketSession<Stream>>(state_, std::move(slot_), std::move(stream_),
                                               std::move(request), std::move(incoming))
        ->Start();
  }

  void send(Reply reply) {
    if (phase_ == Phase::kClosed) {
      return;
    }
    phase_ = Phase::kWriting;
    const bool keepAlive = keepAlive_ && !state_.stopping;
    if (reply.file && !bodiless(reply.status)) {
      auto out = std::make_shared<Outgoing<FileSpanBody>>();
      fillResponse(out->response, reply, version_, keepAlive);
      out->response.body() = std::move(reply.file);
      out->response.prepare_payload();
      out->serializer.emplace(out->response);
      writeSome(std::move(out));
    } else {
      auto out = std::make_shared<Outgoing<http::string_body>>();
      out->response = std::move(*stringResponse(reply, version_, keepAlive));
      out->serializer.emplace(out->response);
      writeSome(std::move(out));
    }
  }

  // A piece at a time, each within the send limit, so a large file may take as long as it needs
  // while a reader that stopped reading is let go.
  template <typename Body> void writeSome(std::shared_ptr<Outgoing<Body>> out) {
    lowest().expires_after(options().sendTimeout);
    http::async_write_some(stream_, *out->serializer,
                           [self = this->shared_from_this(), out](beast::error_code ec, std::size_t) mutable {
                             if (ec) {
                               self->close();
                             } else if (!out->serializer->is_done()) {
                               self->writeSome(std::move(out));
                             } else if (out->response.keep_alive() && !self->state_.stopping) {
                               self->readRequest();
                             } else {
                               self->phase_ = Phase::kClosed;
                               closeGracefully(self->stream_);
                             }
                           });
  }

  ServerState& state_;
  std::unique_ptr<Slot> slot_;
  Stream stream_;
  asio::any_io_executor executor_; // the connection's strand
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Phase phase_ = Phase::kHandshake;
  std::size_t served_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = false;
};

// A connection beyond a cap: answered 503 with Retry-After, then closed.
template <typename Stream>
class RefusalSession final : public std::enable_shared_from_this<RefusalSession<Stream>> {
public:
  RefusalSession(ServerState& state, Stream stream) : state_(state), stream_(std::move(stream)) {}
  ~RefusalSession() { state_.EndRefusal(); }
  RefusalSession(const RefusalSession&) = delete;
  RefusalSession& operator=(const RefusalSession&) = delete;

  void Start() {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls<Stream>) {
        beast::get_lowest_layer(self->stream_).expires_after(self->state_.options.handshakeTimeout);
        self->stream_.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
          if (!ec) {
            self->answer();
          }
        });
      } else {
        self->answer();
      }
    });
  }

private:
  void answer() {
    response_ = stringResponse(busyReply("too many connections, retry later"), 11, false);
    beast::get_lowest_layer(stream_).expires_after(state_.options.sendTimeout);
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          return;
                        }
                        auto& lowest = beast::get_lowest_layer(self->stream_);
                        beast::error_code ignored;
                        lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
                        lowest.expires_after(kRefusalLinger);
                        self->drain();
                      });
  }

  // Reads what the client sent until it closes or the linger ends.
  void drain() {
    beast::get_lowest_layer(stream_).async_read_some(
        asio::buffer(scratch_), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
          if (ec) {
            beast::get_lowest_layer(self->stream_).close();
          } else {
            self->drain();
          }
        });
  }

  ServerState& state_;
  Stream stream_;
  std::shared_ptr<http::response<http::string_body>> response_;
  std::array<char, 1024> scratch_{};
};

// The open-file limit bounds the connections: past it accepting fails and the client is not even
// answered, so the cap stays below it.
std::size_t connectionLimitOf(const ServerOptions& options) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return options.maxConnections;
  }
  const rlim_t usable =
      limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : limit.rlim_cur / 2;
  return std::min<std::size_t>(options.maxConnections, static_cast<std::size_t>(usable));
}

} // namespace

class HttpServer::Impl {
public:
  Impl(const Router& router, ServerOptions options)
      : options_(std::move(options)), state_(router, options_, io_), strand_(asio::make_strand(io_)),
        acceptor_(strand_), signals_(strand_, SIGINT, SIGTERM), acceptRetry_(strand_) {
    state_.connectionLimit = connectionLimitOf(options_);
  }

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
    if (!ec) {
      port_ = acceptor_.local_endpoint(ec).port();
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

  unsigned short Port() const { return port_; }

  std::string ApiRoot() const {
    return fmt::format("{}://{}:{}/v1", tls_ ? "https" : "http", options_.address, Port());
  }

  void Run() {
    asio::post(strand_, [this] {
      if (state_.stopping) {
        return; // stopped before it ran
      }
      signals_.async_wait([this](const beast::error_code& ec, int) {
        if (!ec) {
          stop();
        }
      });
      accept();
    });
    const unsigned threads =
        options_.ioThreads != 0 ? options_.ioThreads : std::max(2U, std::thread::hardware_concurrency());
    std::vector<std::thread> extra;
    for (unsigned i = 1; i < threads; ++i) {
      extra.emplace_back([this] { runIo(); });
    }
    runIo();
    // The I/O threads return together once nothing is left to do: no listener, no connection, no
    // handler or stream still running.
    for (std::thread& thread : extra) {
      thread.join();
    }
    state_.JoinStreams();
    state_.handlers.join();
  }

  void Stop() {
    asio::post(strand_, [this] { stop(); });
  }

private:
  void runIo() {
    while (true) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        util::LogRecord(std::cerr, "error", std::string("connection: ") + e.what());
      }
    }
  }

  void accept() {
    acceptor_.async_accept(asio::make_strand(io_), [this](const beast::error_code& ec, tcp::socket socket) {
      if (state_.stopping) {
        return;
      }
      if (ec) {
        // Out of descriptors, most likely: wait a little rather than spin.
        util::LogRecord(std::cerr, "error", "accept: " + ec.message());
        acceptRetry_.expires_after(kAcceptRetry);
        acceptRetry_.async_wait([this](const beast::error_code& waited) {
          if (!waited && !state_.stopping) {
            accept();
          }
        });
        return;
      }
      admit(std::move(socket));
      accept();
    });
  }

  void admit(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) {
      return; // gone already
    }
    std::unique_ptr<Slot> slot;
    switch (state_.Admit(peer.address(), slot)) {
    case ServerState::Admission::kAdmitted:
      if (tls_) {
        std::make_shared<HttpSession<TlsStream>>(state_, std::move(slot),
                                                 TlsStream(beast::tcp_stream(std::move(socket)), *tls_))
            ->Start();
      } else {
        std::make_shared<HttpSession<PlainStream>>(state_, std::move(slot), PlainStream(std::move(socket)))
            ->Start();
      }
      return;
    case ServerState::Admission::kRefused:
      if (tls_) {
        std::make_shared<RefusalSession<TlsStream>>(state_,
                                                    TlsStream(beast::tcp_stream(std::move(socket)), *tls_))
            ->Start();
      } else {
        std::make_shared<RefusalSession<PlainStream>>(state_, PlainStream(std::move(socket)))->Start();
      }
      return;
    case ServerState::Admission::kDropped:
      socket.close(ec);
      return;
    }
  }

  // On the listener's strand.
  void stop() {
    if (state_.stopping.exchange(true)) {
      return;
    }
    beast::error_code ignored;
    acceptor_.close(ignored);
    signals_.cancel(ignored);
    acceptRetry_.cancel();
    state_.StopAll();
  }

  ServerOptions options_;
  // Before the I/O context, so that a connection still queued there when it goes finds it.
  ServerState state_;
  asio::io_context io_;
  asio::strand<asio::io_context::executor_type> strand_; // the listener's: accepting, signals, stop
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  asio::steady_timer acceptRetry_;
  std::optional<asio::ssl::context> tls_;
  unsigned short port_ = 0; // kept: the acceptor is closed once the server stops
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
void HttpServer::Stop() { impl_->Stop(); }

} // namespace nubo::platform
