// The mock platform as a standalone process for process-level timings: prints its API root, then
// serves the token check and the configs listing until standard input closes.
#include <iostream>
#include <string>

#include "support/mock_platform.h"

int main() {
  nubo::testing::MockPlatform mock;
  mock.AllowUnmatched();
  mock.On("GET", "/v1/_token/valid", [](const nubo::testing::RecordedRequest&) {
    return nubo::testing::MockResponse::Json(200, nubo::testing::MockPlatform::Envelope(200, nullptr, "ok"));
  });
  // `configs ls`: the token check above, then the listing.
  mock.OnPrefix("GET", "/v1/configs", [](const nubo::testing::RecordedRequest&) {
    nlohmann::json configs = nlohmann::json::array();
    for (const char* name : {"nginx-conf", "app-settings", "feature-flags"}) {
      configs.push_back({{"name", name},
                         {"project", "shop"},
                         {"created_at", "2025-11-13T09:43:20Z"},
                         {"used_by", {"web", "api"}},
                         {"comment", ""}});
    }
    return nubo::testing::MockResponse::Json(200, nubo::testing::MockPlatform::Envelope(200, configs, "ok"));
  });
  std::cout << mock.ApiRoot() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
