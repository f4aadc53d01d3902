// The release descriptor fetched on a thread of its own while the caller goes on.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "cli/commands/version_check.h"
#include "support/mock_platform.h"
#include "support/scripted_server.h"

namespace nubo::cli::commands {
namespace {

using testing::MockPlatform;
using testing::MockResponse;
using testing::RecordedRequest;
using testing::ScriptedServer;
using namespace std::chrono_literals;

TEST(LatestVersionFetch, HandsTheDescriptorToTheWaitingThread) {
  MockPlatform host;
  host.On("GET", "/latest.json", [](const RecordedRequest&) {
    return MockResponse::Json(200, {{"version", "v0.18.0"}, {"build_time", "2025-11-13T09:59:20"}});
  });
  LatestVersionFetch fetch(host.BaseUrl());
  const util::Result<api::VersionInfo>& latest = fetch.Get(60s);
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
  EXPECT_FALSE(fetch.Get(60s).Ok());
}

// A host that never answers is given up when the caller stops waiting, however long the request
// itself may take: the fetch would otherwise hold the command for an hour here.
TEST(LatestVersionFetch, GivesUpASilentHost) {
  ScriptedServer silent([](ScriptedServer::Connection& connection) {
    while (!connection.ReadRequest().empty()) {
    }
  });
  server::HttpClientOptions patient = NoticeClientOptions();
  patient.connectTimeout = std::chrono::hours(1);
  patient.totalTimeout = std::chrono::hours(1);
  {
    LatestVersionFetch fetch(silent.BaseUrl(), patient);
    EXPECT_FALSE(fetch.Get(10ms).Ok());
  }
  { LatestVersionFetch unasked(silent.BaseUrl(), patient); }
}

} // namespace
} // namespace nubo::cli::commands
