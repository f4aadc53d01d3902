#include "server/operation.h"

#include "cli/messages.h"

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
util::Result<ConfigResults> configList(const Server& server, const util::Result<HttpResponse>& response) {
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
    cli::PrintMessage(server.Out(), "Partial error: {}\n\n", envelope->Message);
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
  return configList(*this, MakeRequestWithPayload(*this, url->String(), "DELETE", body, bearer(*this)));
}

util::Result<std::vector<api::ConfigInfo>> Server::GetConfigs(const std::string& endpoint,
                                                              const std::string& projectName) const {
  auto url = configsUrl(*this, endpoint);
  if (!url) {
    return url.Err();
  }
  url->rawQuery = EncodeForm({{"project", {projectName}}});
  auto listed = configList(*this, MakeRequest(*this, url->String(), "GET", bearer(*this)));
  if (!listed) {
    return listed.Err();
  }
  return std::move(listed->items);
}

} // namespace nubo::server
