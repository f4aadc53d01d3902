// HTTPS: certificate chains, host names and IP addresses checked against certificates made for the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "server/transport/http_client.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/tls_server.h"

namespace nubo::server {
namespace {

using testing::MockResponse;
using testing::PemIdentity;
using testing::RecordedRequest;
using testing::TestCertificateAuthority;
using testing::TlsHttpServer;

const auto kEcho = MockResponse::Echo;

class TlsTest : public ::testing::Test {
protected:
  HttpClientOptions clientOptions(bool trustTestCa) const {
    HttpClientOptions options;
    options.proxies = {};
    if (trustTestCa) {
      options.tls.caFile = caFile_;
    }
    return options;
  }

  TestCertificateAuthority ca_;
  testing::TempDir dir_;
  std::string caFile_ = ca_.WriteCertificate(dir_.Path() / "ca.pem");
};

TEST_F(TlsTest, TrustedCertificateByNameOrAddress) {
  TlsHttpServer server(ca_.Issue({"DNS:localhost", "IP:127.0.0.1"}), kEcho);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string authority = fmt::format("{}:{}", host, server.Port());
    HttpClient client(clientOptions(true));
    for (int i = 0; i < 2; ++i) {
      const auto response = client.Send({"POST", fmt::format("https://{}/v1/x?y=1", authority), {}, "body"});
      ASSERT_TRUE(response) << response.Err().Message();
      EXPECT_EQ(response->body, "POST /v1/x?y=1");
    }
    EXPECT_EQ(server.Requests().back().Header("Host"), authority);
    EXPECT_EQ(server.Requests().back().body, "body");
  }
  EXPECT_EQ(server.Handshakes(), 2U); // one per client: the connection was kept
}

TEST_F(TlsTest, RefusesCertificatesThatDoNotProveTheServer) {
  const struct {
    const char* name;
    PemIdentity identity;
    const char* host;
    bool trustTestCa;
    const char* reason;
  } cases[] = {
      {"self-signed", TestCertificateAuthority::SelfSigned({"DNS:localhost", "IP:127.0.0.1"}), "127.0.0.1",
       true, "certificate verify failed (self-signed certificate)"},
      {"unknown CA", ca_.Issue({"DNS:localhost", "IP:127.0.0.1"}), "127.0.0.1", false,
       "certificate verify failed (unable to get local issuer certificate)"},
      {"other name", ca_.Issue({"DNS:other.test", "IP:127.0.0.2"}), "localhost", true,
       "certificate verify failed (hostname mismatch)"},
      {"other address", ca_.Issue({"DNS:localhost", "IP:127.0.0.2"}), "127.0.0.1", true,
       "certificate verify failed (IP address mismatch)"},
      {"name is not an address", ca_.Issue({"DNS:127.0.0.1"}), "127.0.0.1", true,
       "certificate verify failed (IP address mismatch)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsHttpServer server(c.identity, kEcho);
    const std::string authority = fmt::format("{}:{}", c.host, server.Port());
    HttpClient client(clientOptions(c.trustTestCa));
    const auto response = client.Send({"GET", fmt::format("https://{}/", authority), {}, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.Err().Message(),
              fmt::format("GET https://{0}/: tls handshake with {0}: {1}", authority, c.reason));
    EXPECT_TRUE(server.Requests().empty());
  }
}

// Without a file of roots, a hashed folder is enough: SSL_CERT_DIR, one folder or a list.
TEST_F(TlsTest, TrustsRootsFromHashedFolders) {
  TlsHttpServer server(ca_.Issue({"IP:127.0.0.1"}), kEcho);
  const auto folder = [&](const char* name) {
    std::filesystem::create_directories(dir_.Path() / name);
    return (dir_.Path() / name).string();
  };
  ca_.WriteHashedCertificate(folder("hashed"));
  ca_.WriteCertificate(std::filesystem::path(folder("unhashed")) / "ca.pem");
  TestCertificateAuthority().WriteHashedCertificate(folder("other"));
  const struct {
    std::string certDir;
    bool trusted;
  } cases[] = {
      {folder("hashed"), true},
      {folder("empty") + ":" + folder("hashed"), true},
      {folder("unhashed"), false},
      {folder("other"), false},
  };
  ::unsetenv("SSL_CERT_FILE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certDir);
    ::setenv("SSL_CERT_DIR", c.certDir.c_str(), 1);
    HttpClient client(clientOptions(false));
    const auto response = client.Send({"GET", fmt::format("https://127.0.0.1:{}/", server.Port()), {}, {}});
    EXPECT_EQ(static_cast<bool>(response), c.trusted) << (response ? "" : response.Err().Message());
  }
  ::unsetenv("SSL_CERT_DIR");
}

// The trusted certificates are loaded once a server answers, and nothing is sent without them.
TEST_F(TlsTest, ReportsAnUnreadableCaFile) {
  TlsHttpServer server(ca_.Issue({"IP:127.0.0.1"}), kEcho);
  HttpClientOptions options = clientOptions(false);
  options.tls.caFile = (dir_.Path() / "missing.pem").string();
  HttpClient client(options);
  const std::string url = fmt::format("https://127.0.0.1:{}/", server.Port());
  const auto response = client.Send({"GET", url, {}, {}});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.Err().Message().starts_with("GET " + url + ": load trusted certificates from " +
                                                   options.tls.caFile + ": "))
      << response.Err().Message();
  EXPECT_TRUE(server.Requests().empty());
}

} // namespace
} // namespace nubo::server
