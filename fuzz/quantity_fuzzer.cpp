// Quantities ("1.5Gi", "10G", "1e9"), as volume sizes take them. The multiples of a unit must
// agree with the whole amount.
#include <cstddef>
#include <cstdint>

#include "cli/commands/volumes.h"
#include "fuzz_text.h"
#include "util/quantity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  const std::string_view text = fuzz::AsText(data, size);
  auto quantity = util::ParseQuantity(text);
  if (quantity) {
    const auto whole = quantity->MultipleOf(1);
    for (const std::uint64_t unit :
         {std::uint64_t{1000}, std::uint64_t{1024}, std::uint64_t{1'000'000'000}}) {
      const auto multiple = quantity->MultipleOf(unit);
      const bool expected = whole && *whole % unit == 0;
      if (multiple.has_value() != expected || (multiple && *multiple != *whole / unit)) {
        __builtin_trap();
      }
    }
  }
  (void)cli::commands::detail::ParseVolumeSize(text);
  return 0;
}
