// The real executable against a platform that misbehaves: broken, huge or deeply nested answers,
// redirects meant to leak the token, and websocket peers that flood, fragment or never close. Every
// run must end on its own with a clear error or the usual outcome, within a bounded amount of memory.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/pty_runner.h"
#include "support/scripted_server.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/text_helpers.h"
#include "support/tls_server.h"
#include "util/utf8.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Generous: the client holds at most one capped body or a bounded read-ahead, never a whole stream.
// The address sanitizer's shadow memory, red zones and allocator caches add to that.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakMemoryLimitKb = 512L * 1024;
#else
constexpr long kPeakMemoryLimitKb = 256L * 1024;
#endif
constexpr std::size_t kMiB = std::size_t{1} << 20U;
constexpr const char* kUnauthenticated = "Cannot perform this action.\nYou need to login first, please run "
                                         "the following command:\n\tnubo auth login\n\n"
                                         "Cannot perform command: invalid token\n";

struct Measured {
  ProcessResult result;
  long peakKb = 0; // the child's peak resident set
};

// The high-water mark of the process's resident set since it started its program, in KiB; 0 once it has
// exited. (The accounting of a reaped child would also count the test process it was forked from.)
long residentHighWaterKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

// Runs the client like NuboRun does, standard output to a file (or /dev/null when it would be huge), and
// reports its peak memory, watched while it runs. `httpTimeout` is NUBO_HTTP_TIMEOUT, when not empty.
Measured runMeasured(const NuboRun& nubo, const std::vector<std::string>& args, bool keepOutput = true,
                     const std::string& httpTimeout = "") {
  TempDir outputs;
  const std::filesystem::path outPath = keepOutput ? outputs.Path() / "out" : "/dev/null";
  const std::filesystem::path errPath = outputs.Path() / "err";
  detail::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  detail::UniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  detail::UniqueFd err(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  Measured measured;
  detail::LaunchPlan plan;
  plan.executable = NUBO_BINARY;
  plan.args = args;
  plan.environment = DefaultEnvironment(nubo.Home());
  if (!httpTimeout.empty()) {
    plan.environment["NUBO_HTTP_TIMEOUT"] = httpTimeout;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed memory aside (256 MB by default) to catch late uses: a smaller
  // reserve still catches them and leaves the client's own memory measurable.
  plan.environment["ASAN_OPTIONS"] = "quarantine_size_mb=16";
#endif
  plan.workingDirectory = nubo.Home().string();
  plan.stdinFd = in.Get();
  plan.stdoutFd = out.Get();
  plan.stderrFd = err.Get();
  const detail::Launched child = detail::Launch(plan);
  if (child.pid < 0) {
    measured.result.error = child.error;
    return measured;
  }
  const auto deadline = detail::Clock::now() + 60s;
  for (;;) {
    measured.peakKb = std::max(measured.peakKb, residentHighWaterKb(child.pid));
    if (detail::HasExited(child.pid)) {
      break;
    }
    if (detail::Clock::now() > deadline) {
      measured.result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  detail::KillGroup(child.pid); // also what it left behind
  int status = 0;
  if (::waitpid(child.pid, &status, 0) == child.pid) {
    if (WIFEXITED(status)) {
      measured.result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      measured.result.signal = WTERMSIG(status);
      measured.result.exitCode = 128 + measured.result.signal;
    }
  }
  if (keepOutput) {
    measured.result.out = ReadFile(outPath);
  }
  measured.result.err = ReadFile(errPath);
  return measured;
}

// `nubo ls` against a raw server: the token check is answered properly, the listing by `answer`.
struct RawListing {
  explicit RawListing(std::function<void(ScriptedServer::Connection&)> answer)
      : server([answer](ScriptedServer::Connection& connection) {
          for (std::string request = connection.ReadRequest(); !request.empty();
               request = connection.ReadRequest()) {
            if (Contains(request, "/_token/valid ")) {
              connection.Write(MockPlatform::ValidTokenAnswer());
            } else {
              answer(connection);
              return;
            }
          }
        }) {
    nubo.WriteConfig(server.BaseUrl() + "/v1", "tok", "acc-1");
  }
  ScriptedServer server;
  NuboRun nubo;
};

// An array of `item` repeated to 15 MiB.
std::string tinyValues(const std::string& item) {
  std::string array = "[";
  while (array.size() < 15 * kMiB) {
    array += item;
  }
  array.back() = ']';
  return array;
}

// A whole 200 response whose envelope carries `data`.
std::string okWithData(const std::string& data) {
  const std::string body = R"({"HttpStatus":200,"success":true,"message":"","data":)" + data + "}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(HostileHttp, BrokenOrOversizedBodiesEndWithAClearError) {
  struct Case {
    std::string name;
    std::function<void(ScriptedServer::Connection&)> answer;
    std::string wantErr;
    std::string httpTimeout{}; // NUBO_HTTP_TIMEOUT
  };
  const std::vector<Case> cases = {
      {"closed in the middle of the body",
       [](ScriptedServer::Connection& c) {
         c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n"
                 "{\"HttpStatus\":200,\"success\":tr");
       },
       "read response: connection closed before the whole response arrived"},
      {"announced length beyond the limit",
       [](ScriptedServer::Connection& c) {
         c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(200 * kMiB) + "\r\n\r\n");
         c.Write(std::string(kMiB, ' '));
       },
       "response body exceeds 16777216 bytes"},
      {"200 MB delimited by the end of the connection",
       [](ScriptedServer::Connection& c) {
         c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[");
         const std::string chunk(kMiB, ' ');
         for (int i = 0; i < 200; ++i) {
           c.Write(chunk); // fails fast once the client has given up
         }
       },
       "response body exceeds 16777216 bytes"},
      {"200 MB in chunks",
       [](ScriptedServer::Connection& c) {
         c.Write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         const std::string chunk = "100000\r\n" + std::string(kMiB, ' ') + "\r\n";
         for (int i = 0; i < 200; ++i) {
           c.Write(chunk);
         }
         c.Write("0\r\n\r\n");
       },
       "response body exceeds 16777216 bytes"},
      // Within the body limit, but a tree of millions of tiny values would cost far more than the body.
      {"15 MiB of tiny values", [](ScriptedServer::Connection& c) { c.Write(okWithData(tinyValues("0,"))); },
       "JSON document holds more than 1000000 values"},
      {"15 MiB of tiny objects",
       [](ScriptedServer::Connection& c) { c.Write(okWithData(tinyValues(R"({"a":""},)"))); },
       "JSON document holds more than 1000000 values"},
      // Both wait until the client gives up and closes; the token check is answered well within 1s.
      {"no answer", [](ScriptedServer::Connection& c) { c.ReadRequest(); },
       "\nCannot perform command: cannot contact server: GET {base}/v1/accounts/acc-1/"
       "deployments?showReplicas=false: no response within 1s\n",
       "1s"},
      {"silence in the middle of the body",
       [](ScriptedServer::Connection& c) {
         c.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
         c.ReadRequest();
       },
       "read response: no data for 1s\n", "1s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListing t(c.answer);
    const Measured m = runMeasured(t.nubo, {"ls"}, true, c.httpTimeout);
    EXPECT_FALSE(m.result.timedOut);
    EXPECT_EQ(m.result.exitCode, 1) << m.result.err;
    EXPECT_TRUE(Contains(m.result.out, "Getting all services    failed\n")) << m.result.out;
    std::string wantErr = c.wantErr;
    if (const std::size_t at = wantErr.find("{base}"); at != std::string::npos) {
      wantErr.replace(at, 6, t.server.BaseUrl());
    }
    EXPECT_TRUE(Contains(m.result.err, wantErr)) << m.result.err;
    EXPECT_TRUE(m.result.err.ends_with("\n")) << m.result.err;
    EXPECT_LT(m.peakKb, kPeakMemoryLimitKb) << "KiB at the peak";
  }
}

// A platform whose token check passes and whose listing answers with `listing`.
struct Listing {
  explicit Listing(MockResponse listing) {
    mock.AcceptAnyToken();
    mock.OnPrefix("GET", "/v1/accounts/", [listing](const RecordedRequest&) { return listing; });
    nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  }
  MockPlatform mock;
  NuboRun nubo;
};

MockResponse rawJson(std::string body, int status = 200) {
  MockResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string nested(char open, const std::string& inner, char close, std::size_t depth) {
  return std::string(depth, open) + inner + std::string(depth, close);
}

std::string serviceWith(const std::string& text) {
  return R"({"name":")" + text + R"(web","project_name":")" + text + R"(","expected_replicas":1,)" +
         R"("ready_replicas":1,"size":")" + text + R"(","created_at":"2020-01-01T00:00:00Z",)" +
         R"("status":{"status":")" + text + R"(deployed","message":")" + text + R"("}})";
}

TEST(HostileHttp, DeepNestingNeitherCrashesNorHides) {
  constexpr std::size_t kDepth = 100000;
  struct Case {
    std::string name;
    std::string body;
    int wantExit;
    std::string wantOut; // a part of standard output
    std::string wantErr;
  };
  const std::string prefix = R"({"HttpStatus":200,"success":true,"message":"","data":)";
  const std::vector<Case> cases = {
      {"arrays nested where services belong", prefix + nested('[', "", ']', kDepth) + "}", 1,
       "Getting all services    failed\n",
       "\nCannot list services: cannot decode \"data\": expected an object, got array\n\n"
       "Cannot perform command: cannot decode \"data\": expected an object, got array\n"},
      {"nesting under a key nobody reads",
       prefix + "[" + serviceWith("") + R"(],"extra":)" + nested('[', R"({"a":1})", ']', kDepth) + "}", 0,
       "web", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listing t(rawJson(c.body));
    const Measured m = runMeasured(t.nubo, {"ls"});
    EXPECT_EQ(m.result.signal, 0);
    EXPECT_EQ(m.result.exitCode, c.wantExit) << m.result.err;
    EXPECT_TRUE(Contains(m.result.out, c.wantOut)) << m.result.out;
    EXPECT_EQ(m.result.err, c.wantErr);
    EXPECT_LT(m.peakKb, kPeakMemoryLimitKb) << "KiB at the peak";
  }
}

// One ill-formed byte must not make the whole body unreadable: such texts read with replacement
// characters.
TEST(HostileHttp, InvalidUtf8InEveryTextStillPrintsTheTable) {
  const std::string bad = "\xff\xc3(\xed\xa0\x80";
  Listing t(rawJson(R"({"HttpStatus":200,"success":true,"message":"","data":[)" + serviceWith(bad) + "]}"));
  const ProcessResult r = t.nubo({"ls"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Getting all services    successful\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "\xef\xbf\xbd(")) << r.out; // U+FFFD where the bytes were
  EXPECT_FALSE(Contains(r.out + r.err, "\xff")) << r.out;
}

TEST(HostileHttp, UnauthorizedWithAHugeBody) {
  MockPlatform mock;
  mock.On("GET", "/v1/_token/valid",
          [](const RecordedRequest&) { return rawJson(std::string(40 * kMiB, 'x'), 401); });
  NuboRun nubo;
  nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  const Measured m = runMeasured(nubo, {"ls"});
  EXPECT_EQ(m.result.exitCode, 1);
  EXPECT_EQ(m.result.err, kUnauthenticated);
  EXPECT_LT(m.peakKb, kPeakMemoryLimitKb) << "KiB at the peak";
}

MockResponse redirectTo(const std::string& location) {
  MockResponse response;
  response.status = 302;
  response.headers = {{"Location", location}};
  response.contentType = "";
  return response;
}

TEST(HostileRedirects, LoopsStopAndTheTokenStaysWithItsHost) {
  MockPlatform mock;
  mock.On("GET", "/v1/_token/valid", [](const RecordedRequest&) { return redirectTo("/v1/_token/valid"); });
  NuboRun nubo;
  nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  const ProcessResult loop = nubo({"ls"});
  EXPECT_EQ(loop.exitCode, 1);
  EXPECT_EQ(loop.err, kUnauthenticated);                // the guard reports any failed token check so
  EXPECT_EQ(mock.Hits("GET", "/v1/_token/valid"), 11U); // the first request and ten redirects

  // The same machine under another name is another host.
  MockPlatform elsewhere;
  elsewhere.On("GET", "/v1/_token/valid", [](const RecordedRequest& request) {
    return MockResponse::Json(request.Header("Authorization") ? 200 : 401,
                              MockPlatform::Envelope(200, nullptr));
  });
  mock.On("GET", "/v1/_token/valid", [&](const RecordedRequest&) {
    return redirectTo("http://localhost:" + std::to_string(elsewhere.Port()) + "/v1/_token/valid");
  });
  const ProcessResult moved = nubo({"ls"});
  EXPECT_EQ(moved.exitCode, 1);
  EXPECT_EQ(moved.err, kUnauthenticated);
  const auto reached = elsewhere.Requests();
  ASSERT_EQ(reached.size(), 1U);
  EXPECT_EQ(reached[0].Header("Authorization"), std::nullopt);
}

// What the platform asks for under `path` is sent elsewhere: a login, a password and a token stay with
// the origin they were meant for, and only there does a redirect of them go through.
TEST(HostileRedirects, SecretsStayWithTheirOrigin) {
  MockPlatform elsewhere;
  elsewhere.AcceptAnyToken();
  for (const char* method : {"POST", "PATCH"}) {
    elsewhere.OnPrefix(method, "/", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"token", "stolen"}}));
    });
  }
  elsewhere.OnPrefix("GET", "/", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
  });
  const std::string otherPort = "http://127.0.0.1:" + std::to_string(elsewhere.Port());
  const std::string otherHost = "http://localhost:" + std::to_string(elsewhere.Port());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string method, path; // what is redirected
    int status;
    std::string location;
    int wantExit;
    std::string wantErr; // a part of standard error; {base} is the platform's address
  };
  const std::string bodyRefused = " refused: a request with a body is redirected only within its origin";
  const std::vector<Case> cases = {
      {"a login to another port",
       {"auth", "login"},
       "me@example.com\nsecret\n",
       "POST",
       "/v1/login",
       307,
       otherPort + "/v1/login",
       1,
       "Unsuccessful login: POST {base}/v1/login: redirect to " + otherPort + "/v1/login" + bodyRefused},
      {"a login to another host name",
       {"auth", "login"},
       "me@example.com\nsecret\n",
       "POST",
       "/v1/login",
       308,
       otherHost + "/v1/login",
       1,
       "redirect to " + otherHost + "/v1/login" + bodyRefused},
      {"a login turned into a GET elsewhere",
       {"auth", "login"},
       "me@example.com\nsecret\n",
       "POST",
       "/v1/login",
       303,
       otherPort + "/v1/login",
       1,
       bodyRefused},
      {"a password reset",
       {"auth", "reset-password"},
       "me@example.com\n",
       "POST",
       "/v1/reset-password",
       307,
       otherPort + "/",
       1,
       bodyRefused},
      {"a password change",
       {"auth", "update-password"},
       "old\nnew\nnew\n",
       "PATCH",
       "/v1/users/password",
       308,
       otherPort + "/",
       1,
       bodyRefused},
      {"a login within its origin",
       {"auth", "login"},
       "me@example.com\nsecret\n",
       "POST",
       "/v1/login",
       307,
       "/v1/login-here",
       0,
       ""},
      // The listing itself follows, without the token: the platform elsewhere lists nothing.
      {"a token to another port",
       {"ls"},
       "",
       "GET",
       "/v1/accounts/acc-1/deployments",
       307,
       otherPort + "/v1/accounts/acc-1/deployments",
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MockPlatform mock;
    mock.AcceptAnyToken();
    mock.On("POST", "/v1/login-here", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"token", "tok-1"},
                                                                      {"account", "acc-1"},
                                                                      {"user_name", "Ada"},
                                                                      {"billing_plan", "pro"}}));
    });
    mock.On(c.method, c.path, [&c](const RecordedRequest&) {
      MockResponse response;
      response.status = c.status;
      response.headers = {{"Location", c.location}};
      return response;
    });
    NuboRun nubo;
    nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
    const ProcessResult r = nubo(c.args, c.input);
    EXPECT_EQ(r.exitCode, c.wantExit) << r.err;
    std::string wantErr = c.wantErr;
    if (const std::size_t at = wantErr.find("{base}"); at != std::string::npos) {
      wantErr.replace(at, 6, mock.BaseUrl());
    }
    EXPECT_TRUE(Contains(r.err, wantErr)) << r.err;
    for (const RecordedRequest& request : elsewhere.Requests()) {
      EXPECT_EQ(request.body, "") << request.method << " " << request.target;
      EXPECT_EQ(request.Header("Authorization"), std::nullopt) << request.method << " " << request.target;
    }
    if (c.method != "GET") {
      EXPECT_EQ(elsewhere.Requests().size(), 0U);
    }
  }
}

