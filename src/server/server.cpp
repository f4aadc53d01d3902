#include "server/server.h"

#include <iostream>

#include "server/transport/http_client.h"

namespace nubo::server {
namespace {

// Where a handle made without streams reports: nowhere.
std::ostream& discard() {
  static std::ostream sink(nullptr);
  return sink;
}

} // namespace

Server::Server() : client_(std::make_shared<HttpClient>()), out_(&discard()), err_(&discard()) {}

Server::Server(std::string authToken, std::string rootEndpoint)
    : Server(std::move(authToken), std::move(rootEndpoint), std::make_shared<HttpClient>(), discard(),
             discard()) {}

Server::Server(std::string authToken, std::string rootEndpoint, std::shared_ptr<HttpClient> client,
               std::ostream& out, std::ostream& err)
    : authToken_(std::move(authToken)), rootEndpoint_(std::move(rootEndpoint)), client_(std::move(client)),
      out_(&out), err_(&err) {}

} // namespace nubo::server
