// The websocket connection and the exec session under several threads.
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "cli/commands/deployments.h"
#include "server/streams.h"
#include "support/fake_terminal.h"
#include "support/mock_platform.h"

namespace nubo {
namespace {

using testing::MockPlatform;
using testing::MockResponse;
using testing::RecordedRequest;
using Json = nlohmann::json;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

const server::StreamOptions kDirect{server::ProxyEnvironment{}, {}};

std::string readOne(MockPlatform::WebsocketStream& ws) {
  boost::beast::flat_buffer buffer;
  ws.read(buffer);
  return boost::beast::buffers_to_string(buffer.data());
}

TEST(WebsocketConnection, ConcurrentWritersAndACloseThatEndsABlockedRead) {
  MockPlatform mock;
  std::promise<std::vector<std::string>> received;
  mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
    std::vector<std::string> messages;
    for (int i = 0; i < 400; ++i) {
      messages.push_back(readOne(ws));
    }
    received.set_value(messages);
    // Stays silent until the client goes away.
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
  });
  const server::Server s("tok", mock.ApiRoot());
  auto opened = server::Exec(s, {{"service", {"api"}}}, kDirect);
  ASSERT_TRUE(opened.Ok()) << opened.Err().Message();
  server::WebsocketConnection& connection = **opened;

  std::promise<std::string> readError;
  std::thread reader([&] {
    auto message = connection.ReadSome(1024);
    readError.set_value(message.Ok() ? "read: " + *message : message.Err().Message());
  });
  std::vector<std::thread> writers;
  for (char tag : {'a', 'b'}) {
    writers.emplace_back([&connection, tag] {
      for (std::size_t i = 0; i < 200; ++i) {
        EXPECT_TRUE(connection.WriteBinary(std::string(100 + i, tag)).Ok());
      }
    });
  }
  for (auto& w : writers) {
    w.join();
  }
  auto messages = received.get_future().get();
  // Each message arrived whole: writes never interleaved.
  for (const std::string& m : messages) {
    EXPECT_EQ(m, std::string(m.size(), m.front()));
  }
  std::thread closer([&] { connection.Close(); });
  connection.Close();
  closer.join();
  auto error = readError.get_future();
  ASSERT_EQ(error.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(error.get(), "use of closed network connection");
  reader.join();
  EXPECT_FALSE(connection.WriteBinary("late").Ok());
  EXPECT_FALSE(connection.WriteClose(1000, "").Ok());
  EXPECT_EQ(connection.PeerClose(), std::nullopt);
}

TEST(WebsocketConnection, PingsAreAnsweredAndLargeMessagesArriveInPieces) {
  MockPlatform mock;
  const std::string big(1 << 20, 'z');
  std::promise<bool> pong;
  mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
    bool ponged = false;
    ws.control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
      ponged = ponged || kind == websocket::frame_type::pong;
    });
    ws.ping("hi");
    ws.binary(true);
    ws.write(boost::asio::buffer(big));
    // The pong comes back while this side reads the client's close.
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
    pong.set_value(ponged);
  });
  const server::Server s("tok", mock.ApiRoot());
  auto opened = server::Exec(s, {}, kDirect);
  ASSERT_TRUE(opened.Ok()) << opened.Err().Message();
  std::string all;
  std::size_t pieces = 0;
  while (all.size() < big.size()) {
    auto piece = (*opened)->ReadSome(64 * 1024);
    ASSERT_TRUE(piece.Ok()) << piece.Err().Message();
    EXPECT_LE(piece->size(), 64U * 1024U);
    all += *piece;
    ++pieces;
  }
  EXPECT_EQ(all, big);
  EXPECT_GE(pieces, 16U);
  ASSERT_TRUE((*opened)->WriteClose(1000, "").Ok());
  auto answered = pong.get_future();
  ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(answered.get());
  EXPECT_FALSE((*opened)->ReadSome(10).Ok());
}