TEST(HostileRedirects, TheTokenIsNeverSentInTheClear) {
  MockPlatform plain;
  plain.On("GET", "/v1/_token/valid", [](const RecordedRequest& request) {
    return MockResponse::Json(request.Header("Authorization") ? 200 : 401,
                              MockPlatform::Envelope(200, nullptr));
  });
  TestCertificateAuthority authority;
  const std::string downgrade = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/v1/_token/valid";
  TlsHttpServer secure(authority.Issue({"IP:127.0.0.1"}),
                       [&](const RecordedRequest&) { return redirectTo(downgrade); });
  NuboRun nubo;
  nubo.SetEnv("SSL_CERT_FILE", authority.WriteCertificate(nubo.Home() / "ca.pem"));
  nubo.WriteConfig("https://127.0.0.1:" + std::to_string(secure.Port()) + "/v1", "tok", "acc-1");
  const ProcessResult r = nubo({"ls"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, kUnauthenticated);
  ASSERT_EQ(secure.Requests().size(), 1U);
  EXPECT_EQ(secure.Requests()[0].Header("Authorization"), "bearer tok");

  // Nor a password: the message names both addresses.
  const ProcessResult login = nubo({"auth", "login"}, "me@example.com\nsecret\n");
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_TRUE(Contains(login.err, "POST https://127.0.0.1:" + std::to_string(secure.Port()) +
                                      "/v1/login: redirect to " + downgrade +
                                      " refused: it would leave https for plain http\n"))
      << login.err;
  EXPECT_EQ(plain.Requests().size(), 0U);
}

// Websocket frames written straight to the socket, as a server sends them (unmasked).
std::string frameHeader(unsigned char opcode, std::uint64_t length, bool fin = true) {
  std::string header(1, static_cast<char>((fin ? 0x80U : 0U) | opcode));
  if (length < 126) {
    header += static_cast<char>(length);
  } else if (length <= 0xffff) {
    header += static_cast<char>(126);
    header += static_cast<char>(length >> 8U);
    header += static_cast<char>(length & 0xffU);
  } else {
    header += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      header += static_cast<char>((length >> static_cast<unsigned>(shift)) & 0xffU);
    }
  }
  return header;
}

