/*
 * Translates between Beast's HTTP messages and the plain structs that tests handle. A request is
 * copied into a RecordedRequest, which then no longer depends on the Beast message. A MockResponse
 * becomes a Beast response shaped by the request it answers, with the payload headers computed
 * last.
 */
#include "support/beast_codec.h"

#include <boost/beast/core/string.hpp>

namespace nubo::testing::detail {

namespace http = boost::beast::http;

namespace {

std::string text(boost::beast::string_view text) { return std::string(text.data(), text.size()); }

bool forbidsBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

} // namespace

RecordedRequest ToRecorded(const http::request<http::string_body>& request) {
  RecordedRequest recorded;
  recorded.method = text(request.method_string());
  recorded.target = text(request.target());
  const size_t question = recorded.target.find('?');
  // Without a '?', `question` is npos and substr takes the whole target; "/a?x=1" gives the path
  // "/a" and the query text "x=1".
  recorded.path = recorded.target.substr(0, question);
  if (question != std::string::npos) {
    recorded.query = ParseQuery(std::string_view(recorded.target).substr(question + 1));
  }
  for (const auto& field : request) {
    recorded.headers.emplace(text(field.name_string()), text(field.value()));
  }
  recorded.body = request.body();
  return recorded;
}

http::response<http::string_body> ToResponse(const MockResponse& mock,
                                             const http::request<http::string_body>& request) {
  http::response<http::string_body> response;
  response.version(request.version());
  response.result(static_cast<unsigned>(mock.status));
  bool hasContentType = false;
  for (const auto& [name, value] : mock.headers) {
    // insert keeps repeated names, so two Set-Cookie entries both go out.
    response.insert(name, value);
    hasContentType = hasContentType || boost::beast::iequals(name, "Content-Type");
  }
  // prepare_payload throws when one of these statuses carries a non-empty body, so mock.body is
  // dropped for them.
  if (!forbidsBody(mock.status)) {
    const std::string contentType = mock.contentType.value_or("application/json");
    if (!contentType.empty() && !hasContentType) {
      response.set(http::field::content_type, contentType);
    }
    response.body() = mock.body;
  }
  // keep_alive depends on the HTTP version to choose the Connection header, so the version must
  // already be set.
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  return response;
}

} // namespace nubo::testing::detail
