// The HTTP client against local servers: what goes on the wire, connection reuse, redirects and
// failures.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/transport/http_client.h"
#include "support/mock_platform.h"
#include "support/scripted_server.h"

namespace nubo::server {
namespace {

using testing::MockPlatform;
using testing::MockResponse;
using testing::RecordedRequest;
using testing::ScriptedServer;

// No proxy from the environment of whoever runs the tests.
HttpClientOptions direct() {
  HttpClientOptions options;
  options.proxies = {};
  return options;
}

// Takes the body and headers by value and moves them into the response, so a handler can pass
// temporaries. The content type has its own field, so a caller who lists only a Location header
// still gets text/plain.
MockResponse text(int status, std::string body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  MockResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = std::move(headers);
  response.contentType = "text/plain";
  return response;
}

// The location goes out exactly as given, which lets a test use a relative reference such as
// "r3?x=1" as well as an absolute URL.
MockResponse redirectTo(int status, const std::string& location) {
  return text(status, "", {{"Location", location}});
}

// Answers every request of every connection with `reply`.
ScriptedServer::Script alwaysReply(std::string reply) {
  // The script is called after this function has returned, so the lambda owns the reply instead of
  // referring to the parameter. An empty result from ReadRequest means that no further request
  // came, and ends the connection's loop.
  return [reply = std::move(reply)](ScriptedServer::Connection& connection) {
    while (!connection.ReadRequest().empty()) {
      connection.Write(reply);
    }
  };
}

// A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
unsigned short unusedPort() {
  boost::asio::io_context context;
  // Port 0 makes the system choose a free port. The acceptor is closed when the function returns,
  // so a later connection to that port is refused rather than accepted.
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Compares the recorded request as one string, so the order, spelling and case of the headers
// count as much as their values. All five methods go through one client, which also shows that
// none of them spoils the connection for the next.
TEST(HttpClient, SendsExactlyTheGivenHeadersAndBody) {
  ScriptedServer server(alwaysReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Answer: yes\r\n\r\nok"));
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  const struct {
    const char* method;
    // Absent and empty are separate inputs, yet both lead to "Content-Length: 0" for the methods
    // that normally carry a body (PUT and PATCH here). GET and DELETE without a body get no length
    // at all.
    std::optional<std::string> body;
    const char* tail; // what follows the caller's headers
  } cases[] = {
      {"POST", R"({"a":1})", "User-Agent: nubo\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
      {"PUT", "", "User-Agent: nubo\r\nContent-Length: 0\r\n\r\n"},
      {"PATCH", std::nullopt, "User-Agent: nubo\r\nContent-Length: 0\r\n\r\n"},
      {"GET", std::nullopt, "User-Agent: nubo\r\n\r\n"},
      {"DELETE", std::nullopt, "User-Agent: nubo\r\n\r\n"},
  };
  HttpClient client(direct());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const auto response =
        client.Send({c.method,
                     server.BaseUrl() + "/v1/x?name=a%20b",
                     {{"X-B", "1"}, {"Content-Type", "application/json"}, {"authorization", "bearer"}},
                     c.body});
    ASSERT_TRUE(response) << response.Err().Message();
    EXPECT_EQ(response->StatusLine(), "200 OK");
    EXPECT_EQ(response->body, "ok");
    // The server sent "X-Answer", so this passes only if the lookup ignores case.
    EXPECT_EQ(response->Header("x-answer"), "yes");
    // The caller gave no Host, so the client puts its own first; the caller's headers follow in
    // their order and spelling, then the tail. The escaped "%20" must reach the server as it was
    // written, neither decoded nor escaped again.
    EXPECT_EQ(server.Requests().back(), std::string(c.method) +
                                            " /v1/x?name=a%20b HTTP/1.1\r\nHost: " + host +
                                            "\r\nX-B: 1\r\nContent-Type: application/json\r\n"
                                            "authorization: bearer\r\n" +
                                            c.tail);
  }
  EXPECT_EQ(server.Connections(), 1U);
}

// Host and User-Agent from the caller take the place of the client's own and keep the caller's
// order. The two headers that would describe the body are dropped, and the length is counted from
// "abc", giving 3. Had the 99 gone out, a server relying on it would wait for 96 more bytes.
TEST(HttpClient, CallerHeadersReplaceHostAndUserAgentAndNeverFrameTheBody) {
  // A 204 response has no body by definition, so the client knows where it ends without a
  // Content-Length and need not wait for the connection to close.
  ScriptedServer server(alwaysReply("HTTP/1.1 204 No Content\r\n\r\n"));
  HttpClient client(direct());
  const auto response = client.Send({"POST",
                                     server.BaseUrl() + "/",
                                     {{"User-Agent", "other"},
                                      {"Host", "api.example"},
                                      {"Content-Length", "99"},
                                      {"Transfer-Encoding", "chunked"}},
                                     "abc"});
  ASSERT_TRUE(response) << response.Err().Message();
  EXPECT_EQ(server.Requests().at(0),
            "POST / HTTP/1.1\r\nUser-Agent: other\r\nHost: api.example\r\nContent-Length: 3\r\n\r\nabc");
}

// HTTP/1.1 connections persist unless "Connection: close" is sent, while HTTP/1.0 ones end unless
// "Connection: keep-alive" is sent. The cases cover both defaults and both exceptions, plus a
// chunked body, whose end has to be read completely before the connection can serve again.
TEST(HttpClient, KeepsTheConnectionUnlessTheServerEndsIt) {
  const struct {
    const char* name;
    const char* reply;
    std::size_t connections; // after two requests
  } cases[] = {
      {"HTTP/1.1", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", 1},
      {"HTTP/1.1 chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 1},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\na", 1},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\na", 2},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected count also drives the server: 2 means each request needs its own connection, so
    // the script returns after one reply, which closes it as the reply announced.
    const bool closes = c.connections == 2;
    ScriptedServer server([&c, closes](ScriptedServer::Connection& connection) {
      while (!connection.ReadRequest().empty()) {
        connection.Write(c.reply);
        if (closes) {
          return;
        }
      }
    });
    // Both requests must share this client, since the kept connection belongs to it; a new client
    // and server for each case keep the counts independent.
    HttpClient client(direct());
    for (int i = 0; i < 2; ++i) {
      const auto response = client.Send({"GET", server.BaseUrl() + "/", {}, {}});
      ASSERT_TRUE(response) << response.Err().Message();
      EXPECT_EQ(response->body, "a");
    }
    EXPECT_EQ(server.Connections(), c.connections);
  }
}

TEST(HttpClient, ReusesTheConnectionWithTheMockPlatform) {
  MockPlatform mock;
  mock.On("GET", "/v1/a", [](const RecordedRequest&) { return text(200, "a"); });
  // Echoing the request body shows that the payload arrived whole on a connection that had already
  // carried another request.
  mock.On("POST", "/v1/b", [](const RecordedRequest& request) { return text(201, request.body); });
  HttpClient client(direct());
  EXPECT_EQ(client.Send({"GET", mock.ApiRoot() + "/a", {}, {}})->body, "a");
  EXPECT_EQ(client.Send({"POST", mock.ApiRoot() + "/b", {}, "payload"})->body, "payload");
  EXPECT_EQ(client.Send({"GET", mock.ApiRoot() + "/a", {}, {}})->status, 200);
  EXPECT_EQ(mock.Connections(), 1U);
}

// A kept connection can die between two requests, so a request that gets no byte of an answer
// there is sent once more on a new connection. This holds for POST too, which is what both servers
// receive.
TEST(HttpClient, SendsAgainWhenTheServerClosedAKeptConnection) {
  // First connection: answers once, then takes the next request and closes without answering, as a
  // server does when its idle timeout strikes just as the request arrives.
  ScriptedServer raced([](ScriptedServer::Connection& connection) {
    connection.ReadRequest();
    // The body is one byte longer than the connection's index, so the first connection answers "x"
    // and the second "xx", each with a matching length.
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(connection.Index() + 1) +
                     "\r\n\r\n" + std::string(connection.Index() + 1, 'x'));
    // Only the first connection swallows a second request and closes. The repeated request arrives
    // with index 1, is answered at once, and the script ends.
    if (connection.Index() == 0) {
      connection.ReadRequest();
    }
  });
  // Closes right after answering, while the client keeps the connection.
  ScriptedServer idleClose([](ScriptedServer::Connection& connection) {
    connection.ReadRequest();
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  });
  for (ScriptedServer* server : {&raced, &idleClose}) {
    // A new client for each server, so the first POST always opens a connection and the second one
    // finds it kept.
    HttpClient client(direct());
    ASSERT_TRUE(client.Send({"POST", server->BaseUrl() + "/first", {}, "1"}));
    const auto second = client.Send({"POST", server->BaseUrl() + "/second", {}, "2"});
    ASSERT_TRUE(second) << second.Err().Message();
    EXPECT_EQ(server->Connections(), 2U);
  }
  // The three are "/first", "/second" without an answer, and "/second" again on the new
  // connection.
  EXPECT_EQ(raced.Requests().size(), 3U);
}

// The counterpart of the test above: on a new connection there is no idle timeout to blame, so
// even a close without a single byte is reported instead of retried.
TEST(HttpClient, ReportsBrokenResponsesWithoutSendingAgain) {
  const struct {
    const char* name;
    const char* reply;
    const char* error; // after "GET http://127.0.0.1:PORT/: "
    // True until a complete head has been parsed. "header cut" therefore counts as no response
    // although its status line arrived, while "body cut" and "chunks cut" do not.
    bool noResponse;   // no response head arrived
  } cases[] = {
      {"nothing", "", "read response: server closed the connection without sending a response", true},
      {"header cut", "HTTP/1.1 200 OK\r\nContent-Le",
       "read response: connection closed before the whole response arrived", true},
      {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "read response: connection closed before the whole response arrived", false},
      {"chunks cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       "read response: connection closed before the whole response arrived", false},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "malformed HTTP response: bad version", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](ScriptedServer::Connection& connection) {
      connection.ReadRequest();
      connection.Write(c.reply);
    });
    HttpClient client(direct());
    const auto response = client.Send({"GET", server.BaseUrl() + "/", {}, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.Err().Message(), "GET " + server.BaseUrl() + "/: " + c.error);
    EXPECT_EQ(response.Err().Is(NoResponse()), c.noResponse);
    // A single recorded request shows that the failure was not followed by a second attempt.
    EXPECT_EQ(server.Requests().size(), 1U);
  }

  // Part of an answer on a kept connection: the server saw the request, so it is not sent again.
  ScriptedServer server([](ScriptedServer::Connection& connection) {
    connection.ReadRequest();
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
    connection.ReadRequest();
    // Promises 10 bytes and sends 3 before the script returns and closes the connection.
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  });
  HttpClient client(direct());
  ASSERT_TRUE(client.Send({"GET", server.BaseUrl() + "/", {}, {}}));
  EXPECT_FALSE(client.Send({"GET", server.BaseUrl() + "/", {}, {}}));
  // A repeated request would have needed a second connection, so a count of 1 rules it out.
  EXPECT_EQ(server.Connections(), 1U);
}

// A reason sent by the server wins, even an unusual one such as "Nope". With none, the standard
// text for the code is filled in, whether or not the space after the code is there. 299 has no
// standard text, so the status line is the bare number without a trailing space.
TEST(HttpClient, UsesTheStandardReasonWhenNoneWasSent) {
  const struct {
    const char* statusLine;
    const char* want;
  } cases[] = {
      {"HTTP/1.1 500 ", "500 Internal Server Error"},
      {"HTTP/1.1 500", "500 Internal Server Error"},
      {"HTTP/1.1 404 Nope", "404 Nope"},
      {"HTTP/1.1 299 ", "299"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(alwaysReply(std::string(c.statusLine) + "\r\nContent-Length: 0\r\n\r\n"));
    HttpClient client(direct());
    const auto response = client.Send({"GET", server.BaseUrl() + "/", {}, {}});
    ASSERT_TRUE(response) << c.statusLine << ": " << response.Err().Message();
    EXPECT_EQ(response->StatusLine(), c.want);
  }
}

// Covers the three ways a response can mark the end of its body. With "until close" no size is
// announced, so the excess can be noticed only by counting what arrives. The chunk size 3e9 is
// hexadecimal for 1001.
TEST(HttpClient, LimitsTheBodySize) {
  const std::string big(1001, 'x');
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" + big},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + big + "\r\n0\r\n\r\n"},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Serves one request and then closes. The close is what ends the body in the last case, and it
    // makes the second client below use a connection of its own.
    ScriptedServer server([&c](ScriptedServer::Connection& connection) {
      connection.ReadRequest();
      connection.Write(c.reply);
    });
    HttpClientOptions options = direct();
    options.maxBodyBytes = 1000;
    HttpClient client(options);
    const auto response = client.Send({"GET", server.BaseUrl() + "/", {}, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.Err().Message(), "GET " + server.BaseUrl() + "/: response body exceeds 1000 bytes");
    // The limit is inclusive: 1001 bytes fail against 1000 and pass against 1001. The changed
    // options take effect through a newly built client.
    options.maxBodyBytes = 1001;
    EXPECT_EQ(HttpClient(options).Send({"GET", server.BaseUrl() + "/", {}, {}})->body, big);
  }
}

TEST(HttpClient, FollowsRedirects) {
  MockPlatform mock;
  mock.On("GET", "/r1", [](const RecordedRequest&) { return redirectTo(302, "/dir/r2"); });
  // Resolved against "/dir/r2" this becomes "/dir/r3?x=1". The next hop's "../final" then resolves
  // against "/dir/r3" to "/final", and the query is not carried along, as the echoed target shows.
  mock.On("GET", "/dir/r2", [](const RecordedRequest&) { return redirectTo(301, "r3?x=1"); });
  mock.On("GET", "/dir/r3", [](const RecordedRequest&) { return redirectTo(308, "../final"); });
  mock.On("GET", "/final",
          [](const RecordedRequest& request) { return text(200, "arrived " + request.target); });
  mock.On("GET", "/loop", [](const RecordedRequest&) { return redirectTo(307, "/loop"); });
  mock.On("GET", "/ftp", [](const RecordedRequest&) { return redirectTo(302, "ftp://127.0.0.1/file"); });
  // Without a Location there is nowhere to go, so the 302 itself is handed to the caller as a
  // normal response.
  mock.On("GET", "/bare", [](const RecordedRequest&) { return text(302, "no location"); });
  HttpClient client(direct());

  const auto chain = client.Send({"GET", mock.BaseUrl() + "/r1", {}, {}});
  ASSERT_TRUE(chain) << chain.Err().Message();
  EXPECT_EQ(chain->body, "arrived /final");

  const auto loop = client.Send({"GET", mock.BaseUrl() + "/loop", {}, {}});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.Err().Message(), "GET " + mock.BaseUrl() + "/loop: stopped after 10 redirects");
  // The original request plus the 10 redirects that were followed; the 11th redirect is the one
  // that stops it.
  EXPECT_EQ(mock.Hits("GET", "/loop"), 11U);

  const auto ftp = client.Send({"GET", mock.BaseUrl() + "/ftp", {}, {}});
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.Err().Message(),
            "GET " + mock.BaseUrl() + "/ftp: redirect to unsupported protocol scheme \"ftp\"");
  // The caller's request was valid and only the server's answer was not usable, so this is a
  // different kind of error from asking for an ftp URL directly.
  EXPECT_FALSE(ftp.Err().Is(InvalidRequest()));

  EXPECT_EQ(client.Send({"GET", mock.BaseUrl() + "/bare", {}, {}})->StatusLine(), "302 Found");
}

// After 301, 302 and 303 a POST continues as a GET without its body; 307 and 308 repeat the method
// and body unchanged. Other headers survive in both groups.
TEST(HttpClient, RedirectsChangeMethodAndBodyByStatus) {
  const struct {
    int status;
    const char* method;
    const char* body;
  } cases[] = {
      {301, "GET", ""},         {302, "GET", ""},         {303, "GET", ""},
      {307, "POST", "payload"}, {308, "POST", "payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    MockPlatform mock;
    mock.On("POST", "/from", [&c](const RecordedRequest&) { return redirectTo(c.status, "/to"); });
    // Only the expected method is registered for the target, so arriving with the wrong one does
    // not reach this handler.
    mock.OnPrefix(c.method, "/to", [](const RecordedRequest&) { return text(200, "done"); });
    HttpClient client(direct());
    const auto response = client.Send({"POST", mock.BaseUrl() + "/from", {{"X-Keep", "1"}}, "payload"});
    ASSERT_TRUE(response) << response.Err().Message();
    const RecordedRequest landed = mock.Requests().back();
    EXPECT_EQ(landed.method, c.method);
    EXPECT_EQ(landed.body, c.body);
    // A dropped body must take its Content-Length with it, or the GET would announce bytes that
    // never follow.
    EXPECT_EQ(landed.Header("Content-Length").has_value(), std::string(c.method) == "POST");
    EXPECT_EQ(landed.Header("X-Keep"), "1");
  }
}

// Authorization and Cookie are passed on only if host and port stay the same, whereas an ordinary
// header such as X-Other follows every redirect here.
TEST(HttpClient, RedirectsKeepCredentialsWithinTheirOriginOnly) {
  MockPlatform other;
  other.OnPrefix("GET", "/", [](const RecordedRequest&) { return text(200, "other"); });
  MockPlatform mock;
  // Catches "/in", where the redirects land. The exact paths registered below have to take
  // precedence over this prefix, or no redirect would be sent.
  mock.OnPrefix("GET", "/", [](const RecordedRequest&) { return text(200, "landed"); });
  // Reaches the same server under another host name. Origins are compared by name rather than by
  // the address behind it, so the credentials are dropped here as well.
  const std::string localhost = "http://localhost:" + std::to_string(mock.Port());
  mock.On("GET", "/to-localhost", [&](const RecordedRequest&) { return redirectTo(302, localhost + "/in"); });
  mock.On("GET", "/to-self", [&](const RecordedRequest&) { return redirectTo(302, mock.BaseUrl() + "/in"); });
  mock.On("GET", "/to-other-port",
          [&](const RecordedRequest&) { return redirectTo(302, other.BaseUrl() + "/in"); });
  const struct {
    const char* path;
    // The server whose last request is inspected; for "/to-localhost" that is still the mock
    // itself.
    const MockPlatform* lands;
    bool keeps;
  } cases[] = {{"/to-self", &mock, true}, {"/to-localhost", &mock, false}, {"/to-other-port", &other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpClient client(direct());
    const auto response = client.Send({"GET",
                                       mock.BaseUrl() + c.path,
                                       {{"Authorization", "bearer t"}, {"Cookie", "c=1"}, {"X-Other", "o"}},
                                       {}});
    ASSERT_TRUE(response) << response.Err().Message();
    const RecordedRequest landed = c.lands->Requests().back();
    EXPECT_EQ(landed.path, "/in");
    EXPECT_EQ(landed.Header("Authorization").has_value(), c.keeps);
    EXPECT_EQ(landed.Header("Cookie").has_value(), c.keeps);
    EXPECT_EQ(landed.Header("X-Other"), "o");
  }
}

// These errors are found by looking at the request alone. Their messages are the bare reason,
// without the "GET URL: " in front that failures during an exchange carry, and all are of the
// InvalidRequest kind. A line break in a header value is refused because it would start a header
// line of its own.
TEST(HttpClient, RejectsUnusableRequestsBeforeConnecting) {
  ScriptedServer server(alwaysReply("HTTP/1.1 204 No Content\r\n\r\n"));
  const std::string url = server.BaseUrl() + "/";
  const struct {
    HttpRequest request;
    std::string message;
  } cases[] = {
      {{"GET", "::", {}, {}}, R"(parse "::": missing scheme)"},
      {{"GET", "http://h:99999/", {}, {}}, R"(parse "http://h:99999/": invalid port ":99999" after host)"},
      {{"GET", "ftp://127.0.0.1/", {}, {}}, R"(unsupported protocol scheme "ftp")"},
      {{"G T", url, {}, {}}, R"(invalid method "G T")"},
      {{"", url, {}, {}}, R"(invalid method "")"},
      {{"GET", url, {{"Bad Name", "v"}}, {}}, R"(invalid header field name "Bad Name")"},
      {{"GET", url, {{"X-Inject", "a\r\nEvil: 1"}}, {}}, R"(invalid header field value for "X-Inject")"},
  };
  HttpClient client(direct());
  for (const auto& c : cases) {
    const auto response = client.Send(c.request);
    ASSERT_FALSE(response) << c.message;
    EXPECT_EQ(response.Err().Message(), c.message);
    EXPECT_TRUE(response.Err().Is(InvalidRequest())) << c.message;
  }
  // The server was there and ready, so a count of 0 shows that the checks come before any
  // connection is opened.
  EXPECT_EQ(server.Connections(), 0U);
}

TEST(HttpClient, ReportsConnectionFailures) {
  HttpClient client(direct());
  const std::string port = std::to_string(unusedPort());
  const auto refused = client.Send({"GET", "http://127.0.0.1:" + port + "/v1", {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.Err().Message(),
            "GET http://127.0.0.1:" + port + "/v1: dial tcp 127.0.0.1:" + port + ": connection refused");
  EXPECT_TRUE(refused.Err().Is(ConnectionRefused()));
  // One error can be of several kinds: a refused connection is also a case of no response, which
  // lets a caller test for the broad kind or the narrow one.
  EXPECT_TRUE(refused.Err().Is(NoResponse()));
  EXPECT_FALSE(refused.Err().Is(InvalidRequest()));

  // The top-level domain "invalid" is reserved and never resolves. The resolver's own wording
  // differs between systems, so only the start of the message is compared.
  const auto unknown = client.Send({"GET", "http://nosuch.invalid/v1", {}, {}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.Err().Message().starts_with("GET http://nosuch.invalid/v1: lookup nosuch.invalid: "))
      << unknown.Err().Message();
  EXPECT_FALSE(unknown.Err().Is(ConnectionRefused()));
  EXPECT_TRUE(unknown.Err().Is(NoResponse()));
}

// Each case sets off one limit and checks that the message names it. The idle limit has two
// wordings, depending on whether the response head had arrived before the silence.
TEST(HttpClient, EndsARequestAtItsTimeLimit) {
  // Long enough for the server's thread to send what it sends first, even on a loaded machine.
  constexpr auto kLimit = std::chrono::milliseconds(300);
  const struct {
    const char* name;
    const char* reply; // then nothing, until the client gives up
    bool total;        // the limit on the whole request, else the one on waiting for data
    const char* error; // after "GET http://127.0.0.1:PORT/: "
    bool noResponse;
  } cases[] = {
      {"whole request", "", true, "request timed out", true},
      {"silent server", "", false, "no response within 300ms", true},
      {"head, then silence", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false,
       "read response: no data for 300ms", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads the request, and then waits for one that never comes.
    ScriptedServer server([&c](ScriptedServer::Connection& connection) {
      connection.ReadRequest();
      connection.Write(c.reply);
      // Holds the connection open. Returning here would close it, and the client would report a
      // closed connection instead of running into its limit.
      connection.ReadRequest();
    });
    // Only the limit under test is shortened and the other keeps its default, so the error can
    // come from just one of them. The conditional selects the member itself, which is why it can
    // be assigned to.
    HttpClientOptions options = direct();
    (c.total ? options.totalTimeout : options.idleTimeout) = kLimit;
    HttpClient client(options);
    const auto response = client.Send({"GET", server.BaseUrl() + "/", {}, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.Err().Message(), "GET " + server.BaseUrl() + "/: " + c.error);
    EXPECT_EQ(response.Err().Is(NoResponse()), c.noResponse);
  }
}

// A given duration applies to connecting and to idling alike. Units can be combined and fractions
// are allowed: "1m30s" is 90,000 ms and "1.5h" is 5,400,000 ms.
TEST(HttpTimeouts, OneDurationSetsBothLimits) {
  using std::chrono::milliseconds;
  const struct {
    const char* setting;
    milliseconds want; // both limits
  } valid[] = {
      {"500ms", milliseconds(500)},      {"2s", milliseconds(2000)}, {"1m30s", milliseconds(90'000)},
      {"1.5h", milliseconds(5'400'000)}, {"1ns", milliseconds(1)}, // rounded up, never to no limit at all
  };
  for (const auto& c : valid) {
    const auto timeouts = ParseHttpTimeouts(c.setting);
    ASSERT_TRUE(timeouts) << c.setting << ": " << timeouts.Err().Message();
    EXPECT_EQ(timeouts->connect, c.want) << c.setting;
    EXPECT_EQ(timeouts->idle, c.want) << c.setting;
  }
  const auto defaults = ParseHttpTimeouts("");
  ASSERT_TRUE(defaults);
  // Without a setting the two limits differ, unlike with a given duration, which makes them equal.
  EXPECT_EQ(defaults->connect, std::chrono::seconds(30));
  EXPECT_EQ(defaults->idle, std::chrono::seconds(120));

  // A number needs its unit, so "30" fails; zero and negative durations are refused, and so is a
  // space before the unit. The message quotes the setting as it was written.
  for (const char* setting : {"abc", "30", "0", "0s", "-2s", "2 s"}) {
    const auto timeouts = ParseHttpTimeouts(setting);
    ASSERT_FALSE(timeouts) << setting;
    EXPECT_EQ(timeouts.Err().Message(), std::string("invalid value \"") + setting +
                                            "\" for NUBO_HTTP_TIMEOUT: must be a positive duration such as "
                                            "500ms, 2s or 1m30s");
  }
}

// One client is shared by two threads. Each path is unique through its prefix and number and comes
// back as the body, so a response handed to the wrong thread shows up as a mismatch.
TEST(HttpClient, SurvivesUseFromTwoThreads) {
  MockPlatform mock;
  mock.OnPrefix("GET", "/n/", [](const RecordedRequest& request) { return text(200, request.path); });
  HttpClient client(direct());
  const auto work = [&](const std::string& prefix) {
    for (int i = 0; i < 20; ++i) {
      const std::string path = "/n/" + prefix + std::to_string(i);
      const auto response = client.Send({"GET", mock.BaseUrl() + path, {}, {}});
      // Tests the response before reading its body, and a failure does not end the loop, so the
      // total below still reflects all the requests.
      EXPECT_TRUE(response && response->body == path);
    }
  };
  std::thread other(work, "a");
  work("b");
  // Has to come before the count, which is final only when both threads are done, and before the
  // locals that the lambda refers to go out of scope.
  other.join();
  // Twice 20 requests: none was lost and none was sent a second time.
  EXPECT_EQ(mock.Requests().size(), 40U);
}

} // namespace
} // namespace nubo::server