// Messages the platform sends faster than the reader takes them come out whole and in order, read as
// batches of messages (follow logs) or as the bytes that arrived (exec), whatever their sizes: the
// reading ahead stops at its limit and goes on once the reader catches up.
TEST(WebsocketConnection, BatchesKeepEveryMessageWholeAndInOrder) {
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < 3000; ++i) {
    std::string message(i % 7 == 0 ? 0 : i % 300, static_cast<char>('a' + i % 26));
    const std::string label = std::to_string(i);
    message.replace(0, std::min(label.size(), message.size()), label.substr(0, message.size()));
    sent.push_back(message);
  }
  sent.insert(sent.begin() + 1500, std::string(std::size_t{3} << 20U, 'L')); // beyond a chunk and the limit
  std::string all;
  for (const std::string& message : sent) {
    all += message;
  }
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole messages" : "available bytes");
    MockPlatform mock;
    mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
      ws.binary(true);
      for (const std::string& message : sent) {
        ws.write(boost::asio::buffer(message));
      }
      ws.close(websocket::close_code::normal);
    });
    auto opened = server::Exec(server::Server("tok", mock.ApiRoot()), server::ExecQuery{}, kDirect);
    ASSERT_TRUE(opened.Ok()) << opened.Err().Message();
    server::WebsocketConnection& connection = **opened;
    std::this_thread::sleep_for(100ms); // the platform runs ahead of the reader
    std::vector<std::string> messages;
    std::string bytes;
    std::vector<std::string_view> batch;
    std::optional<std::string> end;
    while (!end) {
      if (whole) {
        if (auto status = connection.ReadMessages(batch); !status) {
          end = status.Err().Message();
        }
        messages.insert(messages.end(), batch.begin(), batch.end());
      } else if (auto data = connection.ReadAvailable(); !data) {
        end = data.Err().Message();
      } else {
        bytes += *data;
      }
    }
    EXPECT_EQ(*end, "websocket: connection closed");
    if (whole) {
      ASSERT_EQ(messages.size(), sent.size());
      EXPECT_TRUE(messages == sent);
    } else {
      EXPECT_TRUE(bytes == all) << bytes.size() << " bytes of " << all.size();
    }
    ASSERT_TRUE(connection.PeerClose().has_value());
    EXPECT_EQ(connection.PeerClose()->code, server::kNormalCloseCode);
  }
}

// What arrived is handed out once nothing more is ready, not held back for the rest of a batch.
TEST(WebsocketConnection, AMessageBeforeSilenceIsHandedOutAtOnce) {
  MockPlatform mock;
  mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
    ws.write(boost::asio::buffer(std::string("first")));
    const std::string asked = readOne(ws); // silent until the client has seen the first
    ws.write(boost::asio::buffer(asked + " answered"));
    ws.close(websocket::close_code::normal);
  });
  auto opened = server::Exec(server::Server("tok", mock.ApiRoot()), server::ExecQuery{}, kDirect);
  ASSERT_TRUE(opened.Ok()) << opened.Err().Message();
  server::WebsocketConnection& connection = **opened;
  std::vector<std::string_view> batch;
  auto first = std::async(std::launch::async, [&] { return connection.ReadMessages(batch); });
  if (first.wait_for(10s) != std::future_status::ready) {
    connection.Close(); // ends the read, held back for more that does not come
    FAIL() << "the first message was not handed out";
  }
  ASSERT_TRUE(first.get().Ok());
  EXPECT_EQ(batch, std::vector<std::string_view>{"first"});
  ASSERT_TRUE(connection.WriteBinary("seen").Ok());
  ASSERT_TRUE(connection.ReadMessages(batch).Ok());
  EXPECT_EQ(batch, std::vector<std::string_view>{"seen answered"});
  EXPECT_FALSE(connection.ReadMessages(batch).Ok());
}

// Input that holds `data`, then stays open with nothing more to read until released.
class HeldInput : public std::streambuf {
public:
  explicit HeldInput(std::string data = "") : data_(std::move(data)) {
    setg(data_.data(), data_.data(), data_.data() + data_.size());
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }

protected:
  int_type underflow() override {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return released_; });
    return traits_type::eof();
  }

private:
  std::string data_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
};

