// logs and exec, run as the real executable against the mock platform's HTTP and websocket endpoints.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "server/streams.h"
#include "support/mock_platform.h"
#include "support/proxy_server.h"
#include "support/pty_runner.h"
#include "support/scripted_server.h"
#include "support/spawn.h"
#include "support/test_pki.h"
#include "support/text_helpers.h"
#include "support/tls_server.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;
namespace websocket = boost::beast::websocket;
using namespace std::chrono_literals;

Json logEntry(const std::string& pod, const std::string& timestamp, const std::string& message) {
  return Json{{"pod", pod}, {"timestamp", timestamp}, {"message", message}};
}

void send(MockPlatform::WebsocketStream& ws, const std::string& payload, bool binary = false) {
  ws.binary(binary);
  ws.write(boost::asio::buffer(payload));
}

void closeWith(MockPlatform::WebsocketStream& ws, std::uint16_t code, const std::string& reason) {
  websocket::close_reason frame(code);
  frame.reason = reason;
  ws.close(frame);
}

// Reads the client's close frame straight off the socket and never answers it: a platform that does
// not close. Returns the close code, or 0 when the client dropped the connection first.
int ignoreClose(MockPlatform::WebsocketStream& ws) {
  std::string raw;
  char chunk[512];
  boost::system::error_code ec;
  for (;;) {
    const std::size_t got = ws.next_layer().read_some(boost::asio::buffer(chunk), ec);
    if (ec) {
      break;
    }
    raw.append(chunk, got);
  }
  // A masked client frame: opcode byte, length byte, 4 mask bytes, payload.
  if (raw.size() < 8 || static_cast<unsigned char>(raw[0]) != 0x88) {
    return 0;
  }
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(raw[6 + i]) ^ static_cast<unsigned char>(raw[2 + i]);
  };
  return byte(0) << 8 | byte(1);
}

// A logged-in platform whose project "shop" runs the service "api".
struct StreamingPlatform {
  MockPlatform mock;
  StreamingPlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"name", "shop"}}));
    });
    mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array({Json{{"name", "api"}}})));
    });
  }
  void Logs(Json entries) {
    mock.On("GET", "/v1/projects/name/shop/logs", [entries](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, entries));
    });
  }
};

struct LoggedIn {
  StreamingPlatform platform;
  NuboRun nubo;
  LoggedIn() { nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1"); }
};

std::chrono::system_clock::time_point timeOf(const std::string& text) {
  return util::ParseRFC3339(text)->TimePoint();
}

TEST(Logs, DefaultWindowLimitAndSortedLines) {
  LoggedIn t;
  t.platform.Logs(Json::array({logEntry("api-2", "1710921166000000000", "third"),
                               logEntry("api-1", "not-a-number", "last"),
                               logEntry("api-1", "1710921164000000000", "first"),
                               logEntry("api-2", "1710921165000000000", "second")}));
  const auto before = std::chrono::system_clock::now();
  ProcessResult r = t.nubo({"logs", "api", "--show-replica", "--timestamps"});
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(
      Contains(r.out, "No project name has been specified, your default project will be used (shop).\n"));
  EXPECT_TRUE(Contains(r.out, "Getting logs    successful\n")) << r.out;
  const std::string lines = "\napi-1 2024-03-20T07:52:44Z first\n"
                            "api-2 2024-03-20T07:52:45Z second\n"
                            "api-2 2024-03-20T07:52:46Z third\n"
                            "api-1 1970-01-01T00:00:00Z last\n";
  ASSERT_GE(r.out.size(), lines.size());
  EXPECT_EQ(r.out.substr(r.out.size() - lines.size()), lines) << r.out;

  auto requests = t.platform.mock.Requests("/v1/projects/name/shop/logs");
  ASSERT_EQ(requests.size(), 1U);
  const RecordedRequest& q = requests[0];
  EXPECT_EQ(q.Query("limit"), "100");
  EXPECT_EQ(q.Query("service"), "api");
  EXPECT_EQ(q.Query("replica"), std::nullopt);
  EXPECT_EQ(q.Header("Authorization"), "bearer tok");
  // The window is the last 120 hours, in whole UTC seconds.
  const auto start = timeOf(q.Query("start").value_or(""));
  const auto end = timeOf(q.Query("end").value_or(""));
  EXPECT_EQ(end - start, std::chrono::hours(120));
  EXPECT_GE(end, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_LE(end, after);
  EXPECT_TRUE(q.Query("end")->ends_with("Z")) << *q.Query("end");
}

TEST(Logs, FlagsReachTheRequest) {
  LoggedIn t;
  t.platform.Logs(Json::array({logEntry("api-1", "1710921164000000000", "only")}));
  ProcessResult r = t.nubo({"logs", "-p", "shop", "-l", "0", "-r", "api-1", "--start",
                            "2024-03-19T07:52:44+02:00", "--end", "2024-03-19T09:00:00Z", "api"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(Contains(r.out, "default project")) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nonly\n")) << r.out;
  auto requests = t.platform.mock.Requests("/v1/projects/name/shop/logs");
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].Query("limit"), "100");
  EXPECT_EQ(requests[0].Query("replica"), "api-1");
  EXPECT_EQ(requests[0].Query("start"), "2024-03-19T05:52:44Z");
  EXPECT_EQ(requests[0].Query("end"), "2024-03-19T09:00:00Z");

  ProcessResult last = t.nubo({"logs", "--last", "1h30m", "-l", "7", "api"});
  EXPECT_EQ(last.exitCode, 0) << last.err;
  requests = t.platform.mock.Requests("/v1/projects/name/shop/logs");
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].Query("limit"), "7");
  EXPECT_EQ(timeOf(*requests[1].Query("end")) - timeOf(*requests[1].Query("start")),
            std::chrono::minutes(90));
}