std::string frame(unsigned char opcode, const std::string& payload, bool fin = true) {
  return frameHeader(opcode, payload.size(), fin) + payload;
}

std::string closeFrame(std::uint16_t code, const std::string& reason) {
  std::string payload{static_cast<char>(code >> 8U), static_cast<char>(code & 0xffU)};
  return frame(0x8, payload + reason);
}

constexpr unsigned char kText = 0x1;
constexpr unsigned char kBinary = 0x2;
constexpr unsigned char kContinuation = 0x0;
constexpr unsigned char kPing = 0x9;

// The raw side of an accepted websocket: writes whatever it is given while a second thread reads and
// drops what the client sends (pongs, its close), so neither side can stall the other. Never answers a
// close: the connection ends when the client drops it.
void rawSession(MockPlatform::WebsocketStream& ws, const std::function<void(int)>& script) {
  const int fd = ws.next_layer().native_handle();
  std::thread drain([fd] {
    char chunk[4096];
    while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
  });
  script(fd);
  drain.join();
}

void sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return; // the client went away
    }
    sent += static_cast<std::size_t>(n);
  }
}

// Sends one message of `size` bytes of `fill` without holding it whole.
void sendLargeMessage(int fd, unsigned char opcode, std::size_t size, char fill,
                      const std::string& head = "") {
  sendAll(fd, frameHeader(opcode, size) + head);
  const std::string chunk(kMiB, fill);
  for (std::size_t left = size - head.size(); left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    sendAll(fd, chunk.substr(0, n));
    left -= n;
  }
}

