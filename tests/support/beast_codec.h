#pragma once

// Internal to the test support library: between Beast's messages and the recorded/mock forms.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "support/http_message.h"

namespace nubo::testing::detail {

RecordedRequest ToRecorded(const boost::beast::http::request<boost::beast::http::string_body>& request);

// `mock` as an answer to `request`: same HTTP version and keep-alive, Content-Type defaulting to JSON.
boost::beast::http::response<boost::beast::http::string_body>
ToResponse(const MockResponse& mock,
           const boost::beast::http::request<boost::beast::http::string_body>& request);

} // namespace nubo::testing::detail