TEST(Logs, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err; // standard error, whole
    int status = 1;  // 2 for a wrong command line
  };
  const std::string cannot = "\nCannot perform command: ";
  const std::vector<Case> cases = {
      {{"logs"}, "Please specify the service's name\n" + cannot + "not enough arguments\n", 2},
      {{"logs", "--last", "2m", "--start", "2024-03-19T07:52:44Z", "api"},
       "\nCannot get logs: \"last\" argument cannot be used in combination with \"start\" or \"end\"\n" +
           cannot + "invalid arguments\n"},
      {{"logs", "--last", "2m", "--end", "2024-03-19T07:52:44Z", "api"},
       "\nCannot get logs: \"last\" argument cannot be used in combination with \"start\" or \"end\"\n" +
           cannot + "invalid arguments\n"},
      {{"logs", "--end", "2024-03-19T07:52:44Z", "api"},
       "\nCannot get logs: incorrect arguments\n" + cannot + "incorrect arguments\n"},
      {{"logs", "--start", "2024-03-19T07:52:45Z", "--end", "2024-03-19T07:52:44Z", "api"},
       "\nCannot get logs: \"start\" cannot be after \"end\"\n" + cannot +
           "\"start\" cannot be after \"end\"\n"},
      {{"logs", "--last", "5 minutes", "api"},
       "\nCannot get logs: cannot parse \"last\" argument, not a valid duration\n" + cannot +
           "cannot parse \"last\" argument, not a valid duration\n"},
      {{"logs", "--start", "yesterday", "api"},
       "\nCannot get logs: cannot parse \"start\" argument, not a valid timestamp format\n" + cannot +
           "cannot parse \"start\" argument, not a valid timestamp format\n"},
  };
  LoggedIn t;
  for (const Case& c : cases) {
    ProcessResult r = t.nubo(c.args);
    EXPECT_EQ(r.exitCode, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // None of them asked for the service list or the logs.
  EXPECT_TRUE(t.platform.mock.Requests("/v1/projects/name/shop/deployments").empty());
  EXPECT_TRUE(t.platform.mock.Requests("/v1/projects/name/shop/logs").empty());
}

TEST(Logs, UnknownServiceAndEmptyList) {
  LoggedIn t;
  t.platform.Logs(Json::array());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"logs", "web"}, {"logs", "-f", "web"}}) {
    ProcessResult r = t.nubo(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\nCannot perform command: service not found\n");
    EXPECT_TRUE(
        Contains(r.out, args.size() == 2 ? "Getting logs    failed\n" : "Attaching to logs    failed\n"))
        << r.out;
  }
  EXPECT_TRUE(t.platform.mock.Requests("/v1/projects/name/shop/logs").empty());

  ProcessResult empty = t.nubo({"logs", "api"});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_TRUE(empty.out.ends_with("Getting logs    successful\n\nNo logs found.\n")) << empty.out;
}

