/*
 * Describes a project as it is requested and as it is returned, with a field list beside each
 * record that the JSON codec follows in order. The two shapes differ: the request names its
 * account under "account_id", while a returned project has it under "account".
 */
#pragma once

#include <string>
#include <tuple>

#include "api/json_fields.h"
#include "util/rfc3339.h"

namespace nubo::api {

struct CreateProjectRequest {
  std::string Name;
  std::string AccountId;
  std::string Description;
  bool IsDefault = false;
};

// All four keys are written, so an unset description goes out as "" and an unset flag as false.
template <> struct JsonFields<CreateProjectRequest> {
  static constexpr auto kList = std::tuple{JsonKey("name", &CreateProjectRequest::Name),
                                           JsonKey("account_id", &CreateProjectRequest::AccountId),
                                           JsonKey("description", &CreateProjectRequest::Description),
                                           JsonKey("is_default", &CreateProjectRequest::IsDefault)};
};

struct Project {
  std::string Account;
  // Null leaves this as it is, but a text that is not a valid RFC 3339 time fails the decoding of
  // the whole record.
  util::Timestamp CreatedAt;
  std::string Description;
  std::string Id;
  std::string Name;
  std::string Namespace;
  bool IsDefault = false;
};

template <> struct JsonFields<Project> {
  static constexpr auto kList = std::tuple{JsonKey("account", &Project::Account),
                                           JsonKey("created_at", &Project::CreatedAt),
                                           JsonKey("description", &Project::Description),
                                           JsonKey("id", &Project::Id),
                                           JsonKey("name", &Project::Name),
                                           JsonKey("namespace", &Project::Namespace),
                                           JsonKey("is_default", &Project::IsDefault)};
};

} // namespace nubo::api
