// The platform as a server facing many clients at once: slow or silent connections are dropped at
// their time limits, idle ones cost no slot another client needs, a cap answers rather than closes,
// and release files are sent in pieces, by range and against validators.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "journey/journey.h"

namespace nubo::testing {
namespace {

namespace fs = std::filesystem;

// Every wait on the server is bounded by this, far above what any answer takes.
constexpr std::chrono::seconds kPatience{30};

unsigned short portOf(const std::string& apiRoot) {
  const std::size_t start = apiRoot.rfind(':') + 1;
  return static_cast<unsigned short>(std::stoi(apiRoot.substr(start, apiRoot.find('/', start) - start)));
}

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers; // names in lower case
  std::string body;

  // A missing header reads as "", the same as an empty one. The range cases rely on this to expect
  // no Content-Range.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A TCP client on loopback, from `source`: every 127.x address is this machine, so a test can stand
// for several client addresses.
class Client {
public:
  // Failure does not throw; callers learn of it from Connected or from a failing Send.
  Client(unsigned short port, const std::string& source = "127.0.0.1") {
    // SOCK_CLOEXEC keeps the descriptor out of programs started later, which could otherwise hold
    // the connection open after this client has closed it.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port stays 0 and the system picks a free one; only the address is fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // The bind must precede the connect, since it sets the address the server sees. The chain
    // stops at the first step that fails.
    connected_ = fd_ >= 0 &&
                 ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&    // NOLINT
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0; // NOLINT
  }
  // Closing is what frees the connection's place on the server, which the cap test uses by
  // destroying one client.
  ~Client() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  // A copy would close the same descriptor a second time. Lists of clients therefore hold
  // pointers.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }

  // Empty text succeeds without sending anything, which the "nothing sent" case needs.
  bool Send(std::string_view text) const {
    while (!text.empty()) {
      // send may take just part of the text, hence the loop. With MSG_NOSIGNAL a connection closed
      // by the server gives an error here instead of a SIGPIPE that would end the test program.
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Some bytes, "" once the server has closed (or after kPatience without any).
  std::string ReadSome() {
    pollfd p{fd_, POLLIN, 0};
    // A failed poll is counted as a timeout too.
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())) <= 0) {
      timedOut_ = true;
      return "";
    }
    std::array<char, std::size_t{64} << 10U> buffer{};
    // Zero is an orderly close and a negative result an error such as a reset. Both give ""
    // without setting timedOut_, so ReadToEnd takes either as the connection having ended.
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : "";
  }

  // Whatever comes until the server closes the connection; false when it did not within kPatience.
  bool ReadToEnd(std::string& received) {
    // kPatience applies to each piece, not to the whole. Bytes that ReadResponse has left in
    // pending_ are not added to received.
    for (std::string piece = ReadSome(); !piece.empty(); piece = ReadSome()) {
      received += piece;
    }
    return !timedOut_;
  }

