#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "api/json_fields.h"
#include "util/rfc3339.h"

namespace nubo::api {

// Where a config lives. Embedded: its keys are written beside those of the enclosing request, and
// only when not empty.
struct ConfigOptions {
  std::string AccountID; // left empty by the client
  std::string ProjectName;
};

template <> struct JsonFields<ConfigOptions> {
  static constexpr auto kList =
      std::tuple{JsonKey("account", &ConfigOptions::AccountID, JsonRule::kOmitEmpty),
                 JsonKey("project", &ConfigOptions::ProjectName, JsonRule::kOmitEmpty)};
};

// Creates or replaces a config or a secret.
struct ApplyConfigRequest {
  std::string Name;
  std::string Content;
  api::ConfigOptions ConfigOptions;
};

template <> struct JsonFields<ApplyConfigRequest> {
  static constexpr auto kList =
      std::tuple{JsonKey("name", &ApplyConfigRequest::Name), JsonKey("content", &ApplyConfigRequest::Content),
                 JsonEmbed(&ApplyConfigRequest::ConfigOptions)};
};

struct DeleteConfigsRequest {
  std::vector<std::string> Names; // under the singular key "name"
  api::ConfigOptions ConfigOptions;
};

template <> struct JsonFields<DeleteConfigsRequest> {
  static constexpr auto kList = std::tuple{JsonKey("name", &DeleteConfigsRequest::Names),
                                           JsonEmbed(&DeleteConfigsRequest::ConfigOptions)};
};

struct ConfigInfo {
  std::string Name;
  std::string ProjectName;
  util::Timestamp CreatedAt;
  std::vector<std::string> UsedBy;
  std::string Comment; // after a deletion, the outcome for this name
};

template <> struct JsonFields<ConfigInfo> {
  static constexpr auto kList =
      std::tuple{JsonKey("name", &ConfigInfo::Name), JsonKey("project", &ConfigInfo::ProjectName),
                 JsonKey("created_at", &ConfigInfo::CreatedAt), JsonKey("used_by", &ConfigInfo::UsedBy),
                 JsonKey("comment", &ConfigInfo::Comment)};
};

} // namespace nubo::api
