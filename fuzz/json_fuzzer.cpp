// The platform's response bodies: envelopes around the records the commands read, and the log stream's
// records.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/billing_records.h"
#include "api/bucket_records.h"
#include "api/envelope.h"
#include "api/footprint_records.h"
#include "api/json_codec.h"
#include "api/service_records.h"
#include "api/token_records.h"
#include "api/version_records.h"
#include "api/volume_records.h"
#include "fuzz_text.h"
#include "server/request.h"

namespace {

using namespace nubo;

// What decodes once must encode to a fixed point: encode(decode(encode(x))) == encode(x).
template <typename T> void roundTrip(std::string_view text) {
  auto decoded = api::DecodeJson<T>(text);
  if (!decoded) {
    return;
  }
  const std::string once = api::EncodeJson(*decoded);
  auto again = api::DecodeJson<T>(once);
  if (!again || api::EncodeJson(*again) != once) {
    __builtin_trap();
  }
}

// The log stream's own reader gives what the generic decoder gives, record or error.
void sameLogRecord(std::string_view text) {
  const auto generic = api::DecodeJson<api::ServiceLog>(text);
  api::ServiceLog log{"left", "over", "from before"};
  const util::Status read = api::DecodeServiceLog(text, log);
  if (read.Ok() != generic.Ok()) {
    __builtin_trap();
  }
  if (!read) {
    if (read.Err().Message() != generic.Err().Message()) {
      __builtin_trap();
    }
    return;
  }
  if (log.Pod != generic->Pod || log.Timestamp != generic->Timestamp || log.Message != generic->Message) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  roundTrip<api::ApiResponse<std::map<std::string, api::Service>>>(text);
  roundTrip<api::ApiResponse<std::vector<api::Service>>>(text);
  roundTrip<api::ApiResponse<std::vector<api::ReplicaStatus>>>(text);
  roundTrip<api::ApiResponse<std::vector<api::ServiceLog>>>(text);
  roundTrip<api::ApiResponse<std::vector<api::ObjectBucket>>>(text);
  roundTrip<api::ApiResponse<std::vector<api::VolumeInfo>>>(text);
  roundTrip<api::ApiResponse<std::vector<api::ScopeToken>>>(text);
  roundTrip<api::ApiResponse<api::FootprintMetrics>>(text);
  roundTrip<api::ApiResponse<api::BalanceSummary>>(text);
  roundTrip<api::ApiResponse<api::EmptyData>>(text);
  roundTrip<api::VersionInfo>(text);
  sameLogRecord(text);

  // The error texts of failed responses read the same bodies.
  server::HttpResponse response;
  response.status = 500;
  response.body = std::string(text);
  (void)server::ErrorFromEmptyResponse(response);
  (void)server::ErrorFromEmptyResponseIncorrect(response);
  return 0;
}