  // One response; nullopt when the connection ended first. With `sink`, the body goes there in
  // pieces (offset, bytes) instead of into the response.
  std::optional<RawResponse>
  ReadResponse(const std::function<void(std::uint64_t, std::string_view)>& sink = nullptr) {
    // The head can arrive over several reads, and the blank line itself may be split between two,
    // so the search runs over everything gathered so far.
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      std::string piece = ReadSome();
      if (piece.empty()) {
        return std::nullopt;
      }
      pending_ += piece;
    }
    const std::size_t end = pending_.find("\r\n\r\n");
    RawResponse response;
    std::istringstream head(pending_.substr(0, end));
    // Drops the head and its four closing bytes. What remains is the start of the body, or of a
    // later response on the same connection.
    pending_.erase(0, end + 4);
    std::string line;
    std::getline(head, line);
    // "HTTP/1.1 " is nine characters long, so the three digits of the status start at index 9.
    response.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      // Header names are case-insensitive in HTTP; lower case lets Header find them by one
      // spelling. The cast matters because std::tolower is undefined for negative values.
      for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // std::getline splits at the newline and leaves the carriage return, which is trimmed here
      // together with trailing spaces.
      value.erase(value.find_last_not_of("\r ") + 1);
      // If a name is repeated, the last value stays.
      response.headers[name] = value;
    }
    // Stays 0 when Content-Length is missing or not a number, and the response is then taken to
    // have no body.
    std::uint64_t length = 0;
    const std::string declared = response.Header("content-length");
    std::from_chars(declared.data(), declared.data() + declared.size(), length);
    std::uint64_t offset = 0;
    while (offset < length) {
      if (pending_.empty()) {
        pending_ = ReadSome();
        if (pending_.empty()) {
          // A body shorter than declared is no response at all, so a cut download cannot pass for
          // a complete one.
          return std::nullopt;
        }
      }
      // Takes no more than the body still lacks. With 10 bytes pending and 4 missing, 4 are taken
      // and 6 stay for the next response.
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(pending_.size(), length - offset));
      if (sink) {
        // The view points into pending_, which is erased just below, so a sink must use or copy
        // the bytes before it returns.
        sink(offset, std::string_view(pending_).substr(0, take));
      } else {
        response.body.append(pending_, 0, take);
      }
      pending_.erase(0, take);
      offset += take;
    }
    return response;
  }

private:
  int fd_ = -1;
  bool connected_ = false;
  // Once set, it stays set, so ReadToEnd also returns false after an earlier timeout.
  bool timedOut_ = false;
  std::string pending_;
};

// No Connection header is sent, and HTTP/1.1 then keeps the connection open by default. The tests
// with idle connections depend on that.
std::string getRequest(const std::string& path, const std::vector<std::string>& headers = {}) {
  std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const std::string& header : headers) {
    request += header + "\r\n";
  }
  return request + "\r\n";
}

// One request on a fresh connection.
std::optional<RawResponse> fetch(unsigned short port, const std::string& path,
                                 const std::vector<std::string>& headers = {}) {
  // Closed on return, so a fetch does not keep a place on the server.
  Client client(port);
  if (!client.Connected() || !client.Send(getRequest(path, headers))) {
    return std::nullopt;
  }
  return client.ReadResponse();
}

// The most memory the process has held at once, in bytes.
std::uint64_t peakMemoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The line reads like "VmHWM:  2048 kB". The label is six characters, std::stoull skips the
    // blanks and stops before the unit, and the result here would be 2097152 bytes.
    if (line.starts_with("VmHWM:")) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  // Reached when the process or the line is gone; a caller must not take it for a measurement.
  return 0;
}

TEST(ServerLimits, SlowOrSilentConnectionsAreDroppedAtTheirLimits) {
  TempDir data;
  // One second for each limit, far below the 30 seconds of kPatience, so a connection that ends in
  // time was ended by the server.
  PlatformProcess platform(data.Path() / "data",
                           {"--header-timeout", "1s", "--body-timeout", "1s", "--idle-timeout", "1s"});
  ASSERT_EQ(platform.Start(), "");
  const unsigned short port = portOf(platform.ApiRoot());
  struct Case {
    const char* name;
    std::string sent;
    int answered; // the status answered before the connection is dropped; 0 for none
  };
  // Each case stalls at another point: before the head, inside it, in the body after 9 of the 100
  // bytes promised, and after a complete exchange. The last gets 401 because the request carries
  // no token.
  const std::vector<Case> cases = {
      {"nothing sent", "", 0},
      {"half a header", "GET /v1/projects HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/js", 0},
      {"a body cut short",
       "POST /v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"email\":", 0},
      {"nothing after an answer", getRequest("/v1/projects"), 401},
  };
  // All at once, so that the limits run side by side.
  std::vector<std::unique_ptr<Client>> clients;
  for (const Case& c : cases) {
    clients.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(clients.back()->Connected()) << c.name;
    ASSERT_TRUE(clients.back()->Send(c.sent)) << c.name;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (cases[i].answered != 0) {
      // The answer has to be read first, so that what ReadToEnd collects is just what follows it.
      const auto response = clients[i]->ReadResponse();
      ASSERT_TRUE(response.has_value());
      EXPECT_EQ(response->status, cases[i].answered);
    }
    std::string rest;
    EXPECT_TRUE(clients[i]->ReadToEnd(rest)) << "the connection was not dropped";
    // The drop is silent: no error response is sent before the close.
    EXPECT_EQ(rest, "");
  }
  // The server itself goes on.
  const auto after = fetch(port, "/v1/projects");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 401);
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

