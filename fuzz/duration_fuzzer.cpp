// Durations as flags and records write them ("1h30m", "-1.5s"), and their display.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/table.h"
#include "fuzz_text.h"
#include "util/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  const std::string_view text = fuzz::AsText(data, size);
  auto parsed = util::ParseGoDuration(text);
  if (!parsed) {
    return 0;
  }
  (void)cli::ParseDuration(*parsed);
  // A leading "-" negates an unsigned duration.
  if (!text.empty() && text[0] != '-' && text[0] != '+') {
    auto negated = util::ParseGoDuration("-" + std::string(text));
    if (!negated || *negated != -*parsed) {
      __builtin_trap();
    }
  }
  return 0;
}
