#pragma once

// Shared pieces of the API operations; included only by their implementation files.

#include <string>
#include <string_view>

#include <fmt/core.h>

#include "server/request.h"
#include "server/transport/url.h"

namespace nubo::server::detail {

// The API root, verbatim, followed by `path`.
inline std::string endpoint(const Server& server, std::string_view path) {
  return server.RootEndpoint() + std::string(path);
}

// A value placed in a URL path: escaped so that it stays one segment.
inline std::string segment(std::string_view value) { return PathEscape(value); }

// A value placed in a query: escaped so that it stays one value.
inline std::string queryValue(std::string_view value) { return QueryEscape(value); }

inline std::optional<std::string> bearer(const Server& server) { return server.AuthToken(); }

// The data of a response's envelope, or the decoding error.
template <typename T> util::Result<T> dataOf(const HttpResponse& response) {
  auto envelope = ParseResponse<T>(response.body);
  if (!envelope) {
    return envelope.Err();
  }
  return std::move(envelope->Data);
}

} // namespace nubo::server::detail
