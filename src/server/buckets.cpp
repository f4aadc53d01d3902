#include "server/operation.h"

namespace nubo::server {

namespace {

// Bucket names travel as query components ("a b" as "a+b", "/" as "%2F") inside the path.
std::string bucketPath(const std::string& name, const std::string& suffix = "") {
  return "/buckets/name/" + QueryEscape(name) + suffix;
}

} // namespace

util::Result<api::Bucket> Server::CreateBucket(const std::string& name) const {
  api::CreateVolumePayload body;
  body.Name = name;
  body.Project = "";
  body.Size = 0;
  return Fetch<api::Bucket>(*this, Call{"POST", "/buckets", JsonBody(body), 201});
}

util::Status Server::DestroyBucket(const std::string& name) const {
  return Perform(*this, Call{"DELETE", bucketPath(name)});
}

util::Result<api::BucketCredentials> Server::GetBucketCredentials(const std::string& name) const {
  return Fetch<api::BucketCredentials>(*this, Call{"GET", bucketPath(name, "/credentials")});
}

// Only a 409 says the name is taken; when the platform cannot be asked the name counts as free.
BucketUniqueness Server::IsBucketUnique(const std::string& name) const {
  auto response = Exchange(*this, Call{"GET", bucketPath(name, "/uniqueness")});
  if (!response) {
    return BucketUniqueness{true, response.Err()};
  }
  return BucketUniqueness{response->status != 409, std::nullopt};
}

util::Result<std::vector<api::ObjectBucket>> Server::ListBuckets() const {
  return Fetch<std::vector<api::ObjectBucket>>(*this, Call{"GET", "/buckets"});
}

} // namespace nubo::server
