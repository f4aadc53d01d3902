/*
 * Builds the API handle; a client passed in must not be null, because Client() dereferences it
 * without a check.
 */
#include "server/server.h"

#include "server/transport/http_client.h"

namespace nubo::server {

Server::Server() : client_(std::make_shared<HttpClient>()) {}

// The nullptr makes an empty observer, which PerformRequest tests for before calling.
Server::Server(std::string authToken, std::string rootEndpoint)
    : Server(std::move(authToken), std::move(rootEndpoint), std::make_shared<HttpClient>(), nullptr) {}

Server::Server(std::string authToken, std::string rootEndpoint, std::shared_ptr<HttpClient> client,
               InvalidRequestObserver onInvalidRequest)
    : authToken_(std::move(authToken)), rootEndpoint_(std::move(rootEndpoint)), client_(std::move(client)),
      onInvalidRequest_(std::move(onInvalidRequest)) {}

} // namespace nubo::server
