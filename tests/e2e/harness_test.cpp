// Self-tests of the end-to-end harness: the process runner and the mock platform.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/mock_platform.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace nubo::testing {
namespace {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;
using namespace std::chrono_literals;

// Scripts name external programs by full path, so they don't depend on a search path in the
// environment. The 30s limit turns a hang into a failed expectation. Leaving out `input` differs
// from passing text: see WithoutInputStandardInputIsEmpty.
ProcessResult shell(const std::string& script, std::optional<std::string> input = std::nullopt) {
  ProcessOptions options;
  options.executable = "/bin/sh";
  options.args = {"-c", script};
  options.environment = DefaultEnvironment("/nonexistent");
  options.standardInput = std::move(input);
  options.timeout = 30s;
  return RunProcess(options);
}

TEST(TempDir, IsPrivateAndRemovedWithItsContents) {
  // Copied out of the inner scope so that the path can still be checked once the TempDir is gone.
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.Path();
    // Nested, non-empty folders: removing just the top folder would fail, so the destructor has to
    // remove recursively.
    std::filesystem::create_directories(kept / "a" / "b");
    std::ofstream(kept / "a" / "b" / "file") << "x";
    // Exactly 0700: no access for group or others, and none missing for the owner.
    EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms::owner_all);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(RunProcess, SeparatesStreamsAndReportsExitCode) {
  const ProcessResult result = shell("printf out; printf err >&2; exit 3");
  EXPECT_EQ(result.out, "out");
  EXPECT_EQ(result.err, "err");
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.signal, 0);
  EXPECT_FALSE(result.timedOut);
  // A non-zero exit is an ordinary result; `error` stays empty because the program did start.
  EXPECT_EQ(result.error, "");
}

TEST(RunProcess, FeedsStandardInputWithoutDeadlockingOnFullPipes) {
  // Far more than a pipe holds, echoed on both output streams at once.
  std::string input;
  // At least 1 MiB (1 << 20 = 1048576 bytes). The runner must write input while draining both
  // outputs: otherwise tee blocks on a full output pipe, stops reading, and the runner blocks on
  // its own write. Numbered lines make lost or swapped pieces show up as a difference.
  for (int i = 0; input.size() < 1 << 20; ++i) {
    input += "line " + std::to_string(i) + "\n";
  }
  const ProcessResult result = shell("/usr/bin/tee /dev/stderr", input);
  EXPECT_EQ(result.exitCode, 0);
  // Compared inside EXPECT_TRUE so that a failure reports the size instead of printing a megabyte
  // of text.
  EXPECT_TRUE(result.out == input) << "stdout differs, " << result.out.size() << " bytes";
  EXPECT_TRUE(result.err == input) << "stderr differs, " << result.err.size() << " bytes";
}

TEST(RunProcess, WithoutInputStandardInputIsEmpty) {
  // cat returns at once only if its input is at end of file. An input left open would block it
  // until the timeout.
  const ProcessResult result = shell("/bin/cat; echo done");
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, "done\n");
}

TEST(RunProcess, ChildGetsExactlyTheGivenEnvironmentAndFolder) {
  TempDir dir;
  ProcessOptions options;
  // Started directly, since a shell in between could add variables of its own to the output.
  options.executable = "/usr/bin/env";
  options.environment = {{"A", "1"}, {"B", "two words"}};
  options.workingDirectory = dir.Path();
  EXPECT_EQ(RunProcess(options).out, "A=1\nB=two words\n");

  options.executable = "/bin/pwd";
  // pwd reports the physical path, so the expected one is made canonical too, in case the
  // temporary folder lies behind a symbolic link.
  EXPECT_EQ(RunProcess(options).out, std::filesystem::canonical(dir.Path()).string() + "\n");
}

TEST(RunProcess, TimeoutKillsTheProcessGroup) {
  ProcessOptions options;
  options.executable = "/bin/sh";
  // Two sleeps, one in the background, both inherit the output streams. Killing the shell alone
  // would leave them running with those streams open for up to 100 seconds.
  options.args = {"-c", "/bin/sleep 100 & /bin/sleep 100"};
  options.timeout = 100ms;
  const ProcessResult result = RunProcess(options);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
  // Follows the shell convention of 128 plus the signal number: SIGKILL is 9, so 137.
  EXPECT_EQ(result.exitCode, 128 + SIGKILL);
}