std::string logLine(const std::string& message) {
  return Json{{"pod", "api-1"}, {"timestamp", "1"}, {"message", message}}.dump();
}

// A logged-in platform whose project "shop" runs the service "api".
struct SessionPlatform {
  MockPlatform mock;
  NuboRun nubo;
  SessionPlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"name", "shop"}}));
    });
    mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array({Json{{"name", "api"}}})));
    });
    nubo.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
  }
  void Logs(std::function<void(int)> script) {
    mock.OnWebsocket(
        "/v1/projects/name/shop/follow-logs",
        [script](MockPlatform::WebsocketStream& ws, const RecordedRequest&) { rawSession(ws, script); });
  }
  void Exec(std::function<void(int)> script) {
    mock.OnWebsocket("/v1/deployments/exec", [script](MockPlatform::WebsocketStream& ws,
                                                      const RecordedRequest&) { rawSession(ws, script); });
  }
};

TEST(HostileWebsocket, FollowLogs) {
  const std::string split = logLine("in three frames");
  struct Case {
    std::string name;
    std::function<void(int)> script;
    std::string wantTail; // the end of standard output
  };
  const std::vector<Case> cases = {
      {"a message split in frames with pings between them",
       [&](int fd) {
         sendAll(fd, frame(kText, split.substr(0, 5), false) + frame(kPing, "a") +
                         frame(kContinuation, split.substr(5, 10), false) + frame(kPing, "b") +
                         frame(kContinuation, split.substr(15)) + closeFrame(1000, ""));
         ::shutdown(fd, SHUT_WR); // and ends the connection, as a platform should
       },
       "[Press Ctrl+C to stop]\nin three frames\n"},
      // Then keeps the connection open after its close: the client ends it after a while.
      {"a ping flood",
       [](int fd) {
         std::string pings;
         for (int i = 0; i < 20000; ++i) {
           pings += frame(kPing, "flood");
         }
         for (int round = 0; round < 10; ++round) {
           sendAll(fd, pings);
         }
         sendAll(fd, frame(kText, logLine("after the flood")) + closeFrame(1000, ""));
       },
       "[Press Ctrl+C to stop]\nafter the flood\n"},
      {"a 100 MB log line",
       [](int fd) {
         sendAll(fd, frame(kText, logLine("before")));
         sendLargeMessage(fd, kText, 100 * kMiB, 'x', R"({"pod":"api-1","timestamp":"1","message":")");
         sendAll(fd, frame(kText, logLine("after")) + closeFrame(1000, ""));
       },
       "[Press Ctrl+C to stop]\nbefore\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionPlatform p;
    p.Logs(c.script);
    const Measured m = runMeasured(p.nubo, {"logs", "-f", "api"});
    EXPECT_FALSE(m.result.timedOut);
    EXPECT_EQ(m.result.exitCode, 0) << m.result.err;
    EXPECT_EQ(m.result.err, "");
    EXPECT_TRUE(m.result.out.ends_with(c.wantTail)) << m.result.out.substr(0, 500);
    EXPECT_LT(m.peakKb, kPeakMemoryLimitKb) << "KiB at the peak";
  }
}

TEST(HostileWebsocket, ExecOutputStreamsWithoutHoldingAMessage) {
  SessionPlatform p;
  p.Exec([](int fd) {
    sendAll(fd, frame(kBinary, "a", false) + frame(kPing, "") + frame(kContinuation, "b", false) +
                    frame(kContinuation, "c\n"));
    sendLargeMessage(fd, kBinary, 100 * kMiB, 'x');
    sendAll(fd, closeFrame(3001, "7"));
  });
  const Measured m = runMeasured(p.nubo, {"exec", "api", "cat", "big"}, false);
  EXPECT_FALSE(m.result.timedOut);
  EXPECT_EQ(m.result.exitCode, 7) << m.result.err;
  EXPECT_EQ(m.result.err, "");
  EXPECT_LT(m.peakKb, kPeakMemoryLimitKb) << "KiB at the peak";
}

// Interrupted while the platform floods it with output and then never answers the close: the session
// still ends, successfully, and the terminal is as it was.
TEST(HostileWebsocket, InterruptedExecRestoresTheTerminalWhenTheCloseIsNeverAnswered) {
  SessionPlatform p;
  const std::filesystem::path ready = p.nubo.Home() / "ready";
  p.Exec([&](int fd) {
    sendAll(fd, frame(kBinary, "$ "));
    std::ofstream(ready) << "";
    std::string pings;
    for (int i = 0; i < 1000; ++i) {
      pings += frame(kPing, "");
    }
    sendAll(fd, pings);
  });
  PtyOptions options;
  options.executable = "/bin/sh";
  // In the terminal's foreground group, with the terminal as input (a background job would get /dev/null),
  // and signalled once the session runs.
  options.args = {"-c",
                  std::string("exec 3<&0; stty -a; echo =====; ") + NUBO_BINARY +
                      " exec -it api sh <&3 3<&- & child=$!; while [ ! -e ready ]; do sleep 0.05; done; "
                      "kill -TERM $child; wait $child; echo status=$?; stty -a"};
  options.environment = DefaultEnvironment(p.nubo.Home());
  options.workingDirectory = p.nubo.Home();
  options.timeout = 30s;
  const PtyResult r = RunInPty(options);
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.timedOut) << r.transcript;
  EXPECT_TRUE(Contains(r.transcript, "status=143\r\n")) << r.transcript;
  const std::size_t split = r.transcript.find("status=");
  ASSERT_NE(split, std::string::npos);
  const std::string before = r.transcript.substr(0, r.transcript.find("====="));
  const std::string after = r.transcript.substr(split);
  for (const std::string& mode : {before, after}) {
    EXPECT_TRUE(Contains(mode, " icanon")) << mode;
    EXPECT_FALSE(Contains(mode, "-isig")) << mode;
    EXPECT_FALSE(Contains(mode, "-echo ")) << mode;
  }
}

