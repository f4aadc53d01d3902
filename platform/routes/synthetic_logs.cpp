/*
 * Computes log lines on request: line k of replica i falls at the service's creation plus i
 * milliseconds plus k intervals. SyntheticLogs turns the window into a range of k for each
 * replica, then merges the lines by time and keeps the newest ones.
 */
#include "routes/synthetic_logs.h"

#include <algorithm>
#include <array>

#include <fmt/core.h>

namespace nubo::platform {
namespace {

constexpr std::array<const char*, 4> kPaths = {"/", "/health", "/api/items", "/static/app.js"};

// For a positive b, rounds up where plain division rounds toward zero: 5 / 2 gives 3, -5 / 2 gives
// -2.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

api::ServiceLog line(const ServiceRow& service, const std::string& replica, std::size_t index, std::int64_t k,
                     std::int64_t at) {
  std::string message =
      k == 0 ? fmt::format("{} started from image {}", replica, service.image)
             : fmt::format("GET {} 200 {}ms", kPaths[static_cast<std::size_t>(k) % kPaths.size()],
                           (k * 7 + static_cast<std::int64_t>(index) * 3) % 50 + 1);
  return api::ServiceLog{replica, std::to_string(at), std::move(message)};
}

} // namespace

std::vector<api::ServiceLog> SyntheticLogs(const std::vector<ServiceRow>& services, const LogQuery& query) {
  std::vector<api::ServiceLog> lines;
  if (query.limit == 0 || query.to < query.from) {
    return lines;
  }
  const auto limit = static_cast<std::int64_t>(query.limit);
  for (const ServiceRow& service : services) {
    const std::vector<std::string> replicas = ReplicaNames(service);
    for (std::size_t i = 0; i < replicas.size(); ++i) {
      if (!query.replica.empty() && query.replica != replicas[i]) {
        continue;
      }
      // Replicas of one service write a millisecond apart, so that their lines never share a time.
      const std::int64_t base =
          service.createdAt * kNanosPerSecond + static_cast<std::int64_t>(i) * 1'000'000;
      // For a window from 3 s to 9 s after base, first is 2 and last is 4: the lines at 4, 6 and 8
      // s.
      const std::int64_t first = std::max<std::int64_t>(0, ceilDiv(query.from - base, kLogInterval));
      const std::int64_t last = floorDiv(query.to - base, kLogInterval);
      // A replica's lines older than its own last `limit` cannot be among the last `limit`
      // overall, so they are not built. This keeps a window starting at the epoch cheap.
      for (std::int64_t k = std::max(first, last - limit + 1); k <= last; ++k) {
        lines.push_back(line(service, replicas[i], i, k, base + k * kLogInterval));
      }
    }
  }
  // Timestamps are decimal text and are compared as numbers; the stable sort leaves equal times in
  // service and replica order.
  std::stable_sort(lines.begin(), lines.end(), [](const api::ServiceLog& a, const api::ServiceLog& b) {
    return std::stoll(a.Timestamp) < std::stoll(b.Timestamp);
  });
  if (lines.size() > query.limit) {
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(query.limit));
  }
  return lines;
}

} // namespace nubo::platform