// A platform that stays silent is pinged; one that never answers is given up after three pings,
// while one that answers keeps the connection for as long as it takes.
TEST(WebsocketConnection, UnansweredPingsEndTheConnectionAsLost) {
  struct Case {
    const char* name;
    bool answers;
  };
  for (const Case& c : {Case{"silent", false}, Case{"answering", true}}) {
    MockPlatform mock;
    std::promise<void> finished;
    mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
      if (c.answers) {
        // Reading answers pings; the client speaks only after many ping intervals.
        const std::string asked = readOne(ws);
        ws.write(boost::asio::buffer(asked + " answered"));
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        ws.read(buffer, ec);
      } else {
        // Takes the pings off the socket without a word back.
        char chunk[256];
        boost::system::error_code ec;
        while (!ec) {
          ws.next_layer().read_some(boost::asio::buffer(chunk), ec);
        }
      }
      finished.set_value();
    });
    server::StreamOptions options;
    options.pingInterval = 50ms;
    auto opened = server::Exec(server::Server("tok", mock.ApiRoot()), server::ExecQuery{}, options);
    ASSERT_TRUE(opened.Ok()) << opened.Err().Message();
    server::WebsocketConnection& connection = **opened;
    if (c.answers) {
      std::this_thread::sleep_for(600ms);
      ASSERT_TRUE(connection.WriteBinary("late").Ok()) << c.name;
    }
    auto message = connection.ReadMessage();
    if (c.answers) {
      ASSERT_TRUE(message.Ok()) << c.name << ": " << message.Err().Message();
      EXPECT_EQ(*message, "late answered") << c.name;
      EXPECT_EQ(connection.Lost(), std::nullopt) << c.name;
      (void)connection.WriteClose(server::kNormalCloseCode, "");
    } else {
      ASSERT_FALSE(message.Ok()) << c.name;
      EXPECT_EQ(message.Err().Message(), "no answer to 3 pings in a row") << c.name;
      EXPECT_EQ(connection.Lost(), "no answer to 3 pings in a row") << c.name;
      EXPECT_EQ(connection.PeerClose(), std::nullopt) << c.name;
    }
    connection.Close();
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready) << c.name;
  }
}

// The end of our input: output the platform still sends after our close frame arrives, up to its
// own close, which may carry the exit status.
TEST(WebsocketConnection, OutputAfterOurCloseArrivesUntilThePlatformCloses) {
  struct Case {
    const char* name;
    std::optional<websocket::close_reason> platformClose; // none: it answers ours
    std::uint16_t wantCode;
    std::string wantReason;
  };
  const std::string output(std::size_t{1} << 20U, 'o');
  for (const Case& c : {Case{"answers our close", std::nullopt, 1000, ""},
                        Case{"sends the exit status",
                             websocket::close_reason(websocket::close_code{3001}, "7"), 3001, "7"}}) {
    MockPlatform mock;
    std::promise<void> finished;
    mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
      const std::string input = readOne(ws);
      // The client's close is on its way by now; the output of its input still goes out.
      std::this_thread::sleep_for(100ms);
      ws.binary(true);
      ws.write(boost::asio::buffer(output));
      boost::system::error_code ec;
      if (c.platformClose) {
        ws.close(*c.platformClose, ec);
      } else {
        boost::beast::flat_buffer buffer;
        ws.read(buffer, ec);
      }
      finished.set_value();
    });
    auto opened = server::Exec(server::Server("tok", mock.ApiRoot()), server::ExecQuery{}, kDirect);
    ASSERT_TRUE(opened.Ok()) << opened.Err().Message();
    server::WebsocketConnection& connection = **opened;
    ASSERT_TRUE(connection.WriteBinary("input").Ok()) << c.name;
    ASSERT_TRUE(connection.CloseSending(server::kNormalCloseCode).Ok()) << c.name;
    EXPECT_FALSE(connection.WriteBinary("after the end").Ok()) << c.name;
    std::string all;
    for (;;) {
      auto piece = connection.ReadSome(64 * 1024);
      if (!piece) {
        break;
      }
      all += *piece;
    }
    EXPECT_EQ(all.size(), output.size()) << c.name;
    const auto close = connection.PeerClose();
    ASSERT_TRUE(close.has_value()) << c.name;
    EXPECT_EQ(close->code, c.wantCode) << c.name;
    EXPECT_EQ(close->reason, c.wantReason) << c.name;
    EXPECT_EQ(connection.Lost(), std::nullopt) << c.name;
    connection.Close();
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready) << c.name;
  }
}

