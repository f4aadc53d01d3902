// RFC 3339 times: whatever parses is written back and reads as the same value, offset included.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_text.h"
#include "util/rfc3339.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  auto parsed = util::ParseRFC3339(fuzz::AsText(data, size));
  if (!parsed) {
    return 0;
  }
  (void)parsed->TimePoint();
  const std::string written = util::FormatRFC3339(*parsed);
  auto again = util::ParseRFC3339(written);
  if (!again || !(*again == *parsed) || util::FormatRFC3339(*again) != written) {
    __builtin_trap();
  }
  return 0;
}
