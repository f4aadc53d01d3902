#pragma once

#include <string>
#include <utility>

namespace nubo::server {

// The API handle: bearer token and API root. A small value each handler record copies.
class Server {
public:
  Server() = default;
  Server(std::string authToken, std::string rootEndpoint)
      : authToken_(std::move(authToken)), rootEndpoint_(std::move(rootEndpoint)) {}

  void UpdateToken(std::string token) { authToken_ = std::move(token); }
  const std::string& AuthToken() const { return authToken_; }
  const std::string& RootEndpoint() const { return rootEndpoint_; }

private:
  std::string authToken_;
  std::string rootEndpoint_;
};

} // namespace nubo::server
