// The mock platform as a standalone process for process-level timings: prints its API root, then
// serves GET /v1/_token/valid until standard input closes.
#include <iostream>
#include <string>

#include "support/mock_platform.h"

int main() {
  nubo::testing::MockPlatform mock;
  mock.AllowUnmatched();
  mock.On("GET", "/v1/_token/valid", [](const nubo::testing::RecordedRequest&) {
    return nubo::testing::MockResponse::Json(200, nubo::testing::MockPlatform::Envelope(200, nullptr, "ok"));
  });
  std::cout << mock.ApiRoot() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
