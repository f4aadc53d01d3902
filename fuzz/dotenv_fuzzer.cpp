// Env files: quoting, escapes, line spans, expansion against the lookup and earlier lines.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "config/compose/dotenv.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  const compose::VariableLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") {
      return "/home/user";
    }
    if (name == "EMPTY") {
      return "";
    }
    return std::nullopt;
  };
  (void)compose::ParseDotenv(fuzz::AsText(data, size), lookup, [](const std::string&) {});
  return 0;
}
