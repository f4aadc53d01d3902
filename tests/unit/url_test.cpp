#include "server/transport/url.h"

#include <gtest/gtest.h>

namespace nubo::server {
namespace {

Url mustParse(std::string_view text) {
  auto url = ParseUrl(text);
  if (!url) {
    ADD_FAILURE() << url.Err().Message();
    return {};
  }
  return *url;
}

TEST(ParseUrl, SplitsTheParts) {
  const struct {
    const char* input;
    Url want;
    const char* string; // String() of the result
  } cases[] = {
      {"HTTPS://API.Example.com/v1/projects?x=1&y=%20#top",
       {"https", "", "", false, "api.example.com", "", "/v1/projects", "x=1&y=%20", "top"},
       "https://api.example.com/v1/projects?x=1&y=%20#top"},
      {"http://user:p%40ss@proxy.local:3128",
       {"http", "user", "p@ss", true, "proxy.local", "3128", "", "", ""},
       "http://user:p%40ss@proxy.local:3128"},
      {"http://u:a:b@h/", {"http", "u", "a:b", true, "h", "", "/", "", ""}, "http://u:a:b@h/"},
      {"http://u@h", {"http", "u", "", true, "h", "", "", "", ""}, "http://u@h"},
      {"http://[::1]:8080/a", {"http", "", "", false, "::1", "8080", "/a", "", ""}, "http://[::1]:8080/a"},
      {"wss://[2001:DB8::1]/",
       {"wss", "", "", false, "2001:db8::1", "", "/", "", ""},
       "wss://[2001:db8::1]/"},
      {"http://h:/p", {"http", "", "", false, "h", "", "/p", "", ""}, "http://h/p"},
      // What may not travel raw in a request line is escaped; valid escapes stay as written.
      {"http://h/caf\xc3\xa9/%2F?q=\xc3\xbc|\"#x{y}",
       {"http", "", "", false, "h", "", "/caf%C3%A9/%2F", "q=%C3%BC%7C%22", "x%7By%7D"},
       "http://h/caf%C3%A9/%2F?q=%C3%BC%7C%22#x%7By%7D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Url got = mustParse(c.input);
    EXPECT_EQ(got.scheme, c.want.scheme);
    EXPECT_EQ(got.username, c.want.username);
    EXPECT_EQ(got.password, c.want.password);
    EXPECT_EQ(got.hasUserinfo, c.want.hasUserinfo);
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.rawQuery, c.want.rawQuery);
    EXPECT_EQ(got.fragment, c.want.fragment);
    EXPECT_EQ(got.String(), c.string);
    EXPECT_EQ(mustParse(got.String()).String(), got.String());
  }
}

TEST(ParseUrl, RejectsMalformedInput) {
  const struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"", R"(parse "": missing scheme)"},
      {"example.com/path", R"(parse "example.com/path": missing scheme)"},
      {"://h", R"(parse "://h": missing scheme)"},
      {"1http://h", R"(parse "1http://h": invalid scheme "1http")"},
      {"mailto:someone@example.com", R"(parse "mailto:someone@example.com": missing host)"},
      {"http:/h", R"(parse "http:/h": missing host)"},
      {"http:///path", R"(parse "http:///path": missing host)"},
      {"http://user@:80/", R"(parse "http://user@:80/": missing host)"},
      {"http://h:abc/", R"(parse "http://h:abc/": invalid port ":abc" after host)"},
      {"http://h:65536/", R"(parse "http://h:65536/": invalid port ":65536" after host)"},
      {"http://h:-1/", R"(parse "http://h:-1/": invalid port ":-1" after host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[zz]/", R"(parse "http://[zz]/": invalid IPv6 address "zz")"},
      {"http://::1/", R"(parse "http://::1/": invalid character ":" in host name)"},
      {"http://h%41/", R"(parse "http://h%41/": invalid character "%" in host name)"},
      {"http://a b/", R"(parse "http://a b/": invalid space in URL)"},
      {"http://h/a b", R"(parse "http://h/a b": invalid space in URL)"},
      {"http://h/\n", R"(parse "http://h/\x0a": invalid control character in URL)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      // Whatever may be a password is neither quoted nor shown.
      {"http://u%zz@h/", R"(parse "http://u%zz@h/": invalid URL escape in user info)"},
      {"http://u:s%zz@h/", R"(parse "http://u:***@h/": invalid URL escape in user info)"},
      {"http://u:s^x@h/", R"(parse "http://u:***@h/": invalid character in user info)"},
      {"http://u:s t@h:1/", R"(parse "http://u:***@h:1/": invalid space in URL)"},
      {"http://u:a/b@h/", R"(parse "http://u:***@h/": invalid port ":a" after host)"},
  };
  for (const auto& c : cases) {
    const auto got = ParseUrl(c.input);
    ASSERT_FALSE(got) << c.input;
    EXPECT_EQ(got.Err().Message(), c.message);
  }
}

TEST(Url, DerivesPortHostHeaderAndTarget) {
  const struct {
    const char* url;
    std::uint16_t port;
    const char* hostHeader;
    const char* target;
  } cases[] = {
      {"http://h", 80, "h", "/"},
      {"ws://h", 80, "h", "/"},
      {"https://h:443/x?y=1#f", 443, "h", "/x?y=1"},
      {"wss://h/", 443, "h", "/"},
      {"https://h:8443/a/", 8443, "h:8443", "/a/"},
      {"http://h:443/", 443, "h:443", "/"},
      {"http://[::1]:8080/p?", 8080, "[::1]:8080", "/p"},
      {"http://[::1]/", 80, "[::1]", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Url url = mustParse(c.url);
    EXPECT_EQ(url.EffectivePort(), c.port);
    EXPECT_EQ(url.HostHeader(), c.hostHeader);
    EXPECT_EQ(url.RequestTarget(), c.target);
  }
  EXPECT_EQ(mustParse("http://u:secret@h/").Redacted(), "http://u:***@h/");
}

TEST(ResolveReference, FollowsTheUsualRules) {
  const Url base = mustParse("http://a.example/b/c/d;p?q#f");
  const struct {
    const char* reference;
    const char* want;
  } cases[] = {
      {"g", "http://a.example/b/c/g"},
      {"./g", "http://a.example/b/c/g"},
      {"g/", "http://a.example/b/c/g/"},
      {"/g", "http://a.example/g"},
      {"//g", "http://g"},
      {"//other:81/x/../y?z", "http://other:81/y?z"},
      {"https://secure.example:8443/x/./y/../z", "https://secure.example:8443/x/z"},
      {"?y", "http://a.example/b/c/d;p?y"},
      {"g?y#s", "http://a.example/b/c/g?y#s"},
      {"#s", "http://a.example/b/c/d;p?q#s"},
      {"", "http://a.example/b/c/d;p?q"},
      {".", "http://a.example/b/c/"},
      {"..", "http://a.example/b/"},
      {"../g", "http://a.example/b/g"},
      {"../..", "http://a.example/"},
      {"../../../../g", "http://a.example/g"},
      {"/./g/../h", "http://a.example/h"},
  };
  for (const auto& c : cases) {
    const auto got = ResolveReference(base, c.reference);
    ASSERT_TRUE(got) << c.reference << ": " << got.Err().Message();
    EXPECT_EQ(got->String(), c.want) << c.reference;
  }
  EXPECT_EQ(ResolveReference(mustParse("http://h"), "x")->String(), "http://h/x");

  const auto bad = ResolveReference(base, "/a b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.Err().Message(), R"(parse "/a b": invalid space in URL)");
  EXPECT_FALSE(ResolveReference(base, "http://h:99999/"));
}

TEST(Escape, QueryAndPathComponents) {
  const struct {
    const char* input;
    const char* query;
    const char* path;
  } cases[] = {
      {"", "", ""},
      {"AZaz09-_.~", "AZaz09-_.~", "AZaz09-_.~"},
      {"a b/c?d=e&f+g", "a+b%2Fc%3Fd%3De%26f%2Bg", "a%20b%2Fc%3Fd%3De%26f%2Bg"},
      {"%:@!*'()\xc3\xbf", "%25%3A%40%21%2A%27%28%29%C3%BF", "%25%3A%40%21%2A%27%28%29%C3%BF"},
      // A whole segment of dots would be read as the segment itself or its parent.
      {".", ".", "%2E"},
      {"..", "..", "%2E%2E"},
      {"...", "...", "..."},
      {"../x", "..%2Fx", "..%2Fx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.input), c.query) << c.input;
    EXPECT_EQ(PathEscape(c.input), c.path) << c.input;
  }
}

TEST(EncodeForm, SortsKeysAndKeepsValueOrder) {
  EXPECT_EQ(EncodeForm({{"tty", {"true"}},
                        {"command", {"ls", "-l a", "x&y=z"}},
                        {"Zed", {""}},
                        {"unused", {}},
                        {"a b", {"1"}}}),
            "Zed=&a+b=1&command=ls&command=-l+a&command=x%26y%3Dz&tty=true");
  EXPECT_EQ(EncodeForm({}), "");
}

TEST(JoinPath, JoinsWithOneSlashAndResolvesDots) {
  const struct {
    const char* base;
    const char* element;
    const char* want;
  } cases[] = {
      {"http://h/v1/", "/configs", "http://h/v1/configs"},
      {"http://h/v1", "configs", "http://h/v1/configs"},
      {"http://h", "deployments/exec", "http://h/deployments/exec"},
      {"http://h/", "", "http://h/"},
      {"http://h/v1//", "//a//b", "http://h/v1/a/b"},
      {"http://h/v1/x", "../y/./z", "http://h/v1/y/z"},
      {"http://h/v1", "../../../etc", "http://h/etc"},
      {"https://h:8443/v1?x=1", "a/", "https://h:8443/v1/a/?x=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(mustParse(c.base), c.element).String(), c.want) << c.base << " + " << c.element;
  }
}

} // namespace
} // namespace nubo::server