TEST(FollowLogs, PrintsLinesUntilThePlatformCloses) {
  LoggedIn t;
  RecordedRequest upgrade;
  t.platform.mock.OnWebsocket("/v1/projects/name/shop/follow-logs",
                              [&](MockPlatform::WebsocketStream& ws, const RecordedRequest& request) {
                                upgrade = request;
                                send(ws, logEntry("api-1", "1710921164000000000", "one").dump());
                                send(ws, logEntry("api-2", "1710921165000000000", "two").dump(), true);
                                closeWith(ws, websocket::close_code::normal, "");
                              });
  ProcessResult r = t.nubo({"logs", "-f", "--show-replica", "api"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(
      r.out.ends_with("Attaching to logs    successful\n\n[Press Ctrl+C to stop]\napi-1 one\napi-2 two\n"))
      << r.out;
  EXPECT_EQ(upgrade.target, "/v1/projects/name/shop/follow-logs?limit=100&service=api");
  EXPECT_EQ(upgrade.Header("Authorization"), "bearer tok");
  EXPECT_EQ(upgrade.Header("Content-Type"), "application/json");
  EXPECT_EQ(upgrade.Header("Sec-WebSocket-Protocol"), std::nullopt);
  EXPECT_EQ(upgrade.Header("Sec-WebSocket-Extensions"), std::nullopt);
}

TEST(FollowLogs, AMessageThatIsNotALogEndsTheStream) {
  LoggedIn t;
  t.platform.mock.OnWebsocket("/v1/projects/name/shop/follow-logs",
                              [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
                                send(ws, logEntry("api-1", "1", "one").dump());
                                send(ws, "not json");
                                send(ws, logEntry("api-1", "2", "never shown").dump());
                                ignoreClose(ws);
                              });
  ProcessResult r = t.nubo({"logs", "-f", "-l", "3", "-r", "api-1", "api"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("[Press Ctrl+C to stop]\none\n")) << r.out;
  EXPECT_EQ(t.platform.mock.Requests().back().target,
            "/v1/projects/name/shop/follow-logs?limit=3&service=api&replica=api-1");
}

TEST(FollowLogs, RefusedConnection) {
  LoggedIn t;
  t.platform.mock.AllowUnmatched(); // the upgrade has no route: 404
  ProcessResult r = t.nubo({"logs", "-f", "api"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out, "Attaching to logs    failed\n")) << r.out;
  EXPECT_TRUE(r.err.starts_with("\nCannot get logs: websocket ws://127.0.0.1:")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\nCannot perform command: cannot connect to server\n")) << r.err;
}

std::map<std::string, std::string> ptyEnvironment(const NuboRun& nubo) {
  return DefaultEnvironment(nubo.Home());
}

TEST(FollowLogs, CtrlCClosesAndEndsWithinTheGraceEvenIfThePlatformNeverCloses) {
  LoggedIn t;
  std::promise<int> closeCode;
  t.platform.mock.OnWebsocket("/v1/projects/name/shop/follow-logs",
                              [&](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
                                send(ws, logEntry("api-1", "1", "streaming").dump());
                                closeCode.set_value(ignoreClose(ws));
                              });
  PtyOptions options;
  options.executable = NUBO_BINARY;
  options.args = {"logs", "-f", "api"};
  options.environment = ptyEnvironment(t.nubo);
  options.workingDirectory = t.nubo.Home();
  options.steps = {{"streaming", "\x03"}};
  options.timeout = 15s;
  PtyResult r = RunInPty(options);
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.timedOut) << r.transcript;
  EXPECT_EQ(r.exitCode, 0) << r.transcript;
  EXPECT_TRUE(Contains(r.transcript, "streaming\r\n")) << r.transcript;
  EXPECT_TRUE(Contains(r.transcript, "\r\nClosing logs...\r\n")) << r.transcript;
  auto code = closeCode.get_future();
  ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(code.get(), 1000);
}

// exec: what the platform saw, and a script for its side of the session.
struct ExecPlatform {
  LoggedIn t;
  std::mutex mutex;
  RecordedRequest upgrade;
  std::string received;

  using Script = std::function<void(MockPlatform::WebsocketStream&, ExecPlatform&)>;
  void On(Script script) {
    t.platform.mock.OnWebsocket("/v1/deployments/exec", [this, script](MockPlatform::WebsocketStream& ws,
                                                                       const RecordedRequest& request) {
      {
        std::lock_guard lock(mutex);
        upgrade = request;
      }
      script(ws, *this);
    });
  }
  // Reads client messages until `want` bytes arrived.
  void Receive(MockPlatform::WebsocketStream& ws, std::size_t want) {
    while (Received().size() < want) {
      boost::beast::flat_buffer buffer;
      ws.read(buffer);
      std::lock_guard lock(mutex);
      received += boost::beast::buffers_to_string(buffer.data());
    }
  }
  std::string Received() {
    std::lock_guard lock(mutex);
    return received;
  }
  RecordedRequest Upgrade() {
    std::lock_guard lock(mutex);
    return upgrade;
  }
};

TEST(Exec, ExitStatusFromTheCloseReason) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    int want;
  };
  const std::vector<Case> cases = {
      {3001, "3", 3}, {3001, "0", 0}, {3001, "137", 137}, {3001, "abc", 1}, {1000, "", 0}};
  for (const Case& c : cases) {
    ExecPlatform p;
    p.On([&](MockPlatform::WebsocketStream& ws, ExecPlatform&) {
      send(ws, "out ", true);
      send(ws, "and more\n");
      closeWith(ws, c.code, c.reason);
    });
    ProcessResult r = p.t.nubo({"exec", "api", "sh", "-c", "echo a b"});
    EXPECT_EQ(r.exitCode, c.want) << c.code << " " << c.reason;
    EXPECT_EQ(r.out, "out and more\n") << c.reason;
    EXPECT_EQ(r.err, "") << c.reason;
    const RecordedRequest upgrade = p.Upgrade();
    EXPECT_EQ(upgrade.target,
              "/v1/deployments/exec?command=sh&command=-c&command=echo+a+b&container=&detach=false&"
              "interactive=false&project=shop&service=api&tty=false");
    EXPECT_EQ(upgrade.Header("Authorization"), "bearer tok");
    EXPECT_EQ(upgrade.Header("Content-Type"), std::nullopt);
  }
}

TEST(Exec, PipedInputIsRelayedAndItsEndEndsTheSession) {
  ExecPlatform p;
  const std::string input(20000, 'x');
  std::promise<void> ended;
  p.On([&](MockPlatform::WebsocketStream& ws, ExecPlatform& self) {
    self.Receive(ws, input.size());
    send(ws, "got it\n");
    // The client closes the connection once its input ended: the next read fails.
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws.read(buffer, ec);
    ended.set_value();
  });
  ProcessResult r = p.t.nubo({"exec", "-i", "-p", "shop", "-c", "main", "api", "cat"}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(p.Received(), input);
  EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(p.Upgrade().Query("container"), "main");
  EXPECT_EQ(p.Upgrade().Query("interactive"), "true");
  EXPECT_EQ(p.t.platform.mock.Requests("/v1/projects/default/").size(), 0U);
}

TEST(Exec, ArgumentAndProjectErrors) {
  LoggedIn t;
  ProcessResult one = t.nubo({"exec", "api"});
  EXPECT_EQ(one.exitCode, 2);
  EXPECT_EQ(one.err, "\nCannot perform command: requires at least 2 arguments, only received 1\n");

  t.platform.mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
    return MockResponse::Json(500, MockPlatform::Envelope(500, nullptr, "boom"));
  });
  ProcessResult noProject = t.nubo({"exec", "api", "ls"});
  EXPECT_EQ(noProject.exitCode, 1);
  EXPECT_EQ(noProject.out, "");
  EXPECT_EQ(noProject.err, "\nCannot perform command: cannot retrieve default project\n");

  // A pseudo-TTY asked for where there is no terminal at all.
  ProcessResult tty = t.nubo({"exec", "-t", "-p", "shop", "api", "ls"});
  EXPECT_EQ(tty.exitCode, 1);
  EXPECT_EQ(tty.err,
            "\nCannot perform command: cannot allocate a pseudo-TTY: none of standard error, standard "
            "output and standard input is a terminal\n");
}