// Keep-alive connections that did one request each and now wait, from `sources`, `each` per address.
std::vector<std::unique_ptr<Client>> idleClients(unsigned short port, const std::vector<std::string>& sources,
                                                 std::size_t each) {
  std::vector<std::unique_ptr<Client>> clients;
  std::size_t served = 0;
  for (const std::string& source : sources) {
    for (std::size_t i = 0; i < each; ++i) {
      // One finished request puts the connection into the idle state between requests, unlike one
      // that has not sent anything.
      auto client = std::make_unique<Client>(port, source);
      const auto response = client->Connected() && client->Send(getRequest("/v1/projects"))
                                ? client->ReadResponse()
                                : std::nullopt;
      // Without a token 401 is the normal answer here, and it proves that the server handled the
      // request.
      served += response && response->status == 401 ? 1U : 0U;
      // Kept even when unanswered, so that the count below differs and the failure shows.
      clients.push_back(std::move(client));
    }
  }
  // A failed expectation does not stop the calling test, which is why callers check HasFailure
  // afterwards.
  EXPECT_EQ(served, clients.size()) << "connections answered";
  return clients;
}

// Each connection still answers: none was closed to make room.
void expectAllServed(std::vector<std::unique_ptr<Client>>& clients) {
  std::size_t served = 0;
  for (auto& client : clients) {
    // The second request goes out on the same connection, so an answer proves it was still open.
    const auto response = client->Send(getRequest("/v1/projects")) ? client->ReadResponse() : std::nullopt;
    served += response && response->status == 401 ? 1U : 0U;
  }
  EXPECT_EQ(served, clients.size());
}

TEST_F(Journey, IdleConnectionsDoNotLockOutAClient) {
  const unsigned short port = portOf(Platform().ApiRoot());
  // 300 connections in all, but 100 per address, which stays under the cap of 256 for one address.
  auto idle = idleClients(port, {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, 100);
  ASSERT_FALSE(HasFailure());

  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  const ProcessResult projects = (*nubo)({"projects", "list"});
  EXPECT_EQ(projects.exitCode, 0) << projects.err << Platform().Log();
  EXPECT_TRUE(Contains(projects.out, "\nmain  ")) << projects.out;

  expectAllServed(idle);
}

TEST_F(Journey, ConnectionsBeyondThePerAddressCapAreAnswered503) {
  const unsigned short port = portOf(Platform().ApiRoot());
  constexpr std::size_t kCap = 256; // the server's default
  // Fills the cap for this address exactly, so the next connection from it is the 257th.
  auto held = idleClients(port, {"127.0.0.5"}, kCap);
  ASSERT_FALSE(HasFailure());

  Client refused(port, "127.0.0.5");
  // The connect still succeeds: the refusal comes as an HTTP response, not at the TCP level.
  ASSERT_TRUE(refused.Connected());
  ASSERT_TRUE(refused.Send(getRequest("/v1/projects")));
  const auto busy = refused.ReadResponse();
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->Header("retry-after"), "5");
  EXPECT_EQ(busy->Header("connection"), "close");
  std::string rest;
  // After the 503 the server must close the connection, as its Connection header announces.
  EXPECT_TRUE(refused.ReadToEnd(rest));

  // Another address is served, and so is every connection held.
  const auto other = fetch(port, "/v1/projects");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 401);
  expectAllServed(held);

  // A connection that ends gives its place back.
  held.pop_back();
  std::optional<RawResponse> again;
  // The server may notice the closed connection a little later, so a 503 just means another try.
  // With 100 tries 50 ms apart, the waiting adds up to at most 5 seconds.
  for (int attempt = 0; attempt < 100 && !(again && again->status == 401); ++attempt) {
    Client client(port, "127.0.0.5");
    again = client.Send(getRequest("/v1/projects")) ? client.ReadResponse() : std::nullopt;
    if (!(again && again->status == 401)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 401);
}

