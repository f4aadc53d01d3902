#include "server/operation.h"

namespace nubo::server {

using detail::bearer;
using detail::endpoint;

namespace {

// Bucket names travel as query components ("a b" as "a+b", "/" as "%2F") inside the path.
std::string bucketPath(const std::string& name, const std::string& suffix = "") {
  return "/buckets/name/" + QueryEscape(name) + suffix;
}

} // namespace

util::Result<api::ApiResponse<api::Bucket>> Server::CreateBucket(const std::string& name) const {
  api::CreateVolumePayload body;
  body.Name = name;
  body.Project = "";
  body.Size = 0;
  auto response = MakeRequestWithPayload(*this, endpoint(*this, "/buckets"), "POST", body, bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 201) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<api::Bucket>(response->body);
}

util::Status Server::DestroyBucket(const std::string& name) const {
  auto response = MakeRequest(*this, endpoint(*this, bucketPath(name)), "DELETE", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return {};
}

util::Result<api::ApiResponse<api::BucketCredentials>>
Server::GetBucketCredentials(const std::string& name) const {
  auto response = MakeRequest(*this, endpoint(*this, bucketPath(name, "/credentials")), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<api::BucketCredentials>(response->body);
}

// Only a 409 says the name is taken; when the platform cannot be asked the name counts as free.
BucketUniqueness Server::IsBucketUnique(const std::string& name) const {
  auto response = MakeRequest(*this, endpoint(*this, bucketPath(name, "/uniqueness")), "GET", bearer(*this));
  if (!response) {
    return BucketUniqueness{true, response.Err()};
  }
  return BucketUniqueness{response->status != 409, std::nullopt};
}

util::Result<api::ApiResponse<std::vector<api::ObjectBucket>>> Server::ListBuckets() const {
  auto response = MakeRequest(*this, endpoint(*this, "/buckets"), "GET", bearer(*this));
  if (!response) {
    return response.Err();
  }
  if (response->status != 200) {
    return errorFromEmptyResponse(*response);
  }
  return ParseResponse<std::vector<api::ObjectBucket>>(response->body);
}

} // namespace nubo::server
