/*
 * Holds the records for registry credentials and deploy tokens, each paired with a JsonFields list
 * that ties a JSON key to a pointer to the member it stands for. The lists are compile-time
 * tuples, so a member without an entry in its list has no JSON key. Keys are written out
 * separately from the member names, so renaming a member leaves the JSON unchanged.
 */
#pragma once

#include <string>
#include <tuple>

#include "api/json_fields.h"
#include "util/rfc3339.h"

namespace nubo::api {

// Replaces a project's container-image registry credentials.
struct UpdateContainerImagesRepositoryCredentialsRequest {
  std::string Project;
  std::string Configuration; // the credentials file, unchanged
  std::string Account;
};

// The alias only shortens the member pointers; the specialization is still selected by the full
// type name.
template <> struct JsonFields<UpdateContainerImagesRepositoryCredentialsRequest> {
  using Record = UpdateContainerImagesRepositoryCredentialsRequest;
  static constexpr auto kList =
      std::tuple{JsonKey("project", &Record::Project), JsonKey("configuration", &Record::Configuration),
                 JsonKey("account", &Record::Account)};
};

// A deploy token's metadata; the token itself is never listed. The keys are the field names.
struct ScopeToken {
  std::string AccountId;
  util::Timestamp CreatedAt;
  util::Timestamp ExpiresAt;
  std::string Hash;
  std::string Id;
  std::string Scope;
  std::string UserId;
};

template <> struct JsonFields<ScopeToken> {
  static constexpr auto kList = std::tuple{JsonKey("AccountId", &ScopeToken::AccountId),
                                           JsonKey("CreatedAt", &ScopeToken::CreatedAt),
                                           JsonKey("ExpiresAt", &ScopeToken::ExpiresAt),
                                           JsonKey("Hash", &ScopeToken::Hash),
                                           JsonKey("Id", &ScopeToken::Id),
                                           JsonKey("Scope", &ScopeToken::Scope),
                                           JsonKey("UserId", &ScopeToken::UserId)};
};

struct CreateDeployTokenData {
  std::string Id;
  std::string Token; // shown once
};

// The keys are lower case here, so the member Id maps to "id" in this record but to "Id" in
// ScopeToken.
template <> struct JsonFields<CreateDeployTokenData> {
  static constexpr auto kList =
      std::tuple{JsonKey("id", &CreateDeployTokenData::Id), JsonKey("token", &CreateDeployTokenData::Token)};
};

} // namespace nubo::api
