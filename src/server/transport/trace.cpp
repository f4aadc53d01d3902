/*
 * Formats one finished exchange as a single line of text; a status of 0 selects the error text,
 * and an empty proxy is printed as "none".
 */
#include "server/transport/trace.h"

#include <fmt/core.h>

namespace nubo::server {

std::string DescribeTrace(const TraceRecord& record) {
  const std::string outcome =
      record.status != 0 ? std::to_string(record.status) : "no response: " + record.error;
  return fmt::format("{} {} -> {} ({} ms, proxy: {}, sent {} B, received {} B)", record.method, record.url,
                     outcome, record.duration.count(), record.proxy.empty() ? "none" : record.proxy,
                     record.sent, record.received);
}

} // namespace nubo::server
