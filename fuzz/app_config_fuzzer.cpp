// The configuration file: whatever decodes must survive being written and read back.
#include <cstddef>
#include <cstdint>

#include "config/app_config.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  config::AppConfig decoded;
  // Input that fails to decode is no finding, so the round trip starts only from a config the
  // decoder accepted.
  if (!config::DecodeAppConfig(fuzz::AsText(data, size), decoded)) {
    return 0;
  }
  const std::string written = config::EncodeAppConfig(decoded);
  config::AppConfig again;
  // Three fields are compared one by one, so a field added to the config needs its own comparison
  // here.
  if (!config::DecodeAppConfig(written, again) || again.ServerUrl != decoded.ServerUrl ||
      again.AuthToken != decoded.AuthToken || again.Account != decoded.Account) {
    __builtin_trap();
  }
  return 0;
}