TEST(RunProcess, ReturnsWhenChildExitsEvenIfItLeftABackgroundProcess) {
  // The background sleep holds stdout open; it must be killed with the group rather than waited for.
  const ProcessResult result = shell("/bin/sleep 100 & echo done");
  EXPECT_FALSE(result.timedOut);
  // The shell's own exit code is kept; killing the leftover sleep afterwards must not turn the run
  // into a signal death.
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "done\n");
}

TEST(RunProcess, ReportsSignalDeathAndStartFailure) {
  // `$$` is the shell's own process id, so the direct child dies from the signal: 128 + 15 = 143.
  const ProcessResult killed = shell("kill -TERM $$");
  EXPECT_EQ(killed.signal, SIGTERM);
  EXPECT_EQ(killed.exitCode, 128 + SIGTERM);

  ProcessOptions missing;
  missing.executable = "/nonexistent/program";
  const ProcessResult failed = RunProcess(missing);
  // A program that can't be started is reported through `error`, with its path, and not by an
  // exception.
  EXPECT_NE(failed.error.find("/nonexistent/program"), std::string::npos) << failed.error;
}

TEST(RunProcess, ConcurrentCallsKeepTheirOwnOutput) {
  // Sized before the threads start, so each writes its own element without a lock and no
  // reallocation moves the elements meanwhile.
  std::vector<ProcessResult> results(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // `i` is captured by value because the loop changes it. The input has no line break, so `read`
    // finishes at end of file: a write end of the pipe leaked into a sibling's child would hold it
    // up. It still sets x, and `;` lets the script go on.
    threads.emplace_back(
        [&results, i] { results[i] = shell("read x; echo $x; echo err$x >&2", std::to_string(i)); });
  }
  // Joining makes the results safe to read below; destroying a thread that is still joinable would
  // end the program.
  for (auto& thread : threads) {
    thread.join();
  }
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].out, std::to_string(i) + "\n");
    EXPECT_EQ(results[i].err, "err" + std::to_string(i) + "\n");
  }
}

// A blocking HTTP client on one connection.
class Client {
public:
  explicit Client(unsigned short port) : socket_(context_) {
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  }

  // Takes the request by value because it fills in the Host header and lets prepare_payload set
  // the body length. Write and read block, and throw on a connection error.
  http::response<http::string_body> Send(http::request<http::string_body> request) {
    request.set(http::field::host, "127.0.0.1");
    request.prepare_payload();
    http::write(socket_, request);
    http::response<http::string_body> response;
    http::read(socket_, buffer_, response);
    return response;
  }

  // Lets a test read the raw socket to see how the server ended the connection.
  tcp::socket& Socket() { return socket_; }

private:
  // Must be declared before socket_, which is constructed from it and has to be destroyed first.
  boost::asio::io_context context_;
  tcp::socket socket_;
  // Kept between calls: a read may take in bytes past the current response, and they belong to the
  // next one.
  boost::beast::flat_buffer buffer_;
};

http::request<http::string_body> getRequest(const std::string& target) {
  // 11 is Beast's notation for HTTP/1.1, where connections stay open by default. The target goes
  // out as written, so callers encode it themselves.
  return {http::verb::get, target, 11};
}

nlohmann::json json(const http::response<http::string_body>& response) {
  return nlohmann::json::parse(response.body());
}

TEST(MockPlatform, RecordsMethodPathQueryHeadersAndBody) {
  MockPlatform mock;
  // Met by the GET below; an expectation left open would be reported when the mock is destroyed.
  mock.Expect("GET", "/v1/apps");
  mock.On("GET", "/v1/apps", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, {{"name", "web"}}));
  });
  mock.On("POST", "/v1/apps", [](const RecordedRequest& request) {
    return MockResponse::Json(201, MockPlatform::Envelope(201, request.JsonBody()["name"], "created"));
  });

  Client client(mock.Port());
  // Packs four query cases into one target: a percent escape, a repeated name, a plus sign and a
  // name without a value.
  auto get = getRequest("/v1/apps?name=a%20b&tag=x&tag=y+z&flag");
  get.set("X-Api-Key", "k1");
  const auto got = client.Send(get);
  EXPECT_EQ(got.result_int(), 200);
  EXPECT_EQ(got[http::field::content_type], "application/json");
  EXPECT_EQ(
      json(got),
      (nlohmann::json{{"HttpStatus", 200}, {"data", {{"name", "web"}}}, {"message", ""}, {"success", true}}));

  http::request<http::string_body> post{http::verb::post, "/v1/apps", 11};
  post.body() = R"({"name":"api"})";
  const auto posted = client.Send(post);
  EXPECT_EQ(posted.result_int(), 201);
  EXPECT_EQ(json(posted)["data"], "api");
  EXPECT_EQ(json(posted)["message"], "created");

  const auto requests = mock.Requests();
  // ASSERT, because the lines below index both elements.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/apps?name=a%20b&tag=x&tag=y+z&flag");
  EXPECT_EQ(requests[0].path, "/v1/apps");
  // Decoded in order with duplicates kept: `%20` and `+` both become a space, and `flag` gets an
  // empty value.
  const std::vector<std::pair<std::string, std::string>> query = {
      {"name", "a b"}, {"tag", "x"}, {"tag", "y z"}, {"flag", ""}};
  EXPECT_EQ(requests[0].query, query);
  // With a repeated name, the lookup returns the first value.
  EXPECT_EQ(requests[0].Query("tag"), "x");
  // Header names match regardless of case, and an absent header gives nullopt rather than an empty
  // string.
  EXPECT_EQ(requests[0].Header("x-API-key"), "k1");
  EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[1].body, R"({"name":"api"})");
  EXPECT_EQ(mock.Hits("POST", "/v1/apps"), 1U);
}

