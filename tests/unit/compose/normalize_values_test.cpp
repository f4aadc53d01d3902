/*
 * Table-driven checks of the parsers that turn Compose short forms (durations, byte sizes, command
 * lines, paths, port and volume specs) into normalized values. Each table case runs under
 * SCOPED_TRACE, so a failure shows the input that caused it. Results are tested for success before
 * their value or error is read, and rejected inputs are compared with the full message text. Port
 * and volume results are Node trees, so their expected side is written as YAML and read through
 * FromYaml.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/compose/normalize.h"
#include "util/duration.h"
#include "yaml_fixture.h"

namespace nubo::compose {

// GoogleTest calls this to print both trees when an EXPECT_EQ on Node fails. It must stay outside
// the anonymous namespace below: there the declaration would name a separate function with
// internal linkage and no definition.
void PrintTo(const Node& node, std::ostream* out); // normalize_test.cpp

namespace {

using testing::FromYaml;

// Parses and formats again. Once a larger unit is present, the smaller ones down to seconds are
// printed even when zero, so 1h becomes 1h0m0s, and 26h stays in hours because there is no day
// unit. Below one second the unit shrinks instead: 1500us is 1.5ms. A bare 0 is accepted without a
// unit, and a sign or a leading dot is allowed, so +.5s gives 500ms.
TEST(NormalizeDuration, RendersInGoForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"90s", "1m30s"},
                                         {"1h", "1h0m0s"},
                                         {"500ms", "500ms"},
                                         {"1m", "1m0s"},
                                         {"0s", "0s"},
                                         {"0", "0s"},
                                         {"1.5h", "1h30m0s"},
                                         {"1h30m", "1h30m0s"},
                                         {"2m3.25s", "2m3.25s"},
                                         {"1.000000001s", "1.000000001s"},
                                         {"1500us", "1.5ms"},
                                         {"2\xC2\xB5s", "2\xC2\xB5s"},
                                         {"100ns", "100ns"},
                                         {"-1m", "-1m0s"},
                                         {"+.5s", "500ms"},
                                         {"26h", "26h0m0s"}}) {
    SCOPED_TRACE(c.in);
    auto parsed = ParseGoDuration(c.in);
    // Leaves the test on a failed parse, before *parsed is read. The streamed part is evaluated
    // only on failure, so Err() is not called on a good result.
    ASSERT_TRUE(parsed.Ok()) << parsed.Err().Message();
    // Nanoseconds are fine enough for 1.000000001s to come back without losing its last digit.
    EXPECT_EQ(util::FormatGoDuration(std::chrono::nanoseconds(*parsed)), c.want);
  }
}

// The messages quote the whole input, not just the part that failed. A missing unit is an error
// for 10 though not for 0, and also for a trailing number, as in 1h10. 3000000h is well formed but
// equals 1.08e19 ns, above the signed 64-bit limit of about 9.22e18, so overflow is reported as an
// invalid duration.
TEST(NormalizeDuration, RejectsWithGoMessages) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"abc", "time: invalid duration \"abc\""},
                                         {"", "time: invalid duration \"\""},
                                         {".s", "time: invalid duration \".s\""},
                                         {"10", "time: missing unit in duration \"10\""},
                                         {"1h10", "time: missing unit in duration \"1h10\""},
                                         {"10d", "time: unknown unit \"d\" in duration \"10d\""},
                                         {"3000000h", "time: invalid duration \"3000000h\""}}) {
    SCOPED_TRACE(c.in);
    auto parsed = ParseGoDuration(c.in);
    ASSERT_FALSE(parsed.Ok());
    EXPECT_EQ(parsed.Err().Message(), c.want);
  }
}

// Suffixes are powers of 1024 whatever their case or spelling: 512m is 512 * 1048576 = 536870912,
// and 1.5G is 1.5 * 1073741824 = 1610612736. A space may precede the suffix, and a bare number or
// b means bytes. The 2t case needs a result wider than 32 bits.
TEST(NormalizeByteSize, ReadsBinaryUnits) {
  struct Case {
    const char* in;
    std::int64_t want;
  };
  for (const Case& c : std::vector<Case>{{"512m", 536870912},
                                         {"1gb", 1073741824},
                                         {"1GB", 1073741824},
                                         {"1.5G", 1610612736},
                                         {"10 KiB", 10240},
                                         {"64Mi", 67108864},
                                         {"100", 100},
                                         {"100b", 100},
                                         {"2t", 2199023255552}}) {
    SCOPED_TRACE(c.in);
    auto parsed = ParseByteSize(c.in);
    ASSERT_TRUE(parsed.Ok()) << parsed.Err().Message();
    EXPECT_EQ(*parsed, c.want);
  }
  // Which message appears depends on how far reading gets. Without a leading number, or with a
  // minus sign, the whole input is named; after a good number only the suffix is. In 1.2.3m the
  // digits and dots are taken together as the number, so the message quotes 1.2.3 without the m.
  for (const auto& [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"abc", "invalid size: 'abc'"},
           {"1x", "invalid suffix: 'x'"},
           {"1kbb", "invalid suffix: 'kbb'"},
           {"1bi", "invalid suffix: 'bi'"},
           {"-1m", "invalid size: '-1m'"},
           {"1.2.3m", "strconv.ParseFloat: parsing \"1.2.3\": invalid syntax"}}) {
    SCOPED_TRACE(in);
    auto parsed = ParseByteSize(in);
    ASSERT_FALSE(parsed.Ok());
    EXPECT_EQ(parsed.Err().Message(), want);
  }
}

// Quoting joins text to its neighbours instead of ending a word, so 'a b'c is one word, and an
// empty pair of quotes still yields an empty word. Variables are not expanded: $HOME stays as
// text.
TEST(NormalizeShellWords, SplitsLikeAPosixShell) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  };
  // Backslash rules differ by context. Outside quotes it makes the next character literal, and
  // before a newline both vanish, so the two lines a and b join as ab. Inside double quotes it
  // escapes characters such as $, ` and ", while \n stays as two characters. Single quotes have no
  // escapes, so 'it'\''s' closes, adds a quote and reopens.
  for (
      const Case& c : std::vector<Case>{
          {"a b\t c\n", {"a", "b", "c"}},
          {"", {}},
          {"'a b'c \"\"", {"a bc", ""}},
          {R"(a\ b \"q\" \\)", {"a b", "\"q\"", "\\"}},
          {R"(sh -c "echo \"$HOME\" \n 'x'")", {"sh", "-c", R"(echo "$HOME" \n 'x')"}},
          {R"('it'\''s' "a\$b\`")", {"it's", "a$b`"}},
          {"a\\\nb", {"ab"}},
          {R"(/bin/bash -c "envsubst < /tmp/nginx.conf > /etc/nginx/conf.d/default.conf && nginx -g 'daemon off;'")",
           {"/bin/bash", "-c",
            "envsubst < /tmp/nginx.conf > /etc/nginx/conf.d/default.conf && nginx -g 'daemon off;'"}}}) {
    SCOPED_TRACE(c.in);
    auto words = SplitShellWords(c.in);
    ASSERT_TRUE(words.Ok()) << words.Err().Message();
    EXPECT_EQ(*words, c.want);
  }
  // Unclosed quotes are errors. In the last input the backslash escapes the final quote, so the
  // opening one is never closed.
  for (const char* in : {"echo 'open", "echo \"open", "echo \"a\\\""}) {
    SCOPED_TRACE(in);
    auto words = SplitShellWords(in);
    ASSERT_FALSE(words.Ok());
    EXPECT_EQ(words.Err().Message(), "invalid command line string");
  }
}

// Cleaning works on the text alone. In a/../../b// the first .. cancels a, the second has nothing
// left to cancel and stays, giving ../b; at the root it is dropped instead, so /../x is /x. An
// empty path becomes a dot.
TEST(NormalizePaths, CleansAndResolves) {
  EXPECT_EQ(CleanPath("/a/./b/../c/"), "/a/c");
  EXPECT_EQ(CleanPath("a/../../b//"), "../b");
  EXPECT_EQ(CleanPath("/../x"), "/x");
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("./"), ".");

  // Relative paths are joined to workingDir and cleaned, which also removes the trailing slash; a
  // leading ~ is replaced by home.
  NormalizeOptions options;
  options.workingDir = "/proj/app";
  options.home = "/home/me";
  EXPECT_EQ(ResolvePath(".", options), "/proj/app");
  EXPECT_EQ(ResolvePath("./data/", options), "/proj/app/data");
  EXPECT_EQ(ResolvePath("../up", options), "/proj/up");
  EXPECT_EQ(ResolvePath("~", options), "/home/me");
  EXPECT_EQ(ResolvePath("~/minecraft_data/", options), "/home/me/minecraft_data");
  EXPECT_EQ(ResolvePath("/etc/pihole/", options), "/etc/pihole/"); // absolute paths stay as written
  // Windows drive and share paths count as absolute too, so they are not joined to workingDir.
  EXPECT_EQ(ResolvePath("C:\\data", options), "C:\\data");
  EXPECT_EQ(ResolvePath("\\\\server\\share", options), "\\\\server\\share");
}

// Target is a number while published is text, hence the quotes in the expected YAML. Mode ingress
// and protocol tcp are filled in when absent, even after a bare trailing slash, and the protocol
// is lower-cased.
TEST(NormalizePortSpec, ShortSyntaxToEntries) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"8080:80", R"(- {mode: ingress, target: 80, published: "8080", protocol: tcp})"},
           {"80", "- {mode: ingress, target: 80, protocol: tcp}"},
           {"127.0.0.1:8080:80/UDP",
            R"(- {mode: ingress, host_ip: 127.0.0.1, target: 80, published: "8080", protocol: udp})"},
           {"[::1]:80:80",
            R"(- {mode: ingress, host_ip: "::1", target: 80, published: "80", protocol: tcp})"},
           {"::1:80:80", R"(- {mode: ingress, host_ip: "::1", target: 80, published: "80", protocol: tcp})"},
           {"3000-3002", R"(
- {mode: ingress, target: 3000, protocol: tcp}
- {mode: ingress, target: 3001, protocol: tcp}
- {mode: ingress, target: 3002, protocol: tcp})"},
           {"9090-9091:8080-8081", R"(
- {mode: ingress, target: 8080, published: "9090", protocol: tcp}
- {mode: ingress, target: 8081, published: "9091", protocol: tcp})"},
           {"8000-8010:80", R"(- {mode: ingress, target: 80, published: "8000-8010", protocol: tcp})"},
           {"127.0.0.1::5000", "- {mode: ingress, host_ip: 127.0.0.1, target: 5000, protocol: tcp}"},
           {"5000:5000/", R"(- {mode: ingress, target: 5000, published: "5000", protocol: tcp})"},
           // The engine's port set orders ports as text.
           {"99-100", R"(
- {mode: ingress, target: 100, protocol: tcp}
- {mode: ingress, target: 99, protocol: tcp})"}}) {
    SCOPED_TRACE(c.in);
    auto entries = ParsePortSpec(c.in);
    ASSERT_TRUE(entries.Ok()) << entries.Err().Message();
    // Gathers the entries into one sequence so a single comparison covers their number, order and
    // content. The entries are moved from and must not be read afterwards.
    Node got = Node::Seq();
    for (Node& e : *entries) {
      got.Append(std::move(e));
    }
    EXPECT_EQ(got, FromYaml(c.want));
  }
}

TEST(NormalizePortSpec, Rejects) {
  // Range lengths must match unless the container side is a single port: 80-81 holds two ports and
  // 90-93 four, and the message names the container range first. 70000 is above the highest port,
  // 65535.
  for (const auto& [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"8080:80/icmp", "invalid proto: icmp"},
           {"80-81:90-93", "invalid ranges specified for container and host Ports: 90-93 and 80-81"},
           {"http", "invalid containerPort: http"},
           {"70000", "invalid containerPort: 70000"},
           {"x:80", "invalid hostPort: x"},
           {"1.2.3:80:80", "invalid IP address: 1.2.3"},
           {"8080:", "no port specified: 8080:<empty>"}}) {
    SCOPED_TRACE(in);
    auto entries = ParsePortSpec(in);
    ASSERT_FALSE(entries.Ok());
    EXPECT_EQ(entries.Err().Message(), want);
  }
}

// The source decides the type: one that looks like a path gives a bind, a plain name gives a named
// volume, and a lone path becomes a volume without a source. Sources are left as written, so
// ./data is not resolved here, but the target loses its trailing slash.
TEST(NormalizeVolumeSpec, ShortSyntaxToMount) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Options are split by commas and land in different places: ro at the top, Z and rshared under
  // bind, nocopy under volume. rw and cached leave no trace. The two-character /a gets no volume
  // mapping, whereas the longer lone path gets an empty one.
  for (const Case& c : std::vector<Case>{
           {"./data:/data", "{type: bind, source: ./data, target: /data, bind: {}}"},
           {"db:/var/lib/db/", "{type: volume, source: db, target: /var/lib/db, volume: {}}"},
           {"/usr/app/node_modules", "{type: volume, target: /usr/app/node_modules, volume: {}}"},
           {"~/x:/x:ro", "{type: bind, source: ~/x, target: /x, read_only: true, bind: {}}"},
           {"/src:/dst:ro,Z,rshared", "{type: bind, source: /src, target: /dst, read_only: true, "
                                      "bind: {propagation: rshared, selinux: Z}}"},
           {"data:/d:rw,nocopy,cached", "{type: volume, source: data, target: /d, volume: {nocopy: true}}"},
           {"C:\\data:/data", "{type: bind, source: 'C:\\data', target: /data, bind: {}}"},
           {"\\\\host\\share:/s", "{type: bind, source: '\\\\host\\share', target: /s, bind: {}}"},
           {"/a", "{type: volume, target: /a}"},
           // A single letter before a colon reads as a Windows drive.
           {"c:/data:/data", "{type: bind, source: 'c:/data', target: /data, bind: {}}"}}) {
    SCOPED_TRACE(c.in);
    auto mount = ParseVolumeSpec(c.in);
    ASSERT_TRUE(mount.Ok()) << mount.Err().Message();
    EXPECT_EQ(*mount, FromYaml(c.want));
  }
  // A spec has at most source, target and options, so a fourth field is refused, as is an empty
  // field between colons.
  for (const auto& [in, want] : std::vector<std::pair<const char*, const char*>>{
           {"", "invalid empty volume spec"},
           {"data::/b", "invalid spec: data::/b: empty section between colons"},
           {"data:/b:ro:x", "invalid spec: data:/b:ro:x: too many colons"}}) {
    SCOPED_TRACE(in);
    auto mount = ParseVolumeSpec(in);
    ASSERT_FALSE(mount.Ok());
    EXPECT_EQ(mount.Err().Message(), want);
  }
}

} // namespace
} // namespace nubo::compose