// Texts meant to drive the terminal, each with what the client shows instead: as a table cell, and as
// a message or log line, which keep their line breaks.
struct TerminalAttack {
  std::string name;
  std::string raw;
  std::string inCell;
  std::string inText{}; // when not the same as in a cell
  const std::string& InText() const { return inText.empty() ? inCell : inText; }
};

const std::string kFFFD = "\xEF\xBF\xBD";

// A character as UTF-8, spelled out so that no bidirectional control sits in the source.
std::string utf8(char32_t rune) {
  std::string text;
  util::AppendUtf8(text, rune);
  return text;
}

const std::vector<TerminalAttack>& terminalAttacks() {
  static const std::vector<TerminalAttack> kAttacks = {
      {"CSI clear screen", "\x1b[H\x1b[2J", "^[[H^[[2J"},
      {"OSC 52 clipboard ended by BEL", "\x1b]52;c;cm0gLXJmIH4K\x07", "^[]52;c;cm0gLXJmIH4K^G"},
      {"OSC 0 title ended by ST", "\x1b]0;owned\x1b\\", "^[]0;owned^[\\"},
      {"8-bit CSI byte",
       "\x9b"
       "8m",
       kFFFD + "8m"},
      {"C1 CSI as UTF-8",
       "\xC2\x9B"
       "8m",
       kFFFD + "8m"},
      {"bidi override and isolate", utf8(0x202E) + "gpj.exe" + utf8(0x2066), kFFFD + "gpj.exe" + kFFFD},
      {"NUL, CR and DEL", std::string("a\0b\rc\x7f", 6), "a^@b^Mc^?"},
      {"line break", "one\ntwo", "one^Jtwo", "one\ntwo"},
  };
  return kAttacks;
}

