#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/envelope.h"
#include "api/json_codec.h"
#include "server/server.h"
#include "server/transport/http_client.h"
#include "util/result.h"

namespace nubo::server {

// "cannot contact server": the request got no response at all. Compared by identity: the errors of
// such requests have it among their causes.
const util::Error& ConnectionError();
// Any response with status 401. Compared by identity.
const util::Error& UnauthorizedError();

// Sends one request: "Content-Type: application/json" always, "Authorization: bearer TOKEN" when a
// token is given (even an empty one). A request that got no response at all (refused, unknown host,
// TLS failure, reset, time limit) fails with "cannot contact server: " and the transport's error, which
// is its cause and has ConnectionError among its own causes; a 401 gives UnauthorizedError; any other
// status is returned as a response.
util::Result<HttpResponse> performRequest(HttpClient& client, std::ostream& err, const std::string& endpoint,
                                          const std::string& method,
                                          const std::optional<std::string>& authToken,
                                          std::optional<std::string> body);

util::Result<HttpResponse> MakeRequest(const Server& server, const std::string& endpoint,
                                       const std::string& method,
                                       const std::optional<std::string>& authToken);

// Sends `data` encoded as compact JSON in its field order.
template <typename Payload>
util::Result<HttpResponse> MakeRequestWithPayload(const Server& server, const std::string& endpoint,
                                                  const std::string& method, const Payload& data,
                                                  const std::optional<std::string>& authToken) {
  return performRequest(server.Client(), server.Err(), endpoint, method, authToken, api::EncodeJson(data));
}

// Reads the envelope of T from a response body: the first JSON value, case-insensitive keys.
template <typename T> util::Result<api::ApiResponse<T>> ParseResponse(std::string_view body) {
  return api::DecodeJson<api::ApiResponse<T>>(body);
}

// The error of an unsuccessful response: the envelope's message, or "received response %d from
// server" when the body is not an envelope.
util::Error errorFromEmptyResponse(const HttpResponse& response);
// As errorFromEmptyResponse, with "received an incorrect server response %d" for an unreadable body.
util::Error errorFromEmptyResponseIncorrect(const HttpResponse& response);
// "received response %d from server".
util::Error statusError(int status);

// A plain GET of any URL, without headers of its own: the response whatever its status.
util::Result<HttpResponse> RequestUrl(HttpClient& client, const std::string& url);

} // namespace nubo::server
