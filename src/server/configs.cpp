/*
 * Applies, deletes and lists configs and secrets through the same code; the endpoint argument
 * tells the two kinds apart. Each operation joins that endpoint to the API root, makes a server
 * rooted at the resulting URL and sends a call with an empty path to it. Deleting and listing
 * share one reader for their replies.
 */
#include "server/operation.h"

namespace nubo::server {

namespace {

// The API root parsed as a URL with `kind` ("/configs" or "/secrets") joined to its path.
util::Result<Url> configsUrl(const Server& server, const std::string& kind) {
  auto root = ParseUrl(server.RootEndpoint());
  if (!root) {
    return root.Err();
  }
  return JoinPath(*root, kind);
}

// 200 and 207 both carry the list; a 207 also says what failed.
util::Result<ConfigResults> configList(const util::Result<HttpResponse>& response) {
  if (!response) {
    return response.Err();
  }
  if (response->status != 200 && response->status != 207) {
    return ErrorFromEmptyResponse(*response);
  }
  auto envelope = ParseResponse<std::vector<api::ConfigInfo>>(response->body);
  if (!envelope) {
    return envelope.Err();
  }
  // With 200 the partial error stays unset, so its presence alone tells a caller that some of the
  // work failed.
  ConfigResults result{std::move(envelope->Data), std::nullopt};
  if (response->status == 207) {
    result.partialError = std::move(envelope->Message);
  }
  return result;
}

} // namespace

// Same token, client and invalid-request handler, different root. The current object is left
// unchanged.
Server Server::rootedAt(std::string root) const {
  return Server(authToken_, std::move(root), client_, onInvalidRequest_);
}

// Replies with the one entry applied, so it goes through Fetch and not through configList.
util::Result<api::ConfigInfo> Server::ApplyConfig(const std::string& endpoint, const std::string& projectName,
                                                  const std::string& name, const std::string& content) const {
  auto url = configsUrl(*this, endpoint);
  if (!url) {
    return url.Err();
  }
  api::ApplyConfigRequest body;
  body.Name = name;
  body.Content = content;
  body.ConfigOptions.ProjectName = projectName;
  return Fetch<api::ConfigInfo>(rootedAt(url->String()), Call{"POST", "", JsonBody(body)});
}

util::Result<ConfigResults> Server::DeleteConfigs(const std::string& endpoint, const std::string& projectName,
                                                  const std::vector<std::string>& names) const {
  auto url = configsUrl(*this, endpoint);
  if (!url) {
    return url.Err();
  }
  api::DeleteConfigsRequest body;
  body.Names = names;
  body.ConfigOptions.ProjectName = projectName;
  return configList(Exchange(rootedAt(url->String()), Call{"DELETE", "", JsonBody(body)}));
}

util::Result<ConfigResults> Server::GetConfigs(const std::string& endpoint,
                                               const std::string& projectName) const {
  auto url = configsUrl(*this, endpoint);
  if (!url) {
    return url.Err();
  }
  // Set before String() is called, so that the query becomes part of the new root: project "shop"
  // gives "?project=shop".
  url->rawQuery = EncodeForm({{"project", {projectName}}});
  return configList(Exchange(rootedAt(url->String()), Call{"GET", ""}));
}

} // namespace nubo::server
