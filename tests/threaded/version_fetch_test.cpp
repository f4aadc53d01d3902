// The release descriptor fetched on a thread of its own while the caller goes on.
#include <string>

#include <gtest/gtest.h>

#include "cli/commands/version_check.h"
#include "support/mock_platform.h"

namespace nubo::cli::commands {
namespace {

using testing::MockPlatform;
using testing::MockResponse;
using testing::RecordedRequest;

TEST(LatestVersionFetch, HandsTheDescriptorToTheWaitingThread) {
  MockPlatform host;
  host.On("GET", "/latest.json", [](const RecordedRequest&) {
    return MockResponse::Json(200, {{"version", "v0.18.0"}, {"build_time", "2025-11-13T09:59:20"}});
  });
  LatestVersionFetch fetch(host.BaseUrl());
  const util::Result<api::VersionInfo>& latest = fetch.Get();
  ASSERT_TRUE(latest.Ok()) << latest.Err().Message();
  EXPECT_EQ(latest->Version, "v0.18.0");
  EXPECT_EQ(latest->BuildTime, "2025-11-13T09:59:20");
  EXPECT_EQ(&fetch.Get(), &latest); // fetched once
}

TEST(LatestVersionFetch, EndsCleanlyWhenNobodyAsks) {
  MockPlatform host;
  host.AllowUnmatched();
  { LatestVersionFetch fetch(host.BaseUrl()); }
  std::string refusing;
  {
    MockPlatform gone;
    refusing = gone.BaseUrl();
  }
  LatestVersionFetch fetch(refusing);
  EXPECT_FALSE(fetch.Get().Ok());
}

} // namespace
} // namespace nubo::cli::commands
