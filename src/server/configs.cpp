#include "server/operation.h"

namespace nubo::server {

using detail::bearer;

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
    return errorFromEmptyResponse(*response);
  }
  auto envelope = ParseResponse<std::vector<api::ConfigInfo>>(response->body);
  if (!envelope) {
    return envelope.Err();
  }
  ConfigResults result{std::move(envelope->Data), std::nullopt};
  if (response->status == 207) {
    result.partialError = std::move(envelope->Message);
  }
  return result;
}

} // namespace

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
  auto response = MakeRequestWithPayload(*this, url->String(), "POST", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return detail::dataOf<api::ConfigInfo>(*response);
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
  return configList(MakeRequestWithPayload(*this, url->String(), "DELETE", body, bearer(*this)));
}

util::Result<ConfigResults> Server::GetConfigs(const std::string& endpoint,
                                               const std::string& projectName) const {
  auto url = configsUrl(*this, endpoint);
  if (!url) {
    return url.Err();
  }
  url->rawQuery = EncodeForm({{"project", {projectName}}});
  return configList(MakeRequest(*this, url->String(), "GET", bearer(*this)));
}

} // namespace nubo::server