// `text` as a JSON string with its bytes as they are: a hostile body need not be valid UTF-8.
std::string rawJsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[byte >> 4U];
      out += kHex[byte & 0xFU];
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Nothing a terminal would act on: no control byte but newline and tab, and no byte 0x80..0x9F, which
// the output of these runs (ASCII and U+FFFD) holds only as a C1 control, alone or encoded, or inside a
// bidirectional control.
void expectInert(const std::string& output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto byte = static_cast<unsigned char>(output[i]);
    const bool control = (byte < 0x20 && byte != '\n' && byte != '\t') || (byte >= 0x7F && byte <= 0x9F);
    EXPECT_FALSE(control) << "byte " << static_cast<int>(byte) << " at " << i << " of:\n" << output;
  }
}

// Without attributes or spinner frames, so that any control in the output came from the peer.
void plainOutput(NuboRun& nubo) {
  nubo.SetEnv("NO_COLOR", "1");
  nubo.SetEnv("NUBO_PROGRESS", "plain");
}

TEST(HostileText, TableCellsAndErrorsAreShownNotObeyed) {
  for (const TerminalAttack& attack : terminalAttacks()) {
    SCOPED_TRACE(attack.name);
    const std::string service = R"({"name":)" + rawJsonString("web" + attack.raw) +
                                R"(,"project_name":"shop","expected_replicas":1,"ready_replicas":1,)"
                                R"("size":"small","status":{"status":"deployed","comment":)" +
                                rawJsonString("note" + attack.raw) + "}}";
    Listing listed(rawJson(R"({"HttpStatus":200,"success":true,"message":"","data":[)" + service + "]}"));
    plainOutput(listed.nubo);
    const ProcessResult table = listed.nubo({"ls"});
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_TRUE(Contains(table.out, "web" + attack.inCell)) << table.out;
    EXPECT_TRUE(Contains(table.out, "DEPLOYED: note" + attack.inCell)) << table.out;
    expectInert(table.out + table.err);

    Listing refused(rawJson(R"({"HttpStatus":500,"success":false,"data":null,"message":)" +
                                rawJsonString("no" + attack.raw) + "}",
                            500));
    plainOutput(refused.nubo);
    const ProcessResult error = refused.nubo({"ls"});
    EXPECT_EQ(error.exitCode, 1);
    EXPECT_TRUE(Contains(error.err, "\nCannot perform command: no" + attack.InText() + "\n")) << error.err;
    expectInert(error.out + error.err);
  }
}

TEST(HostileText, LogLinesAreShownNotObeyed) {
  for (const TerminalAttack& attack : terminalAttacks()) {
    SCOPED_TRACE(attack.name);
    const std::string entry =
        R"({"pod":"api-1","timestamp":"1","message":)" + rawJsonString("log" + attack.raw + "\tend") + "}";
    SessionPlatform p;
    plainOutput(p.nubo);
    p.Logs([&](int fd) {
      // Binary: a text frame must be valid UTF-8, and a stray byte is not.
      sendAll(fd, frame(kBinary, entry) + closeFrame(1000, ""));
      ::shutdown(fd, SHUT_WR);
    });
    p.mock.On("GET", "/v1/projects/name/shop/logs", [&](const RecordedRequest&) {
      return rawJson(R"({"HttpStatus":200,"success":true,"message":"","data":[)" + entry + "]}");
    });
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"logs", "-f", "api"}, std::vector<std::string>{"logs", "api"}}) {
      SCOPED_TRACE(args[1]);
      const ProcessResult r = p.nubo(args);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.out.ends_with("\nlog" + attack.InText() + "\tend\n")) << r.out;
      expectInert(r.out + r.err);
    }
  }
}

} // namespace
} // namespace nubo::testing
