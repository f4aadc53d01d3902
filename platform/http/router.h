#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/reply.h"
#include "http/websocket_channel.h"

namespace nubo::platform {

// Who a request acts for, from its bearer token.
struct Principal {
  std::string userId;
  std::string accountId;
  bool deployToken = false;
  std::string tokenId; // the token the request came with
};

// Deploy tokens live in pipelines, so they reach only what deploying needs: any route not marked
// kDeployment refuses them.
enum class Access {
  kPublic,     // no token (login, password reset)
  kDeployment, // a login token or a deploy token of the account: deployments, their volumes and configs
  kAccount,    // a login token: the account's other resources, billing
  kUser,       // a login token: managing tokens and the user's own settings
};

// A request as the transport hands it over.
struct IncomingRequest {
  std::string method;
  std::string target; // path and query, escaped as received
  std::string authorization;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers; // every field, name and value as received
  std::string peer{};                                       // the client's address as the connection shows it
};

// A routed request: what a handler reads.
class Call {
public:
  std::string method;
  std::string body;
  std::map<std::string, std::string> query; // decoded; the first value of a repeated key
  std::string rawQuery;                     // as received, for keys that repeat
  Principal principal;                      // empty on public routes
  std::vector<std::pair<std::string, std::string>> headers;
  std::string peer; // the client's address as the connection shows it

  // The first field named `name` (in any letter case); nullopt when the request has none.
  std::optional<std::string> Header(std::string_view name) const;

  // A path parameter, percent-decoded; nullopt when the client escaped it badly.
  std::optional<std::string> Param(const std::string& name) const;
  // A path parameter the client escaped as a query component ("+" for a space).
  std::optional<std::string> QueryComponentParam(const std::string& name) const;

  std::map<std::string, std::string> rawParams;
};

using Handler = std::function<Reply(const Call&)>;
using WebsocketHandler = std::function<void(WebsocketChannel&, const Call&)>;
// Looks at an authenticated upgrade request before it is accepted: a reply refuses it.
using WebsocketCheck = std::function<std::optional<Reply>(const Call&)>;
// Resolves a bearer token; nullopt for an unknown or expired one, an error when storage failed.
using Authenticator = std::function<util::Result<std::optional<Principal>>(std::string_view token)>;

// Routes under /v1 by verb and path pattern; "{name}" segments capture path parameters.
class Router {
public:
  explicit Router(Authenticator authenticator) : authenticate_(std::move(authenticator)) {}

  void Add(std::string method, std::string pattern, Access access, Handler handler);
  // The hook for streaming endpoints: an upgrade request to `pattern` is accepted (after the same
  // authentication as HTTP routes) and handed to `handler` on the connection's thread.
  void AddWebsocket(std::string pattern, Access access, WebsocketHandler handler, WebsocketCheck check = {});

  Reply Dispatch(const IncomingRequest& request) const;

  struct Upgrade {
    std::optional<Reply> refusal; // set when the upgrade is answered with an HTTP error instead
    WebsocketHandler handler;
    Call call;
  };
  Upgrade DispatchWebsocket(const IncomingRequest& request) const;

private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    Handler handler;
    WebsocketHandler websocket;
    WebsocketCheck check;
  };

  // The route whose pattern matches, with its parameters in `call`; a refusal when none or no access.
  std::variant<const Route*, Reply> resolve(const IncomingRequest& request, bool websocket, Call& call) const;

  Authenticator authenticate_;
  std::vector<Route> routes_;
};

} // namespace nubo::platform
