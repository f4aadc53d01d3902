#include "server/transport/proxy.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace nubo::server {
namespace {

TEST(ProxyFor, ChoosesByTargetAndExemptions) {
  const ProxyEnvironment both{"http://plain:3128", "http://secure:3129", ""};
  const auto withNoProxy = [&both](std::string noProxy) {
    ProxyEnvironment environment = both;
    environment.noProxy = std::move(noProxy);
    return environment;
  };
  const struct {
    const char* name;
    const char* target;
    ProxyEnvironment environment;
    const char* want; // the proxy's URL, or "" for a direct connection
  } cases[] = {
      {"https uses the https proxy", "https://api.example.com/v1", both, "http://secure:3129"},
      {"wss uses the https proxy", "wss://api.example.com/v1", both, "http://secure:3129"},
      {"http uses the http proxy", "http://api.example.com/v1", both, "http://plain:3128"},
      {"ws uses the http proxy", "ws://api.example.com/v1", both, "http://plain:3128"},
      {"no proxy for the scheme", "https://api.example.com", {"http://plain:3128", "", ""}, ""},
      {"blank proxy setting", "https://api.example.com", {"", "  ", ""}, ""},
      {"proxy without scheme",
       "https://api.example.com",
       {"", "proxy.corp:8080", ""},
       "http://proxy.corp:8080"},
      {"localhost", "http://localhost:8080/", both, ""},
      {"localhost subdomain", "http://app.localhost/", both, ""},
      {"127.0.0.0/8", "https://127.0.0.5/", both, ""},
      {"IPv6 loopback", "http://[::1]:80/", both, ""},
      {"star", "https://api.example.com", withNoProxy("*"), ""},
      {"host itself", "https://example.com", withNoProxy("example.com"), ""},
      {"subdomain of a host entry", "https://api.example.com", withNoProxy("example.com"), ""},
      {"suffix without a dot", "https://notexample.com", withNoProxy("example.com"), "http://secure:3129"},
      {"dot entry: subdomain", "https://api.example.com", withNoProxy(".example.com"), ""},
      {"dot entry: not the host", "https://example.com", withNoProxy(".example.com"), "http://secure:3129"},
      {"star-dot entry", "https://a.b.example.com", withNoProxy("*.example.com"), ""},
      {"port entry: same port", "https://example.com:8443/", withNoProxy("example.com:8443"), ""},
      {"port entry: other port", "https://example.com/", withNoProxy("example.com:8443"),
       "http://secure:3129"},
      {"port entry: default port", "https://example.com/", withNoProxy("example.com:443"), ""},
      {"case and spaces", "https://API.example.com", withNoProxy(" other.org , EXAMPLE.COM "), ""},
      {"empty entries", "https://example.com", withNoProxy(",, ,"), "http://secure:3129"},
      {"CIDR inside", "http://10.1.2.3/", withNoProxy("10.0.0.0/8"), ""},
      {"CIDR outside", "http://11.0.0.1/", withNoProxy("10.0.0.0/8"), "http://plain:3128"},
      {"CIDR odd prefix", "http://192.168.7.1/", withNoProxy("192.168.4.0/22"), ""},
      {"CIDR never a name", "http://ten.example/", withNoProxy("10.0.0.0/8"), "http://plain:3128"},
      {"IP entry", "http://192.168.1.5:8080/", withNoProxy("192.168.1.5"), ""},
      {"IP entry other address", "http://192.168.1.6/", withNoProxy("192.168.1.5"), "http://plain:3128"},
      {"IPv6 entry", "http://[2001:db8::1]/", withNoProxy("2001:DB8:0::1"), ""},
      {"IPv6 CIDR", "http://[2001:db8::1]/", withNoProxy("2001:db8::/32"), ""},
      {"bracketed IPv6 with port", "http://[2001:db8::1]:81/", withNoProxy("[2001:db8::1]:81"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = ParseUrl(c.target);
    ASSERT_TRUE(target) << target.Err().Message();
    const auto got = ProxyFor(*target, c.environment);
    ASSERT_TRUE(got) << got.Err().Message();
    EXPECT_EQ(got->has_value() ? (*got)->String() : "", c.want);
  }
}

TEST(ProxyFor, ParsesCredentials) {
  const auto target = ParseUrl("https://api.example.com/");
  const auto proxy = ProxyFor(*target, {"", "http://us%20er:p%3Ass@proxy:3128", ""});
  ASSERT_TRUE(proxy && proxy->has_value());
  const Url& url = **proxy;
  EXPECT_EQ(url.username, "us er");
  EXPECT_EQ(url.password, "p:ss");
  EXPECT_EQ(url.host, "proxy");
  EXPECT_EQ(url.EffectivePort(), 3128);
  EXPECT_EQ(ProxyAuthorization(url), "Basic dXMgZXI6cDpzcw==");
  EXPECT_EQ(ProxyAuthorization(*ParseUrl("http://proxy:3128")), "");
}

TEST(ProxyFor, FailsOnUnusableProxySettings) {
  const auto target = ParseUrl("https://api.example.com/");
  const struct {
    const char* setting;
    const char* message;
  } cases[] = {
      {"http://proxy:99999",
       R"(invalid proxy address "http://proxy:99999": parse "http://proxy:99999": invalid port ":99999" after host)"},
      {"socks5://proxy:1080", R"(unsupported proxy scheme "socks5" in "socks5://proxy:1080")"},
      {"https://u:secret@proxy", R"(unsupported proxy scheme "https" in "https://u:***@proxy")"},
      {"u:se cret@proxy:3128",
       R"(invalid proxy address "u:***@proxy:3128": parse "http://u:***@proxy:3128": invalid space in URL)"},
  };
  for (const auto& c : cases) {
    const auto got = ProxyFor(*target, {"", c.setting, ""});
    ASSERT_FALSE(got) << c.setting;
    EXPECT_EQ(got.Err().Message(), c.message);
  }
  // Unused settings are not looked at.
  EXPECT_TRUE(ProxyFor(*target, {"socks5://proxy:1080", "", ""}));
}

// Sets environment variables for one test and puts the previous values back.
class ScopedEnvironment {
public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old == nullptr ? std::nullopt : std::optional<std::string>(old);
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      set(name, value);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(ProxyEnvironment, ReadsUpperCaseBeforeLowerCase) {
  const ScopedEnvironment environment({{"HTTP_PROXY", "http://upper:1"},
                                       {"http_proxy", "http://lower:1"},
                                       {"HTTPS_PROXY", ""},
                                       {"https_proxy", "http://lower:2"},
                                       {"NO_PROXY", std::nullopt},
                                       {"no_proxy", "example.com"}});
  const ProxyEnvironment got = ProxyEnvironment::FromProcess();
  EXPECT_EQ(got.httpProxy, "http://upper:1");
  EXPECT_EQ(got.httpsProxy, "http://lower:2");
  EXPECT_EQ(got.noProxy, "example.com");
}

} // namespace
} // namespace nubo::server
