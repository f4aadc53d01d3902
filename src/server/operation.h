#pragma once

// Shared pieces of the API operations; included only by their implementation files.

#include <string>
#include <string_view>

#include "server/request.h"
#include "server/transport/url.h"

namespace nubo::server::detail {

// A value placed in a URL path: escaped so that it stays one segment.
inline std::string Segment(std::string_view value) { return PathEscape(value); }

// A value placed in a query: escaped so that it stays one value.
inline std::string QueryValue(std::string_view value) { return QueryEscape(value); }

} // namespace nubo::server::detail
