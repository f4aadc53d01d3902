#pragma once

// Small text helpers shared by the transport's sources; not part of its interface.

#include <string>
#include <string_view>

#include "util/quote.h"
#include "util/text.h"

namespace nubo::server::text {

using util::AsciiLower;
using util::EqualsIgnoreCase;
using util::LowerFirst;

inline std::string Lower(std::string_view s) { return util::ToLowerAscii(s); }

// Double-quoted, with quotes, backslashes and non-printable bytes escaped, for messages.
inline std::string Quote(std::string_view s) { return util::Quote(s, util::QuoteStyle::kBytes); }

} // namespace nubo::server::text
