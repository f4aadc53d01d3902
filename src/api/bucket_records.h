#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "api/json_fields.h"
#include "util/rfc3339.h"

namespace nubo::api {

// The S3 access key pair of a bucket. The keys are the field names.
struct BucketCredentials {
  std::string AccessKey;
  std::string SecretKey;
};

template <> struct JsonFields<BucketCredentials> {
  static constexpr auto kList = std::tuple{JsonKey("AccessKey", &BucketCredentials::AccessKey),
                                           JsonKey("SecretKey", &BucketCredentials::SecretKey)};
};

// A newly created bucket. The keys are the field names.
struct Bucket {
  std::string AccountId;
  util::Timestamp CreatedAt;
  std::string Name;
  std::string Namespace;
  BucketCredentials Credentials;
  util::Timestamp DeletedAt; // unset for a live bucket
};

template <> struct JsonFields<Bucket> {
  static constexpr auto kList = std::tuple{JsonKey("AccountId", &Bucket::AccountId),
                                           JsonKey("CreatedAt", &Bucket::CreatedAt),
                                           JsonKey("Name", &Bucket::Name),
                                           JsonKey("Namespace", &Bucket::Namespace),
                                           JsonKey("Credentials", &Bucket::Credentials),
                                           JsonKey("DeletedAt", &Bucket::DeletedAt)};
};

// Only the limit's key is the field's own name.
struct BucketUsageInfo {
  std::int64_t BytesLimit = 0; // -1 for no limit
  std::int64_t BytesUsed = 0;
  std::int64_t Objects = 0;
};

template <> struct JsonFields<BucketUsageInfo> {
  static constexpr auto kList = std::tuple{JsonKey("BytesLimit", &BucketUsageInfo::BytesLimit),
                                           JsonKey("bytes_used", &BucketUsageInfo::BytesUsed),
                                           JsonKey("objects", &BucketUsageInfo::Objects)};
};

// A bucket as listed. The keys are the field names.
struct ObjectBucket {
  std::string Name;
  std::string Namespace;
  util::Timestamp CreatedAt;
  std::map<std::string, std::string> Labels;
  std::optional<std::string> MaxSize;
  std::optional<BucketUsageInfo> Usage; // absent when the platform has no figures
};

template <> struct JsonFields<ObjectBucket> {
  static constexpr auto kList = std::tuple{
      JsonKey("Name", &ObjectBucket::Name),           JsonKey("Namespace", &ObjectBucket::Namespace),
      JsonKey("CreatedAt", &ObjectBucket::CreatedAt), JsonKey("Labels", &ObjectBucket::Labels),
      JsonKey("MaxSize", &ObjectBucket::MaxSize),     JsonKey("Usage", &ObjectBucket::Usage)};
};

} // namespace nubo::api
