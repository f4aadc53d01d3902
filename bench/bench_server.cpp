// The mock platform as a standalone process for process-level timings: prints its API root, then
// serves the token check and the configs listing until standard input closes. With `--tls FOLDER` it
// serves HTTPS on 127.0.0.1 with a certificate from a CA made for the run, written into FOLDER under
// its subject hash, so that a client trusting FOLDER beside the system's roots reaches it.
#include <iostream>
#include <memory>
#include <string>

#include "support/mock_platform.h"
#include "support/test_pki.h"
#include "support/tls_server.h"

namespace {

using nubo::testing::MockPlatform;
using nubo::testing::MockResponse;
using nubo::testing::RecordedRequest;

// `configs ls`: the token check, then the listing.
MockResponse answer(const RecordedRequest& request) {
  if (request.method == "GET" && request.path == "/v1/_token/valid") {
    return MockResponse::Json(200, MockPlatform::Envelope(200, nullptr, "ok"));
  }
  if (request.method == "GET" && request.path.rfind("/v1/configs", 0) == 0) {
    nlohmann::json configs = nlohmann::json::array();
    for (const char* name : {"nginx-conf", "app-settings", "feature-flags"}) {
      configs.push_back({{"name", name},
                         {"project", "shop"},
                         {"created_at", "2025-11-13T09:43:20Z"},
                         {"used_by", {"web", "api"}},
                         {"comment", ""}});
    }
    return MockResponse::Json(200, MockPlatform::Envelope(200, configs, "ok"));
  }
  return MockResponse::Json(404, MockPlatform::Envelope(404, nullptr, "not found"));
}

} // namespace

int main(int argc, char** argv) {
  std::unique_ptr<MockPlatform> mock;
  std::unique_ptr<nubo::testing::TestCertificateAuthority> authority;
  std::unique_ptr<nubo::testing::TlsHttpServer> tls;
  if (argc == 3 && std::string(argv[1]) == "--tls") {
    authority = std::make_unique<nubo::testing::TestCertificateAuthority>();
    authority->WriteHashedCertificate(argv[2]);
    tls = std::make_unique<nubo::testing::TlsHttpServer>(authority->Issue({"IP:127.0.0.1"}), answer);
    std::cout << "https://127.0.0.1:" << tls->Port() << "/v1" << std::endl;
  } else {
    mock = std::make_unique<MockPlatform>();
    mock->AllowUnmatched();
    mock->On("GET", "/v1/_token/valid", answer);
    mock->OnPrefix("GET", "/v1/configs", answer);
    std::cout << mock->ApiRoot() << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
