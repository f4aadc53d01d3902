/*
 * Checks names, UUIDs and volume sizes from their values alone. The checks that return an optional
 * give a message for the user when something is wrong and nullopt when the value is acceptable.
 */
#include "validation.h"
#include "util/text.h"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

namespace nubo::platform {
namespace {

// Characters, not bytes: a continuation byte of UTF-8 does not start one.
std::size_t characterCount(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx, so the mask leaves 0x80 for them. "é" is C3 A9: C3
  // counts, A9 does not, which makes one character.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

std::optional<std::string> NameProblem(std::string_view field, std::string_view value) {
  if (value.empty()) {
    return fmt::format("{} is required", field);
  }
  if (characterCount(value) > kMaxNameLength) {
    return fmt::format("{} must be at most {} characters", field, kMaxNameLength);
  }
  return std::nullopt;
}

bool IsReservedProjectName(std::string_view name) {
  constexpr std::string_view kReserved = "default";
  return util::EqualsIgnoreCase(name, kReserved);
}

bool IsUuid(std::string_view text) {
  if (text.size() != 36) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at these offsets.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because isxdigit is undefined for negative char values.
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> VolumeSizeProblem(std::uint64_t sizeGB) {
  if (sizeGB < kMinVolumeSizeGB || sizeGB > kMaxVolumeSizeGB) {
    return fmt::format("invalid size: minimum is {}G, maximum is {}G", kMinVolumeSizeGB, kMaxVolumeSizeGB);
  }
  return std::nullopt;
}

} // namespace nubo::platform
