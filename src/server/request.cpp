#include "server/request.h"

#include <fmt/core.h>

namespace nubo::server {

const util::Error& ConnectionError() { return NoResponse(); }

const util::Error& UnauthorizedError() {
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

util::Result<HttpResponse> Exchange(const Server& server, const Call& call) {
  return PerformRequest(server, server.RootEndpoint() + call.path, call.method,
                        call.anonymous ? std::nullopt : std::optional<std::string>(server.AuthToken()),
                        call.body);
}

util::Error ReplyError(const Call& call, const HttpResponse& response) {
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

util::Result<HttpResponse> RequestUrl(HttpClient& client, const std::string& url) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  return client.Send(request);
}

} // namespace nubo::server
