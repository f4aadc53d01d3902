#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubo::platform {

inline constexpr std::size_t kMaxNameLength = 63;
inline constexpr std::uint64_t kMinVolumeSizeGB = 1;
inline constexpr std::uint64_t kMaxVolumeSizeGB = 100;

// Why `value` cannot be the name of a resource (required, at most 63 characters), or nullopt.
// `field` names it in the message, as in "name is required".
std::optional<std::string> NameProblem(std::string_view field, std::string_view value);

// "default", in any letter case, is reserved for the platform's own meaning of the word.
bool IsReservedProjectName(std::string_view name);

// 8-4-4-4-12 hexadecimal digits.
bool IsUuid(std::string_view text);

// "invalid size: minimum is 1G, maximum is 100G" for a size outside the bounds, else nullopt.
std::optional<std::string> VolumeSizeProblem(std::uint64_t sizeGB);

} // namespace nubo::platform