struct ExecFixture {
  MockPlatform mock;
  cli::commands::Deployments deployments{config::AppConfig{}, server::Server("tok", mock.ApiRoot())};
};

TEST(ExecSession, InteractiveInputOutputAndTerminalRestored) {
  ExecFixture f;
  HeldInput held(std::string(20000, 'q'));
  std::mutex mutex;
  std::string received;
  f.mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
    std::string got;
    while (got.size() < 20000) {
      const std::string message = readOne(ws);
      EXPECT_LE(message.size(), 8192U);
      got += message;
    }
    {
      std::lock_guard lock(mutex);
      received = got;
    }
    ws.binary(true);
    ws.write(boost::asio::buffer(std::string("done\n")));
    websocket::close_reason frame(std::uint16_t{3001});
    frame.reason = "7";
    ws.close(frame);
    held.Release();
  });
  std::istream input(&held);
  testing::FakeTerminal terminal;
  terminal.hasSessionTerminal = true;
  terminal.size = cli::WindowSize{24, 80};
  std::ostringstream out, err;
  cli::IoContext io{input, out, err, terminal};
  cli::commands::ExecOptions options{{"api", "cat"}, "shop", true, "", false, true, true};
  const cli::Outcome outcome = f.deployments.Exec(options, io);
  ASSERT_TRUE(outcome.EndsAtOnce()) << err.str();
  EXPECT_EQ(outcome.Status(), 7);
  EXPECT_EQ(out.str(), "done\n");
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, std::string(20000, 'q'));
  EXPECT_FALSE(terminal.sessionRaw);
  EXPECT_EQ(terminal.sessionsOpen, 0);
}

// Output that raises a termination signal once the first output has been written and flushed, so
// the signal comes after the remote command's first words have been shown.
class SignallingOutput : public std::stringbuf {
protected:
  int sync() override {
    if (!raised_ && !str().empty()) {
      raised_ = true;
      std::raise(SIGTERM);
    }
    return 0;
  }

private:
  bool raised_ = false;
};

TEST(ExecSession, ATerminationSignalClosesNormallyAndExitsAsInterrupted) {
  ExecFixture f;
  HeldInput held;
  std::promise<std::uint16_t> closeCode;
  f.mock.OnWebsocket("/v1/deployments/exec", [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
    // With a raw terminal the client catches termination signals before it connects.
    ws.write(boost::asio::buffer(std::string("started\n")));
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec); // the client's close, which Beast answers
    closeCode.set_value(ws.reason().code);
    held.Release();
  });
  std::istream input(&held);
  testing::FakeTerminal terminal;
  terminal.hasSessionTerminal = true;
  terminal.size = cli::WindowSize{24, 80};
  SignallingOutput shown;
  std::ostream out(&shown);
  std::ostringstream err;
  cli::IoContext io{input, out, err, terminal};
  cli::commands::ExecOptions options{{"api", "sleep", "100"}, "shop", true, "", false, true, true};
  const cli::Outcome outcome = f.deployments.Exec(options, io);
  ASSERT_TRUE(outcome.EndsAtOnce()) << err.str();
  // The platform answered with a plain close: no status of its own, so the shell's for SIGTERM.
  EXPECT_EQ(outcome.Status(), 128 + SIGTERM);
  EXPECT_EQ(shown.str(), "started\n");
  auto code = closeCode.get_future();
  ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(code.get(), 1000);
  EXPECT_FALSE(terminal.sessionRaw);
  EXPECT_EQ(terminal.sessionsOpen, 0);
}

} // namespace
} // namespace nubo
