#pragma once

#include <string>
#include <string_view>

namespace nubo::util {

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal bad prefix, as
// decoders usually do); well-formed text comes back unchanged.
std::string ReplaceInvalidUtf8(std::string_view text);

} // namespace nubo::util
