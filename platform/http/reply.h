#pragma once

#include <string>
#include <utility>
#include <vector>

#include "api/envelope.h"
#include "api/json_codec.h"

namespace nubo::platform {

// What a handler answers: a status and a JSON body, always an envelope for the API routes.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{}; // more, such as Retry-After
};

// The envelope of `data`; "success" is true for the 2xx statuses (and for 207, where part succeeded).
template <typename T> Reply DataReply(int status, const T& data, std::string message = {}) {
  api::ApiResponse<T> envelope;
  envelope.HttpStatus = status;
  envelope.Data = data;
  envelope.Message = std::move(message);
  envelope.Success = status >= 200 && status < 300;
  return Reply{status, api::EncodeJson(envelope)};
}

// An envelope carrying only a message: every failure, and the successes whose data nobody reads.
inline Reply MessageReply(int status, std::string message) {
  return DataReply(status, api::EmptyData{}, std::move(message));
}

// A failure that is ours, not the caller's; the detail goes to the server's log, not to the client.
Reply InternalError(const util::Error& error);

// Reads a request body as the record T; a body that is not one is answered 400 with the reason.
template <typename T> util::Result<T> DecodeBody(const std::string& body) { return api::DecodeJson<T>(body); }

inline Reply BadBody(const util::Error& error) {
  return MessageReply(400, "invalid request body: " + error.Message());
}

} // namespace nubo::platform