TEST(MockPlatform, ServesSeveralRequestsOnOneConnectionUntilConnectionClose) {
  MockPlatform mock;
  mock.On("GET", "/v1/ping", [](const RecordedRequest&) { return MockResponse::Json(200, "pong"); });
  Client client(mock.Port());
  // The handler's text is sent as a JSON string, hence the quotes in the body.
  EXPECT_EQ(client.Send(getRequest("/v1/ping")).body(), "\"pong\"");
  EXPECT_EQ(client.Send(getRequest("/v1/ping")).body(), "\"pong\"");

  auto last = getRequest("/v1/ping");
  // Asks the server to close after this answer.
  last.keep_alive(false);
  const auto response = client.Send(last);
  EXPECT_FALSE(response.keep_alive());
  char byte = 0;
  boost::system::error_code ec;
  // Blocks until the server sends something or closes. End of file shows an orderly close with no
  // stray bytes after the response.
  client.Socket().read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, boost::asio::error::eof);
  EXPECT_EQ(mock.Hits("GET", "/v1/ping"), 3U);
}

TEST(MockPlatform, RoutesExactThenLatestMatchingPattern) {
  MockPlatform mock;
  // Makes a handler that holds its own copy of `text`, since the parameter is gone by the time a
  // request arrives.
  const auto answer = [](std::string text) {
    return [text](const RecordedRequest&) { return MockResponse::Json(200, text); };
  };
  mock.OnPrefix("GET", "/v1/apps/", answer("any app"));
  // "/v1/apps/42/logs" also fits the prefix above; this pattern wins because it was registered
  // later. Swapping the two registrations would change the answer.
  mock.OnMatch(
      "GET", [](const RecordedRequest& r) { return r.path.ends_with("/logs"); }, answer("logs"));
  mock.On("GET", "/v1/apps/special", answer("special"));
  // Same path as the route above: the method is part of the match, so the two don't replace each
  // other.
  mock.On("DELETE", "/v1/apps/special", answer("deleted"));

  struct Case {
    http::verb method;
    std::string target;
    std::string body;
  };
  // The second target still ends in "/logs" for the matcher because `path` leaves out "?tail=5".
  const Case cases[] = {
      {http::verb::get, "/v1/apps/42", "any app"},
      {http::verb::get, "/v1/apps/42/logs?tail=5", "logs"},
      {http::verb::get, "/v1/apps/special", "special"},
      {http::verb::delete_, "/v1/apps/special", "deleted"},
  };
  Client client(mock.Port());
  for (const Case& c : cases) {
    const auto response = client.Send({c.method, c.target, 11});
    EXPECT_EQ(json(response), c.body) << c.target;
  }
}

TEST(MockPlatform, UnmatchedRequestGets404EnvelopeAndIsRecorded) {
  MockPlatform mock;
  // Without this the mock would report the stray request as a test failure on destruction.
  mock.AllowUnmatched();
  Client client(mock.Port());
  const auto response = client.Send(getRequest("/v1/nothing?x=1"));
  EXPECT_EQ(response.result_int(), 404);
  // The message names the method and path without the query, while the recorded request keeps the
  // full target.
  EXPECT_EQ(json(response), (nlohmann::json{{"HttpStatus", 404},
                                            {"data", nullptr},
                                            {"message", "no mock route for GET /v1/nothing"},
                                            {"success", false}}));
  const auto unmatched = mock.UnmatchedRequests();
  ASSERT_EQ(unmatched.size(), 1U);
  EXPECT_EQ(unmatched[0].target, "/v1/nothing?x=1");
}

