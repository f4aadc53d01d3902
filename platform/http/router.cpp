/*
 * Finds the route for a request by comparing path segments against the registered patterns, in the
 * order they were added. Dispatch and DispatchWebsocket both go through resolve, which fills the
 * Call step by step: query, path parameters, then the principal behind the bearer token, then the
 * rest of the request. Either step can end in a refusal instead of a route, and then no handler
 * runs. Routes have to be added before requests are served, since resolve hands out pointers into
 * the route list.
 */
#include "http/router.h"

#include <algorithm>

#include "http/url_decoding.h"
#include "util/text.h"

namespace nubo::platform {
namespace {

constexpr std::string_view kDeployTokenScope =
    "a deploy token is limited to deployments (apply, destroy, list, ps, logs, exec, volumes, configs and "
    "secrets): log in for this operation";

// The leading slash yields an empty first segment, so "/v1/login" becomes "", "v1", "login".
// Patterns are split the same way and line up. A trailing slash adds an empty last segment, so
// "/v1/login/" does not match that pattern.
std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) {
      return segments;
    }
    start = slash + 1;
  }
}

bool isParameter(const std::string& segment) {
  // The size check makes a bare "{}" a literal segment, as it has no name to capture under.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Literal segments are compared as received, without decoding. `params` is written only on a full
// match, so a failed try leaves the caller's map alone.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
             std::map<std::string, std::string>& params) {
  if (pattern.size() != path.size()) {
    return false;
  }
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (isParameter(pattern[i])) {
      // An empty segment cannot fill a parameter: "/v1/accounts//balance" does not match
      // "/v1/accounts/{id}/balance".
      if (path[i].empty()) {
        return false;
      }
      found[pattern[i].substr(1, pattern[i].size() - 2)] = path[i];
    } else if (pattern[i] != path[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

// "bearer TOKEN" in any letter case of the word; the token itself is taken as sent.
std::optional<std::string_view> bearerToken(std::string_view header) {
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() < kScheme.size() || !util::EqualsIgnoreCase(header.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view token = header.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') {
    token.remove_prefix(1);
  }
  if (token.empty()) {
    return std::nullopt;
  }
  return token;
}

} // namespace

std::optional<std::string> Call::Param(const std::string& name) const {
  auto it = rawParams.find(name);
  if (it == rawParams.end()) {
    return std::nullopt;
  }
  // Decoding waits until here, after the path was split, so an escaped slash (%2F) stays inside
  // its parameter. A name the pattern does not have also gives nullopt.
  return Unescape(it->second, false);
}

std::optional<std::string> Call::QueryComponentParam(const std::string& name) const {
  auto it = rawParams.find(name);
  if (it == rawParams.end()) {
    return std::nullopt;
  }
  return Unescape(it->second, true);
}

std::optional<std::string> Call::Header(std::string_view name) const {
  for (const auto& field : headers) {
    if (util::EqualsIgnoreCase(field.first, name)) {
      return field.second;
    }
  }
  return std::nullopt;
}

void Router::Add(std::string method, std::string pattern, Access access, Handler handler) {
  // The null websocket handler is what marks this as a plain HTTP route for resolve.
  routes_.push_back(
      Route{std::move(method), splitPath(pattern), access, std::move(handler), nullptr, nullptr});
}

void Router::AddWebsocket(std::string pattern, Access access, WebsocketHandler handler,
                          WebsocketCheck check) {
  routes_.push_back(Route{"GET", splitPath(pattern), access, nullptr, std::move(handler), std::move(check)});
}

std::variant<const Router::Route*, Reply> Router::resolve(const IncomingRequest& request, bool websocket,
                                                          Call& call) const {
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  const std::vector<std::string> path = splitPath(target.substr(0, question));
  if (question != std::string_view::npos) {
    call.rawQuery = std::string(target.substr(question + 1));
    call.query = ParseQuery(call.rawQuery);
  }

  const Route* found = nullptr;
  bool pathKnown = false;
  for (const Route& route : routes_) {
    // Routes of the other kind are skipped before `pathKnown` is touched, so a plain request to a
    // path that has only a websocket route gets 404, not 405.
    if ((route.websocket != nullptr) != websocket) {
      continue;
    }
    std::map<std::string, std::string> params;
    if (!matches(route.segments, path, params)) {
      continue;
    }
    pathKnown = true;
    if (route.method == request.method) {
      // The first match wins, so of two overlapping patterns the one added earlier takes the
      // request.
      found = &route;
      call.rawParams = std::move(params);
      break;
    }
  }
  if (found == nullptr) {
    return pathKnown ? MessageReply(405, "method not allowed") : MessageReply(404, "not found");
  }

  // Access is checked after matching: unknown paths and wrong methods are answered 404 or 405
  // without looking at the token.
  if (found->access != Access::kPublic) {
    auto token = bearerToken(request.authorization);
    if (!token) {
      return MessageReply(401, "missing bearer token");
    }
    auto principal = authenticate_(*token);
    // Two layers: an error here means the lookup itself failed (500), while an empty optional
    // below means the token is not accepted (401).
    if (!principal) {
      return InternalError(principal.Err());
    }
    if (!principal->has_value()) {
      return MessageReply(401, "invalid or expired token");
    }
    // Only the deploy token flag is tested, so kAccount and kUser are treated alike here.
    if (found->access != Access::kDeployment && (*principal)->deployToken) {
      return MessageReply(403, std::string(kDeployTokenScope));
    }
    call.principal = std::move(**principal);
  }
  call.method = request.method;
  call.body = request.body;
  call.headers = request.headers;
  call.peer = request.peer;
  return found;
}

Reply Router::Dispatch(const IncomingRequest& request) const {
  Call call;
  auto resolved = resolve(request, false, call);
  if (auto* reply = std::get_if<Reply>(&resolved)) {
    return std::move(*reply);
  }
  return std::get<const Route*>(resolved)->handler(call);
}

Router::Upgrade Router::DispatchWebsocket(const IncomingRequest& request) const {
  Upgrade upgrade;
  auto resolved = resolve(request, true, upgrade.call);
  if (auto* reply = std::get_if<Reply>(&resolved)) {
    // The handler stays empty when there is a refusal, so callers can tell the outcomes apart by
    // `refusal`.
    upgrade.refusal = std::move(*reply);
  } else if (const Route* route = std::get<const Route*>(resolved);
             route->check != nullptr && (upgrade.refusal = route->check(upgrade.call))) {
    // The check's reply was already stored in `refusal` by the condition above; a nullopt from the
    // check leaves it empty and falls to the last branch.
    upgrade.handler = nullptr;
  } else {
    upgrade.handler = route->websocket;
  }
  return upgrade;
}

} // namespace nubo::platform