TEST(ServerLimits, ALargeReleaseIsStreamedWithoutHoldingItInMemory) {
  TempDir data;
  TempDir releases;
  // 200 MiB, or 209715200 bytes.
  constexpr std::uint64_t kSize = std::uint64_t{200} << 20U;
  // Sparse, with marks where a shifted or repeated piece would show.
  const std::map<std::uint64_t, std::string> marks = {
      {0, "head"}, {(kSize / 2) + 12345, "middle"}, {kSize - 4, "tail"}};
  const fs::path file = releases.Path() / "nubo-large.tar.gz";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& [offset, text] : marks) {
      // Seeking past the end leaves a gap that reads as zeros. The last mark is four characters at
      // kSize - 4, which gives the file its exact size.
      out.seekp(static_cast<std::streamoff>(offset));
      out << text;
    }
  }
  ASSERT_EQ(fs::file_size(file), kSize);
  PlatformProcess platform(data.Path() / "data", {"--releases", releases.Path().string()});
  ASSERT_EQ(platform.Start(), "");
  const unsigned short port = portOf(platform.ApiRoot());
  // A first small request, so that what serving a release needs at the start is already part of
  // the baseline.
  ASSERT_TRUE(fetch(port, "/releases/nubo-large.tar.gz", {"Range: bytes=0-3"}).has_value());
  const std::uint64_t baseline = peakMemoryOf(platform.Pid());
  ASSERT_GT(baseline, 0U);

  // Two downloads at once: what one holds does not grow with the file, nor with their number.
  struct Download {
    std::optional<RawResponse> response;
    std::uint64_t received = 0;
    // Keyed by the position in the file, so a piece that is lost, shifted or repeated moves a
    // mark.
    std::map<std::uint64_t, char> nonZero;
  };
  std::array<Download, 2> downloads;
  std::vector<std::thread> threads;
  threads.reserve(downloads.size());
  for (Download& download : downloads) {
    // Each thread writes to its own element, so no lock is needed. A failure in a thread leaves
    // response empty, which the checks after the join report.
    threads.emplace_back([&download, port] {
      Client client(port);
      if (!client.Send(getRequest("/releases/nubo-large.tar.gz"))) {
        return;
      }
      download.response = client.ReadResponse([&download](std::uint64_t offset, std::string_view bytes) {
        download.received += bytes.size();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (bytes[i] != '\0') {
            download.nonZero[offset + i] = bytes[i];
          }
        }
      });
    });
  }
  for (std::thread& thread : threads) {
    // The results may be read only after both threads have ended.
    thread.join();
  }
  // 14 entries: 4 for "head", 6 for "middle" and 4 for "tail".
  std::map<std::uint64_t, char> wantNonZero;
  for (const auto& [offset, text] : marks) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      wantNonZero[offset + i] = text[i];
    }
  }
  for (const Download& download : downloads) {
    ASSERT_TRUE(download.response.has_value());
    EXPECT_EQ(download.response->status, 200);
    EXPECT_EQ(download.response->Header("content-length"), std::to_string(kSize));
    EXPECT_EQ(download.received, kSize);
    EXPECT_EQ(download.nonZero, wantNonZero);
  }
  const std::uint64_t peak = peakMemoryOf(platform.Pid());
  // The peak does not fall while the process lives, so the subtraction cannot wrap. The allowance
  // is 64 MiB, while the two downloads together carry 400 MiB.
  EXPECT_LT(peak - baseline, std::uint64_t{64} << 20U)
      << "peak " << (peak >> 20U) << " MiB, from " << (baseline >> 20U) << " MiB";
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