// This and the next two functions own their mock, so it is destroyed, and reports, before the
// function returns and within the EXPECT_NONFATAL_FAILURE around the call.
void sendUnmatchedRequest() {
  MockPlatform mock;
  Client(mock.Port()).Send(getRequest("/v1/stray"));
}

void leaveExpectationUnmet() {
  MockPlatform mock;
  mock.Expect("GET", "/v1/needed");
}

void throwFromHandler() {
  MockPlatform mock;
  // The return type is spelled out because a body that just throws would be deduced as void.
  mock.On("GET", "/v1/boom",
          [](const RecordedRequest&) -> MockResponse { throw std::runtime_error("boom"); });
  // The client gets a 500 instead of a dropped connection. This check passes, leaving the mock's
  // own report as the one failure the caller catches.
  EXPECT_EQ(Client(mock.Port()).Send(getRequest("/v1/boom")).result_int(), 500);
}

TEST(MockPlatform, ReportsItsOwnViolationsWhenDestroyed) {
  // The macro wants exactly one non-fatal failure containing the text, and it catches those of the
  // current thread, so the mock has to report from its destructor's thread.
  EXPECT_NONFATAL_FAILURE(sendUnmatchedRequest(), "unexpected request GET /v1/stray");
  EXPECT_NONFATAL_FAILURE(leaveExpectationUnmet(), "expected GET /v1/needed was never requested");
  EXPECT_NONFATAL_FAILURE(throwFromHandler(), "threw: boom");
}

TEST(MockPlatform, WebsocketHandlerGetsTheUpgradedConnection) {
  MockPlatform mock;
  // By now the upgrade is done: the handler can write at once, and the request still carries the
  // query of the handshake.
  mock.OnWebsocket("/v1/echo", [](MockPlatform::WebsocketStream& stream, const RecordedRequest& request) {
    stream.write(boost::asio::buffer("hello " + request.Query("who").value_or("?")));
    for (;;) {
      boost::beast::flat_buffer buffer;
      // Throws when the client closes, which is the way out of this endless loop. The mock must
      // take that as a normal end, or this test would fail on destruction.
      stream.read(buffer);
      // Answers in the kind received, text or binary.
      stream.text(stream.got_text());
      stream.write(buffer.data());
    }
  });

  boost::asio::io_context context;
  websocket::stream<tcp::socket> client(context);
  client.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), mock.Port()));
  client.handshake("127.0.0.1", "/v1/echo?who=test");
  // Returns one whole message, with a fresh buffer each time so that earlier messages don't pile
  // up in it.
  const auto receive = [&client] {
    boost::beast::flat_buffer buffer;
    client.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
  };
  EXPECT_EQ(receive(), "hello test");
  for (const std::string message : {"one", "two"}) {
    client.write(boost::asio::buffer(message));
    EXPECT_EQ(receive(), message);
  }
  client.close(websocket::close_code::normal);
  // The upgrade request is recorded like any other GET.
  EXPECT_EQ(mock.Hits("GET", "/v1/echo"), 1U);
}

TEST(MockPlatform, StopsWhileClientsKeepConnectionsOpen) {
  boost::asio::io_context context;
  websocket::stream<tcp::socket> websocketClient(context);
  // Both clients are declared outside the block so that they outlive the mock; this one is
  // optional because its constructor needs the mock's port.
  std::optional<Client> idleClient;
  {
    MockPlatform mock;
    mock.On("GET", "/v1/ping", [](const RecordedRequest&) { return MockResponse::Json(200, "pong"); });
    mock.OnWebsocket("/v1/wait", [](MockPlatform::WebsocketStream& stream, const RecordedRequest&) {
      boost::beast::flat_buffer buffer;
      // Blocks, as the client sends nothing. The mock's destructor has to break this read to
      // finish.
      stream.read(buffer);
    });
    idleClient.emplace(mock.Port());
    // After one full exchange the connection sits idle, with the server waiting for a next
    // request.
    idleClient->Send(getRequest("/v1/ping"));
    websocketClient.next_layer().connect(
        tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), mock.Port()));
    websocketClient.handshake("127.0.0.1", "/v1/wait");
  }
  // Reaching this point is the test: destruction did not wait for the clients.
  char byte = 0;
  boost::system::error_code ec;
  idleClient->Socket().read_some(boost::asio::buffer(&byte, 1), ec);
  // Any error will do: the closed connection may show up as end of file or as a reset.
  EXPECT_TRUE(ec);
}

} // namespace
} // namespace nubo::testing
