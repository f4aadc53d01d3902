// The mock platform as a standalone process for the stream benchmarks (streams.sh): a logged-in
// account whose default project "shop" runs the service "api", its follow-logs and exec streams, and
// the release descriptor for a client that reaches http://releases.nubo.test through it as a proxy.
// Prints its API root, then serves until standard input closes.
// Arguments: the log lines of a follow-logs stream (100000) and the bytes of an exec stream (1 GiB).
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "support/mock_platform.h"

namespace {

using nubo::testing::MockPlatform;
using nubo::testing::MockResponse;
using nubo::testing::RecordedRequest;
using Json = nlohmann::json;
namespace websocket = boost::beast::websocket;

constexpr std::size_t kExecMessageBytes = std::size_t{64} << 10U;

std::uint64_t argumentOr(int argc, char** argv, int index, std::uint64_t fallback) {
  if (argc <= index) {
    return fallback;
  }
  const std::string text = argv[index];
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("not a count: " + text);
  }
  return value;
}

// One log record of about 120 bytes, numbered so a reader can count what came through.
void logRecord(std::string& out, std::uint64_t index) {
  char number[24];
  const auto end = std::to_chars(number, number + sizeof number, index).ptr;
  const std::string_view digits(number, static_cast<std::size_t>(end - number));
  out.assign(R"({"pod":"api-1","timestamp":")");
  char stamp[24];
  const auto stampEnd = std::to_chars(stamp, stamp + sizeof stamp, 1710921164000000000ULL + index * 1000).ptr;
  out.append(stamp, static_cast<std::size_t>(stampEnd - stamp));
  out.append(R"(","message":"bench line )");
  out.append(digits);
  out.append(" GET /api/items 200 1.2ms agent=load");
  out.append(std::string_view("..........").substr(0, 10 - std::min<std::size_t>(digits.size(), 10)));
  out.append(R"("})");
}

} // namespace

int main(int argc, char** argv) {
  const std::uint64_t logLines = argumentOr(argc, argv, 1, 100'000);
  const std::uint64_t execBytes = argumentOr(argc, argv, 2, std::uint64_t{1} << 30U);

  MockPlatform mock;
  mock.AllowUnmatched();
  const auto json = [](Json data) {
    return
        [data](const RecordedRequest&) { return MockResponse::Json(200, MockPlatform::Envelope(200, data)); };
  };
  mock.On("GET", "/v1/_token/valid", json(nullptr));
  mock.On("GET", "/v1/projects/default/", json(Json{{"name", "shop"}}));
  mock.On("GET", "/v1/projects/name/shop/deployments", json(Json::array({Json{{"name", "api"}}})));
  // A build 16 minutes newer than the benchmark client's own: the notice shows the answer arrived.
  mock.On("GET", "http://releases.nubo.test/latest.json", [](const RecordedRequest&) {
    return MockResponse::Json(
        200, Json{{"version", "v0.18.0"}, {"commit", "b4c1d2e"}, {"build_time", "2025-11-13T09:59:20"}});
  });

  mock.OnWebsocket("/v1/projects/name/shop/follow-logs",
                   [logLines](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
                     ws.text(true);
                     std::string record;
                     for (std::uint64_t i = 0; i < logLines; ++i) {
                       logRecord(record, i);
                       ws.write(boost::asio::buffer(record));
                     }
                     ws.close(websocket::close_code::normal);
                   });
  mock.OnWebsocket("/v1/deployments/exec",
                   [execBytes](MockPlatform::WebsocketStream& ws, const RecordedRequest&) {
                     // One frame per message, so the reader sees 64 KiB messages rather than Beast's 4 KiB
                     // fragments.
                     ws.auto_fragment(false);
                     ws.binary(true);
                     std::string chunk(kExecMessageBytes, '\0');
                     for (std::size_t i = 0; i < chunk.size(); ++i) {
                       chunk[i] = i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
                     }
                     for (std::uint64_t sent = 0; sent < execBytes;) {
                       const std::size_t size =
                           static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), execBytes - sent));
                       ws.write(boost::asio::buffer(chunk.data(), size));
                       sent += size;
                     }
                     websocket::close_reason status(3001);
                     status.reason = "0";
                     ws.close(status);
                   });

  std::cout << mock.ApiRoot() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
