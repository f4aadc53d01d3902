// Requests through an HTTP proxy. Targets are named under ".test": loopback targets are never proxied,
// and the test proxy maps those names to 127.0.0.1 itself, so no name is ever looked up.

#include <gtest/gtest.h>

#include <string>

#include "server/transport/http_client.h"
#include "support/mock_platform.h"
#include "support/proxy_server.h"
#include "support/temp_dir.h"
#include "support/test_pki.h"
#include "support/tls_server.h"

namespace nubo::server {
namespace {

using testing::MockPlatform;
using testing::MockResponse;
using testing::ProxyServer;
using testing::RecordedRequest;
using testing::TestCertificateAuthority;
using testing::TlsHttpServer;

const auto kEcho = MockResponse::Echo;

// `proxyUrl` with user info inserted after the scheme.
std::string withCredentials(const std::string& proxyUrl, const std::string& userinfo) {
  return "http://" + userinfo + "@" + proxyUrl.substr(std::string("http://").size());
}

TEST(ProxiedHttp, SendsTheAbsoluteFormToTheProxy) {
  MockPlatform mock;
  mock.OnPrefix("GET", "/v1/", kEcho);
  ProxyServer proxy;
  const std::string origin = "http://nubo-target.test:" + std::to_string(mock.Port());
  const struct {
    const char* name;
    const char* userinfo;
    std::optional<std::string> authorization;
  } cases[] = {
      {"anonymous", "", std::nullopt},
      {"with credentials", "nubo:s%40cret", "Basic bnVibzpzQGNyZXQ="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientOptions options;
    options.proxies = {*c.userinfo == '\0' ? proxy.Url() : withCredentials(proxy.Url(), c.userinfo), "", ""};
    HttpClient client(options);
    for (int i = 0; i < 2; ++i) {
      const auto response = client.Send({"GET", origin + "/v1/x?y=1", {{"Authorization", "bearer t"}}, {}});
      ASSERT_TRUE(response) << response.Err().Message();
      EXPECT_EQ(response->body, "GET /v1/x?y=1");
    }
    const RecordedRequest seen = proxy.Requests().back();
    EXPECT_EQ(seen.target, origin + "/v1/x?y=1");
    EXPECT_EQ(seen.Header("Host"), origin.substr(7));
    EXPECT_EQ(seen.Header("Proxy-Authorization"), c.authorization);
    EXPECT_EQ(seen.Header("Authorization"), "bearer t");
  }
  EXPECT_EQ(proxy.Connections(), 2U); // one per client: the connection to the proxy was kept
}

TEST(ProxiedHttp, ReturnsTheProxysRefusalAsAResponse) {
  ProxyServer proxy;
  proxy.RequireCredentials("nubo", "secret");
  HttpClientOptions options;
  options.proxies = {withCredentials(proxy.Url(), "nubo:wrong"), "", ""};
  const auto response = HttpClient(options).Send({"GET", "http://nubo-target.test:1/", {}, {}});
  ASSERT_TRUE(response) << response.Err().Message();
  EXPECT_EQ(response->StatusLine(), "407 Proxy Authentication Required");
}

class ProxiedHttps : public ::testing::Test {
protected:
  ProxiedHttps() { options_.tls.caFile = ca_.WriteCertificate(dir_.Path() / "ca.pem"); }

  std::string origin() const { return "https://nubo-target.test:" + std::to_string(server_.Port()); }

  TestCertificateAuthority ca_;
  testing::TempDir dir_;
  TlsHttpServer server_{ca_.Issue({"DNS:nubo-target.test"}), kEcho};
  ProxyServer proxy_;
  HttpClientOptions options_;
};

TEST_F(ProxiedHttps, TunnelsWithConnectAndVerifiesTheTarget) {
  const std::string port = std::to_string(proxy_.Port());
  const struct {
    const char* name;
    std::string setting;
    std::optional<std::string> authorization;
  } cases[] = {
      {"setting without scheme", "127.0.0.1:" + port, std::nullopt},
      {"with credentials", "http://nubo:secret@127.0.0.1:" + port, "Basic bnVibzpzZWNyZXQ="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.proxies = {"", c.setting, ""};
    HttpClient client(options_);
    for (int i = 0; i < 2; ++i) {
      const auto response = client.Send({"PUT", origin() + "/v1/secure", {}, "data"});
      ASSERT_TRUE(response) << response.Err().Message();
      EXPECT_EQ(response->body, "PUT /v1/secure");
    }
    const RecordedRequest connect = proxy_.Requests().back();
    EXPECT_EQ(connect.method, "CONNECT");
    EXPECT_EQ(connect.target, origin().substr(8));
    EXPECT_EQ(connect.Header("Proxy-Authorization"), c.authorization);
    EXPECT_EQ(server_.Requests().back().Header("Host"), origin().substr(8));
    EXPECT_EQ(server_.Requests().back().Header("Proxy-Authorization"), std::nullopt);
  }
  EXPECT_EQ(proxy_.Requests().size(), 2U); // one tunnel per client, kept
}

TEST_F(ProxiedHttps, FailsWhenTheProxyRefusesTheTunnel) {
  proxy_.RequireCredentials("nubo", "secret");
  options_.proxies = {"", proxy_.Url(), ""};
  const auto response = HttpClient(options_).Send({"GET", origin() + "/", {}, {}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.Err().Message(),
            "GET " + origin() + "/: proxy refused CONNECT: 407 Proxy Authentication Required");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ProxiedHttps, ReportsARefusedProxyConnection) {
  std::string unused;
  {
    ProxyServer gone;
    unused = gone.Url();
  }
  options_.proxies = {"", unused, ""};
  const auto response = HttpClient(options_).Send({"GET", origin() + "/", {}, {}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.Err().Message(),
            "GET " + origin() + "/: connect to proxy: dial tcp " + unused.substr(7) + ": connection refused");
  EXPECT_TRUE(response.Err().Is(ConnectionRefused()));
}

} // namespace
} // namespace nubo::server
