// What the release host publishes: the descriptor latest.json with its build time, the digest listing
// of the archives (input "LISTING\0FILENAME"), the signed manifest and its signature (input
// "MANIFEST\0SIGNATURE"); and what tar says of the archive's executable.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/json_codec.h"
#include "api/release_records.h"
#include "api/version_records.h"
#include "cli/commands/upgrade.h"
#include "cli/commands/version_check.h"
#include "fuzz_text.h"
#include "util/rfc3339.h"
#include "util/signing.h"

namespace {

using namespace nubo;

// A key made once for this target, its private half thrown away: no input may verify with it.
constexpr std::string_view kPublicKey = "-----BEGIN PUBLIC KEY-----\n"
                                        "MCowBQYDK2VwAyEAbhdd+USYKRxulKzT1CIdgCbP6utRRpC4B+OiyPPoWb0=\n"
                                        "-----END PUBLIC KEY-----\n";

// A build time is an RFC 3339 time without its zone: both readers must agree on the instant.
void checkBuildTime(std::string_view text) {
  const auto instant = cli::commands::ParseBuildTime(text);
  if (!instant) {
    return;
  }
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos && text.size() - dot - 1 > 9) {
    return; // digits past nanoseconds, which RFC 3339 times do not take
  }
  auto zoned = util::ParseRFC3339(std::string(text) + "Z");
  if (!zoned ||
      std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(zoned->UnixSeconds()) +
                                                      std::chrono::nanoseconds(zoned->Nanos())) != *instant) {
    __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  util::Result<api::VersionInfo> latest = api::DecodeJson<api::VersionInfo>(text);
  if (latest) {
    checkBuildTime(latest->BuildTime);
    (void)cli::commands::IsThereANewVersion(latest, "2025-11-13T09:43:20");
  }
  checkBuildTime(text);

  const auto parts = fuzz::SplitAtNul(text);
  const std::string fileName = parts.size() > 1 ? parts[1] : "nubo-cli-linux-amd64.tar.gz";
  const std::string digest = cli::commands::PublishedDigest(parts[0], fileName);
  if (!digest.empty() && digest.size() != 64) {
    __builtin_trap();
  }

  (void)api::DecodeJson<api::ReleaseManifest>(parts[0]);
  if (util::VerifySignature(kPublicKey, parts[0], parts.size() > 1 ? parts[1] : std::string())) {
    __builtin_trap();
  }
  (void)cli::commands::CheckListedExecutable(text);
  return 0;
}