TEST(Exec, RefusedHandshakeWithAnEnvelope) {
  LoggedIn t;
  t.platform.mock.AllowUnmatched(); // no exec route: 404 with the mock's envelope
  ProcessResult r = t.nubo({"exec", "api", "ls"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\nCannot perform command: no mock route for websocket /v1/deployments/exec\n");
}

TEST(Exec, RefusedHandshakeWithAnHtmlBody) {
  const std::string page = "<html><body>Bad gateway</body></html>";
  ScriptedServer server([&](ScriptedServer::Connection& connection) {
    for (;;) {
      const std::string request = connection.ReadRequest();
      if (request.empty()) {
        return;
      }
      if (Contains(request, "/_token/valid")) {
        connection.Write(MockPlatform::ValidTokenAnswer());
        continue;
      }
      connection.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " +
                       std::to_string(page.size()) + "\r\n\r\n" + page);
      return;
    }
  });
  NuboRun nubo;
  nubo.WriteConfig(server.BaseUrl() + "/v1", "tok", "acc-1");
  ProcessResult r = nubo({"exec", "-p", "shop", "api", "ls"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\nCannot perform command: received response 502 from server\n");
}

// SIGTERM sends a normal close; the exit status is the platform's when its close brings one within
// the grace, else the shell's for an interrupted program.
TEST(Exec, SigtermSendsANormalCloseAndEndsWithinTheGrace) {
  struct Case {
    const char* name;
    std::string answer; // raw bytes sent once the client's close arrived; empty: none
    int wantStatus;
  };
  const std::vector<Case> cases = {
      {"never answered", "", 128 + SIGTERM},
      // A server's close frame, unmasked: code 3001, reason "7".
      {"answered with a status",
       std::string("\x88\x03\x0b\xb9"
                   "7",
                   5),
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecPlatform p;
    std::promise<int> closeCode;
    p.On([&](MockPlatform::WebsocketStream& ws, ExecPlatform&) {
      send(ws, "running\n");
      if (c.answer.empty()) {
        closeCode.set_value(ignoreClose(ws));
        return;
      }
      // The client's masked close (6 header bytes, then the code) read off the socket, then the answer.
      std::string raw(8, '\0');
      boost::asio::read(ws.next_layer(), boost::asio::buffer(raw.data(), raw.size()));
      closeCode.set_value((static_cast<unsigned char>(raw[6]) ^ static_cast<unsigned char>(raw[2])) << 8 |
                          (static_cast<unsigned char>(raw[7]) ^ static_cast<unsigned char>(raw[3])));
      boost::asio::write(ws.next_layer(), boost::asio::buffer(c.answer));
      // As a server ends the closing handshake: its side of the TCP connection first.
      boost::system::error_code ignored;
      ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      ignoreClose(ws);
    });
    TempDir files;
    const auto outPath = files.Path() / "out";
    detail::UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    detail::UniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    detail::LaunchPlan plan;
    plan.executable = NUBO_BINARY;
    plan.args = {"exec", "api", "sleep", "1000"};
    plan.environment = DefaultEnvironment(p.t.nubo.Home());
    plan.workingDirectory = p.t.nubo.Home().string();
    plan.stdinFd = devNull.Get();
    plan.stdoutFd = out.Get();
    plan.stderrFd = out.Get();
    const detail::Launched launched = detail::Launch(plan);
    ASSERT_EQ(launched.error, "");
    const auto written = [&] {
      std::ostringstream text;
      text << std::ifstream(outPath).rdbuf();
      return text.str();
    };
    // Output copied means the session runs, and the client catches signals from before it starts
    // copying.
    const auto startedBy = std::chrono::steady_clock::now() + 20s;
    while (written() != "running\n" && std::chrono::steady_clock::now() < startedBy) {
      std::this_thread::sleep_for(20ms);
    }
    if (written() != "running\n") {
      detail::KillGroup(launched.pid);
      detail::Reap(launched.pid);
      FAIL() << "the session never started: " << written();
    }
    ::kill(launched.pid, SIGTERM);
    // Bounded so that a client that hangs fails the test rather than blocking it.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!detail::HasExited(launched.pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    const bool exited = detail::HasExited(launched.pid);
    if (!exited) {
      detail::KillGroup(launched.pid);
    }
    const detail::ExitStatus status = detail::Reap(launched.pid);
    EXPECT_TRUE(exited);
    EXPECT_EQ(status.signal, 0);
    EXPECT_EQ(status.exitCode, c.wantStatus);
    EXPECT_EQ(written(), "running\n");
    auto code = closeCode.get_future();
    ASSERT_EQ(code.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(code.get(), 1000);
  }
}

// A connection dropped without a close frame is a failure, for both streams.
TEST(Streams, ADroppedConnectionIsReportedAndExitsOne) {
  struct Case {
    std::vector<std::string> args;
    std::string route;
    std::string wantOut;
  };
  const std::vector<Case> cases = {
      {{"logs", "-f", "api"},
       "/v1/projects/name/shop/follow-logs",
       "No project name has been specified, your default project will be used (shop).\n"},
      {{"exec", "api", "sleep", "100"}, "/v1/deployments/exec", "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    LoggedIn t;
    t.platform.mock.OnWebsocket(c.route, [](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
      send(ws, logEntry("api-1", "1", "partial").dump());
      // Gone without a close frame.
      boost::system::error_code ignored;
      ws.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      ws.next_layer().close(ignored);
    });
    ProcessResult r = t.nubo(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.out, c.wantOut)) << r.out;
    EXPECT_TRUE(r.err.starts_with("\nConnection to the platform lost: ")) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  }
}

// "exec api -- ls": the "--" right after the service name only marks where the command starts.
TEST(Exec, DoubleDashAfterTheServiceIsDropped) {
  struct Case {
    std::vector<std::string> args;
    std::string wantCommand;
  };
  const std::vector<Case> cases = {
      {{"exec", "api", "--", "ls", "-la"}, "command=ls&command=-la"},
      {{"exec", "api", "ls", "--", "x"}, "command=ls&command=--&command=x"},
  };
  for (const Case& c : cases) {
    ExecPlatform p;
    p.On([&](MockPlatform::WebsocketStream& ws, ExecPlatform&) { closeWith(ws, 3001, "0"); });
    ProcessResult r = p.t.nubo(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(p.Upgrade().target.starts_with("/v1/deployments/exec?" + c.wantCommand + "&container="))
        << p.Upgrade().target;
  }
}

TEST(Exec, InteractiveTerminalIsRawDuringTheSessionAndRestoredAfter) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    int want;
  };
  for (const Case& c : {Case{3001, "5", 5}, Case{1000, "", 0}}) {
    ExecPlatform p;
    p.On([&](MockPlatform::WebsocketStream& ws, ExecPlatform& self) {
      send(ws, "$ ");
      // Without a line end: only a raw terminal passes these bytes on at once.
      self.Receive(ws, 2);
      send(ws, "got:" + self.Received() + "\r\n");
      closeWith(ws, c.code, c.reason);
    });
    PtyOptions options;
    options.executable = "/bin/sh";
    options.args = {"-c", std::string("stty -a; echo =====; ") + NUBO_BINARY +
                              " exec -it api sh; echo status=$?; stty -a"};
    options.environment = ptyEnvironment(p.t.nubo);
    options.workingDirectory = p.t.nubo.Home();
    options.rows = 33;
    options.columns = 101;
    options.steps = {{"$ ", "ab"}};
    options.timeout = 20s;
    PtyResult r = RunInPty(options);
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.timedOut) << r.transcript;
    EXPECT_EQ(p.Received(), "ab");
    EXPECT_TRUE(Contains(r.transcript, "$ got:ab\r\n")) << r.transcript; // not echoed locally either
    EXPECT_TRUE(Contains(r.transcript, "status=" + std::to_string(c.want) + "\r\n")) << r.transcript;
    const std::size_t split = r.transcript.find("status=");
    ASSERT_NE(split, std::string::npos);
    const std::string before = r.transcript.substr(0, r.transcript.find("====="));
    const std::string after = r.transcript.substr(split);
    for (const std::string& mode : {before, after}) {
      EXPECT_TRUE(Contains(mode, "icanon")) << mode;
      EXPECT_FALSE(Contains(mode, "-icanon")) << mode;
      EXPECT_FALSE(Contains(mode, "-isig")) << mode;
    }
    const RecordedRequest upgrade = p.Upgrade();
    EXPECT_EQ(upgrade.Query("tty"), "true");
    EXPECT_EQ(upgrade.Query("width"), "101");
    EXPECT_EQ(upgrade.Query("height"), "33");
  }
}

// The websocket sessions trust what the system trusts, as the REST layer does.
TEST(StreamTls, AnUntrustedCertificateIsRefusedATrustedOneAccepted) {
  TestCertificateAuthority authority;
  TlsHttpServer selfSigned(TestCertificateAuthority::SelfSigned({"IP:127.0.0.1"}),
                           [](const RecordedRequest&) { return MockResponse::Json(200, Json::object()); });
  const server::Server untrusted("tok", "https://127.0.0.1:" + std::to_string(selfSigned.Port()) + "/v1");
  const server::StreamOptions noProxy{server::ProxyEnvironment{}, {}};
  auto exec = server::Exec(untrusted, {{"service", {"api"}}}, noProxy);
  ASSERT_FALSE(exec.Ok());
  EXPECT_TRUE(Contains(exec.Err().Message(), "certificate verify failed")) << exec.Err().Message();
  auto logs = server::FollowLogs(untrusted, "shop", "api", "", 100, noProxy);
  ASSERT_FALSE(logs.Ok());
  EXPECT_TRUE(Contains(logs.Err().Message(), "certificate verify failed")) << logs.Err().Message();
  EXPECT_EQ(selfSigned.Requests().size(), 0U);

  TlsHttpServer issued(authority.Issue({"IP:127.0.0.1"}), [](const RecordedRequest&) {
    return MockResponse::Json(403, MockPlatform::Envelope(403, nullptr, "exec is not allowed"));
  });
  TempDir dir;
  server::StreamOptions trusting = noProxy;
  trusting.tls.caFile = authority.WriteCertificate(dir.Path() / "ca.pem");
  const server::Server trusted("tok", "https://127.0.0.1:" + std::to_string(issued.Port()) + "/v1");
  auto refused = server::Exec(trusted, {{"service", {"api"}}}, trusting);
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(refused.Err().Message(), "exec is not allowed");
  ASSERT_EQ(issued.Requests().size(), 1U);
  EXPECT_EQ(issued.Requests()[0].target, "/v1/deployments/exec?service=api");
}

// Through an environment proxy, as the REST layer goes: a CONNECT tunnel with the proxy's credentials.
TEST(StreamProxy, SessionsGoThroughAConnectTunnel) {
  MockPlatform mock;
  mock.OnWebsocket("/v1/deployments/exec", [](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
    send(ws, "hi");
    closeWith(ws, 3001, "4");
  });
  ProxyServer proxy;
  proxy.RequireCredentials("user", "s3cret");
  server::StreamOptions options{server::ProxyEnvironment{}, {}};
  options.proxies.httpProxy = "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.Port());
  // A name the proxy resolves to itself: loopback targets are never proxied.
  const std::string authority = "platform.test:" + std::to_string(mock.Port());
  const server::Server s("tok", "http://" + authority + "/v1");
  auto opened = server::Exec(s, {{"service", {"api"}}}, options);
  ASSERT_TRUE(opened.Ok()) << opened.Err().Message();
  auto message = (*opened)->ReadMessage();
  ASSERT_TRUE(message.Ok()) << message.Err().Message();
  EXPECT_EQ(*message, "hi");
  EXPECT_FALSE((*opened)->ReadMessage().Ok());
  ASSERT_TRUE((*opened)->PeerClose().has_value());
  EXPECT_EQ((*opened)->PeerClose()->code, 3001);
  EXPECT_EQ((*opened)->PeerClose()->reason, "4");
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, authority);
}

} // namespace
} // namespace nubo::testing
