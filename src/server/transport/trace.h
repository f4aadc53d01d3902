#pragma once

// What NUBO_DEBUG shows of each exchange with a server. A record holds no header and no body, and its
// URLs have their passwords redacted, so that printing one never shows a credential.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace nubo::server {

struct TraceRecord {
  std::string method; // a websocket handshake is a GET to a ws or wss URL
  std::string url;    // password redacted
  int status = 0;     // 0 when no response arrived
  std::string error;  // why no response arrived
  std::chrono::milliseconds duration{};
  std::string proxy;        // the proxy's URL, password redacted; empty for a direct connection
  std::size_t sent = 0;     // bytes of the request's head and body
  std::size_t received = 0; // bytes of the response's head and body
};

// Told of each request once it is answered or has failed, on the thread that made it.
using TraceObserver = std::function<void(const TraceRecord&)>;

// "GET https://host/v1/projects -> 200 (12 ms, proxy: none, sent 96 B, received 512 B)"; a failure
// reads "-> no response: " and the reason in place of the status.
std::string DescribeTrace(const TraceRecord& record);

} // namespace nubo::server