TEST(ServerLimits, ReleaseRangesAndValidators) {
  TempDir data;
  TempDir releases;
  std::string content;
  for (int i = 0; i < 1000; ++i) {
    // The letter depends on the position, so a slice taken a few bytes off differs: byte 995 is
    // 'h', since 995 % 26 is 7.
    content += static_cast<char>('a' + (i % 26));
  }
  WriteFile(releases.Path() / "latest.json", content);
  PlatformProcess platform(data.Path() / "data", {"--releases", releases.Path().string()});
  ASSERT_EQ(platform.Start(), "");
  const unsigned short port = portOf(platform.ApiRoot());
  const auto whole = fetch(port, "/releases/latest.json");
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, content);
  EXPECT_EQ(whole->Header("accept-ranges"), "bytes");
  const std::string tag = whole->Header("etag");
  // The tag must be a strong one, opening with a quote and not with W/, and have something between
  // its quotes.
  ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;

  struct Case {
    std::vector<std::string> headers;
    int status;
    std::string contentRange; // "" for none
    std::string body;
  };
  const std::string notSatisfiable = "range not satisfiable\n";
  // The last byte is 999, so "1000-" cannot be met, while "995-5000" is cut to 995-999. "-5000"
  // asks for more than there is and gets everything, still as a 206. "9-3" runs backwards and is
  // ignored. If-None-Match wins over Range, and an If-Range that does not match sets the range
  // aside.
  const std::vector<Case> cases = {
      {{"Range: bytes=0-9"}, 206, "bytes 0-9/1000", content.substr(0, 10)},
      {{"Range: bytes=990-"}, 206, "bytes 990-999/1000", content.substr(990)},
      {{"Range: bytes=-5"}, 206, "bytes 995-999/1000", content.substr(995)},
      {{"Range: bytes=995-5000"}, 206, "bytes 995-999/1000", content.substr(995)},
      {{"Range: bytes=-5000"}, 206, "bytes 0-999/1000", content},
      {{"Range: bytes=1000-"}, 416, "bytes */1000", notSatisfiable},
      {{"Range: bytes=-0"}, 416, "bytes */1000", notSatisfiable},
      // Not a single byte range: the whole file.
      {{"Range: bytes=0-1,5-6"}, 200, "", content},
      {{"Range: items=0-5"}, 200, "", content},
      {{"Range: bytes=9-3"}, 200, "", content},
      {{"If-None-Match: " + tag}, 304, "", ""},
      {{"If-None-Match: W/" + tag}, 304, "", ""},
      {{"If-None-Match: \"other\", " + tag}, 304, "", ""},
      {{"If-None-Match: *"}, 304, "", ""},
      {{"If-None-Match: \"other\""}, 200, "", content},
      {{"If-None-Match: " + tag, "Range: bytes=0-9"}, 304, "", ""},
      {{"If-Range: " + tag, "Range: bytes=0-9"}, 206, "bytes 0-9/1000", content.substr(0, 10)},
      {{"If-Range: \"other\"", "Range: bytes=0-9"}, 200, "", content},
  };
  for (const Case& c : cases) {
    // Names the case by its last header, so each case needs at least one.
    SCOPED_TRACE(c.headers.back());
    const auto response = fetch(port, "/releases/latest.json", c.headers);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("content-range"), c.contentRange);
    EXPECT_EQ(response->body, c.body);
    // The tag comes with every kind of answer in the table, including 304 and 416.
    EXPECT_EQ(response->Header("etag"), tag);
    if (c.status != 304) {
      EXPECT_EQ(response->Header("content-length"), std::to_string(c.body.size()));
    }
  }

  // A file published anew has another tag: the old one no longer matches.
  fs::remove(releases.Path() / "latest.json");
  WriteFile(releases.Path() / "latest.json", content);
  // The bytes are the same as before, so the tag cannot rest on the content alone.
  const auto republished = fetch(port, "/releases/latest.json", {"If-None-Match: " + tag});
  ASSERT_TRUE(republished.has_value());
  EXPECT_EQ(republished->status, 200);
  EXPECT_NE(republished->Header("etag"), tag);
  EXPECT_EQ(republished->body, content);
  EXPECT_EQ(platform.Stop(), 0) << platform.Log();
}

} // namespace
} // namespace nubo::testing
