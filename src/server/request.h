#pragma once

#include <optional>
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
// status is returned as a response. A request that cannot be built is told to the server's observer.
util::Result<HttpResponse> PerformRequest(HttpClient& client, const InvalidRequestObserver& onInvalidRequest,
                                          const std::string& endpoint, const std::string& method,
                                          const std::optional<std::string>& authToken,
                                          std::optional<std::string> body);
util::Result<HttpResponse> PerformRequest(const Server& server, const std::string& endpoint,
                                          const std::string& method,
                                          const std::optional<std::string>& authToken,
                                          std::optional<std::string> body);

// Reads the envelope of T from a response body: the first JSON value, case-insensitive keys.
template <typename T> util::Result<api::ApiResponse<T>> ParseResponse(std::string_view body) {
  return api::DecodeJson<api::ApiResponse<T>>(body);
}

// The error of an unsuccessful response: the envelope's message, or "received response %d from
// server" when the body is not an envelope.
util::Error ErrorFromEmptyResponse(const HttpResponse& response);
// As ErrorFromEmptyResponse, with "received an incorrect server response %d" for an unreadable body.
util::Error ErrorFromEmptyResponseIncorrect(const HttpResponse& response);
// "received response %d from server".
util::Error StatusError(int status);
// A 429 reply to a password check: "too many attempts, please try again in N seconds" from its
// Retry-After (in minutes from two minutes on), or "... later" without a number of seconds there.
util::Error TooManyAttemptsError(const HttpResponse& response);

// One API operation: verb, path below the API root (values in it escaped with PathEscape or
// QueryEscape), an optional JSON body and the status that means success.
struct Call {
  std::string method;
  std::string path;
  std::optional<std::string> body = std::nullopt;
  int success = 200;
  // An error reply whose body is not an envelope reads "received an incorrect server response %d"
  // rather than "received response %d from server".
  bool incorrectWhenUnreadable = false;
  // An error reply reads "received response %d from server" whatever its body says.
  bool statusOnly = false;
  // No Authorization header: for the requests that come before a login.
  bool anonymous = false;
};

// `data` as a request body: compact JSON in its field order.
template <typename Payload> std::string JsonBody(const Payload& data) { return api::EncodeJson(data); }

// Sends `call` with the handle's token (unless anonymous) and returns the response whatever its
// status (401 aside).
util::Result<HttpResponse> Exchange(const Server& server, const Call& call);

// The error of a reply to `call` whose status is not its success, as the call's rules read it.
util::Error ReplyError(const Call& call, const HttpResponse& response);

// The data of a reply's envelope, or the decoding error.
template <typename T> util::Result<T> DataOf(const HttpResponse& response) {
  auto envelope = ParseResponse<T>(response.body);
  if (!envelope) {
    return envelope.Err();
  }
  return std::move(envelope->Data);
}

// As Exchange; any status but `call.success` fails with the server's message (see ReplyError).
util::Result<HttpResponse> Send(const Server& server, const Call& call);

// As Send, for operations whose reply carries nothing the client reads.
util::Status Perform(const Server& server, const Call& call);

// As Send, decoding the data of the reply's envelope.
template <typename T> util::Result<T> Fetch(const Server& server, const Call& call) {
  auto response = Send(server, call);
  if (!response) {
    return response.Err();
  }
  return DataOf<T>(*response);
}

// As Fetch, with 404 read as "there is none".
template <typename T> util::Result<std::optional<T>> FetchIfExists(const Server& server, const Call& call) {
  auto response = Exchange(server, call);
  if (!response) {
    return response.Err();
  }
  if (response->status == 404) {
    return std::optional<T>();
  }
  if (response->status != call.success) {
    return ReplyError(call, *response);
  }
  auto data = DataOf<T>(*response);
  if (!data) {
    return data.Err();
  }
  return std::optional<T>(std::move(*data));
}

// A plain GET of any URL, without headers of its own: the response whatever its status.
util::Result<HttpResponse> RequestUrl(HttpClient& client, const std::string& url);

} // namespace nubo::server
