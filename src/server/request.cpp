/*
 * Sends requests and turns what comes back into responses or errors. The calls form layers:
 * Perform uses Send, Send uses Exchange, and Exchange uses PerformRequest, which sets the headers
 * and sorts the transport's failures. Exchange leaves the status to its caller, while Send
 * compares it with the one the call expects and has ReplyError word the failure. RequestUrl stands
 * apart and goes straight to the client.
 */
#include "server/request.h"

#include <algorithm>

#include <fmt/core.h>

namespace nubo::server {

const util::Error& ConnectionError() { return NoResponse(); }

const util::Error& UnauthorizedError() {
  // A single object for the whole process: errors are matched by identity, so one built anew on
  // each call would match nothing.
  static const util::Error kError(
      "you need to login first, please run the following command:\nnubo auth login");
  return kError;
}

util::Result<HttpResponse> PerformRequest(HttpClient& client, const InvalidRequestObserver& onInvalidRequest,
                                          const std::string& endpoint, const std::string& method,
                                          const std::optional<std::string>& authToken,
                                          std::optional<std::string> body) {
  HttpRequest request;
  request.method = method;
  request.url = endpoint;
  request.headers.emplace_back("Content-Type", "application/json");
  if (authToken) {
    request.headers.emplace_back("Authorization", "bearer " + *authToken);
  }
  request.body = std::move(body);

  util::Result<HttpResponse> response = client.Send(request);
  if (!response) {
    if (response.Err().Is(InvalidRequest())) {
      // The observer may be empty, as when GetLatestVersion passes nullptr; calling an empty
      // std::function throws.
      if (onInvalidRequest) {
        onInvalidRequest(response.Err());
      }
      return response.Err();
    }
    if (response.Err().Is(ConnectionError())) {
      // Whatever kept the answer away, the user learns it: a refused connection, an unknown host, an
      // untrusted certificate, a reset, a time limit.
      return util::Error(fmt::format("{}: {}", ConnectionError().Message(), response.Err().Message()),
                         response.Err());
    }
    return response.Err();
  }
  // Caught at this level, so Send and FetchIfExists never see a 401, whatever status the call
  // expects.
  if (response->status == 401) {
    return UnauthorizedError();
  }
  return response;
}

util::Result<HttpResponse> PerformRequest(const Server& server, const std::string& endpoint,
                                          const std::string& method,
                                          const std::optional<std::string>& authToken,
                                          std::optional<std::string> body) {
  return PerformRequest(server.Client(), server.OnInvalidRequest(), endpoint, method, authToken,
                        std::move(body));
}

// The token is read from the handle on each call, so UpdateToken takes effect with the next
// request. The body is copied, which leaves `call` fit to be sent again.
util::Result<HttpResponse> Exchange(const Server& server, const Call& call) {
  return PerformRequest(server, server.RootEndpoint() + call.path, call.method,
                        call.anonymous ? std::nullopt : std::optional<std::string>(server.AuthToken()),
                        call.body);
}

util::Error ReplyError(const Call& call, const HttpResponse& response) {
  // statusOnly comes first: with it set, the body is not read and incorrectWhenUnreadable has no
  // effect.
  if (call.statusOnly) {
    return StatusError(response.status);
  }
  return call.incorrectWhenUnreadable ? ErrorFromEmptyResponseIncorrect(response)
                                      : ErrorFromEmptyResponse(response);
}

util::Result<HttpResponse> Send(const Server& server, const Call& call) {
  auto response = Exchange(server, call);
  if (!response) {
    return response.Err();
  }
  // The match is exact: a reply of 200 fails a call that expects 201.
  if (response->status != call.success) {
    return ReplyError(call, *response);
  }
  return response;
}

util::Status Perform(const Server& server, const Call& call) {
  auto response = Send(server, call);
  if (!response) {
    return response.Err();
  }
  return {};
}

util::Error StatusError(int status) {
  return util::Error(fmt::format("received response {} from server", status));
}

util::Error TooManyAttemptsError(const HttpResponse& response) {
  // Retry-After is a number of seconds or an HTTP date; only the first tells a wait without a clock.
  const std::optional<std::string> header = response.Header("Retry-After");
  // Nine digits at most keep std::stol in range even where long has 32 bits: 999999999 fits, ten
  // digits may not. A date, a sign or a space fails the digit test.
  if (!header || header->empty() || header->size() > 9 ||
      !std::all_of(header->begin(), header->end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return util::Error("too many attempts, please try again later");
  }
  // A wait of 0 is raised to 1, so the text never asks for 0 seconds.
  const long seconds = std::max(std::stol(*header), 1L);
  if (seconds < 120) {
    return util::Error(
        fmt::format("too many attempts, please try again in {} second{}", seconds, seconds == 1 ? "" : "s"));
  }
  // Rounded up, so the wait told is not too short: 120 seconds give 2 minutes, 121 give 3.
  return util::Error(fmt::format("too many attempts, please try again in {} minutes", (seconds + 59) / 60));
}

util::Error ErrorFromEmptyResponse(const HttpResponse& response) {
  auto envelope = ParseResponse<api::EmptyData>(response.body);
  if (!envelope) {
    return StatusError(response.status);
  }
  return util::Error(envelope->Message);
}

util::Error ErrorFromEmptyResponseIncorrect(const HttpResponse& response) {
  auto envelope = ParseResponse<api::EmptyData>(response.body);
  if (!envelope) {
    return util::Error(fmt::format("received an incorrect server response {}", response.status));
  }
  return util::Error(envelope->Message);
}

// Bypasses PerformRequest, so a 401 comes back as a plain response, and a transport error keeps
// its own text.
util::Result<HttpResponse> RequestUrl(HttpClient& client, const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  return client.Send(request);
}

} // namespace nubo::server
