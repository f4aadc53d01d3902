// --json on the account commands, run as the release test client so that a newer published build
// would add the new-version notice to any output that is not JSON.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build_settings.h"
#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/process_runner.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

// The client asks for this host through the mock as its proxy, so the route is registered under
// the full URL rather than a path.
const std::string kChannel = "http://releases.nubo.test";
// Sixteen minutes after the test client's build: a newer build, announced after plain output.
constexpr const char* kNewerBuild = "2025-11-13T09:59:20";
constexpr const char* kNotice = "A new nubo CLI version is available.";
const std::string kEndpoint(config::kObjectStorageEndpoint);

MockResponse envelope(int status, Json data, const std::string& message = "") {
  return MockResponse::Json(status, MockPlatform::Envelope(status, std::move(data), message));
}

// What the platform answers, in its own keys and letter cases, with the figures as it writes them.
const Json kProjects = Json::array({
    Json{{"account", "acc-1"},
         {"created_at", "2024-03-20T07:52:44Z"},
         {"description", "main"},
         {"id", "p-1"},
         {"name", "shop"},
         {"namespace", "ns-shop"},
         {"is_default", true}},
    Json{{"name", "lab"}},
});
// Two volumes chosen for how figures are read. "10G" is decimal, 10,000,000,000 bytes, while "1Gi"
// is binary, 1,073,741,824. The percentage comes as text and must go out as the number 15.5; an
// empty text and a usage of -1 both go out as null. The second volume has no used_by, which
// becomes an empty list.
const Json kVolumes = Json::array({
    Json{{"id", "v-1"},
         {"name", "data"},
         {"project", "shop"},
         {"created_at", "2024-03-20T07:52:44+01:00"},
         {"size", "10G"},
         {"usage_bytes", 1'500'000'000},
         {"usage_percentage", "15.5"},
         {"used_by", Json::array({"db", "web"})}},
    Json{{"id", "v-2"},
         {"name", "cache"},
         {"project", "lab"},
         {"created_at", "2024-03-21T10:00:00Z"},
         {"size", "1Gi"},
         {"usage_bytes", -1},
         {"usage_percentage", ""}},
});
// A bucket with a limit, one whose limit of -1 goes out as null, and one without usage, whose
// usage is null as a whole. MaxSize is text here and a byte count in the document: "10G" becomes
// 10,000,000,000. The keys inside Usage mix BytesLimit with bytes_used, and both must be read.
const Json kBuckets = Json::array({
    Json{{"Name", "limited"},
         {"Namespace", "ns-1"},
         {"CreatedAt", "2024-03-20T07:52:44Z"},
         {"Labels", {{"tier", "gold"}}},
         {"MaxSize", "10G"},
         {"Usage", {{"BytesLimit", 10'000'000'000LL}, {"bytes_used", 1'500'000'000LL}, {"objects", 42}}}},
    Json{{"Name", "unlimited"},
         {"CreatedAt", nullptr},
         {"Usage", {{"BytesLimit", -1}, {"bytes_used", 7}, {"objects", 1}}}},
    Json{{"Name", "no-usage"}, {"CreatedAt", "2024-03-23T10:00:00Z"}},
});
// The second token writes its keys in lower case, createdat for CreatedAt, and must still be read;
// the text fields it lacks come out as empty strings, and its missing expiry as null.
const Json kTokens = Json::array({
    Json{{"AccountId", "acc-1"},
         {"CreatedAt", "2024-03-20T07:52:44Z"},
         {"ExpiresAt", "2024-03-27T07:52:44Z"},
         {"Hash", "h1"},
         {"Id", "t-1"},
         {"Scope", "deploy"},
         {"UserId", "u-1"}},
    Json{{"id", "t-2"}, {"createdat", "2023-01-02T03:04:05Z"}},
});
// Serves configs and secrets alike, with just the first name differing, which lets the secrets
// expectation be a copy of the configs one. The second item has neither date nor users, so it
// shows the defaults null and [].
Json configItems(const std::string& name) {
  return Json::array({Json{{"name", name},
                           {"project", "web"},
                           {"created_at", "2023-01-02T03:04:05Z"},
                           {"used_by", Json::array({"api"})}},
                      Json{{"name", "b"}, {"project", "web"}}});
}
// One detail line of the balance. The size is text for both products: the "10" of the volume also
// comes out as size_gb 10, the "small" of the container as size_gb null.
Json billed(const char* product, const char* name, const char* size, double usage, double total) {
  return Json{{"product", product}, {"name", name},   {"size", size}, {"usage", usage},
              {"unit", "hours"},    {"total", total}, {"count", 1}};
}
// The due date must keep its offset: in UTC it would be 2024-02-29T23:30:00Z, a day in another
// month. The two lines add up to the total, 1.2 + 29.256 = 30.456, and stand in the reverse of the
// order the client prints them in.
const Json kBalance = {{"next_due_date", "2024-03-01T00:30:00+01:00"},
                       {"total", 30.456},
                       {"credit", 10},
                       {"details", Json::array({billed("Volumes", "data", "10", 720, 1.2),
                                                billed("Containers", "web", "small", 719.5, 29.256)})}};

// A logged-in account ("acc-1") whose every listing has records, and a newer build published at the
// test client's release location, which the client reaches through the mock as its HTTP proxy (the
// API, on loopback, is reached directly).
struct AccountPlatform {
  MockPlatform mock;
  NuboRun home; // runs the release test client, which sees a newer build published

  AccountPlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", kChannel + "/latest.json", [](const RecordedRequest&) {
      return MockResponse::Json(
          200, Json{{"version", "v0.18.0"}, {"commit", "b4c1d2e"}, {"build_time", kNewerBuild}});
    });
    answer("GET", "/v1/projects", envelope(200, kProjects));
    answer("GET", "/v1/accounts/acc-1/volumes", envelope(200, kVolumes));
    answer("GET", "/v1/buckets", envelope(200, kBuckets));
    answer("GET", "/v1/buckets/name/my-bucket/credentials",
           envelope(200, Json{{"AccessKey", "AK1"}, {"SecretKey", "SK1"}}));
    answer("GET", "/v1/configs", envelope(200, configItems("app")));
    answer("GET", "/v1/secrets", envelope(200, configItems("db-pass")));
    answer("GET", "/v1/tokens/deploy", envelope(200, kTokens));
    answer("POST", "/v1/tokens/deploy", envelope(201, Json{{"id", "t-3"}, {"token", "s3cr3t-token"}}));
    answer("GET", "/v1/accounts/acc-1/balance", envelope(200, kBalance));
    // acc-1 has to match the account in the volume and balance routes above, since the client
    // builds those paths from its configuration.
    home.WriteConfig(mock.ApiRoot(), "tok", "acc-1");
    home.SetExecutable(NUBO_RELEASE_TEST_CLIENT);
    home.SetEnv("http_proxy", mock.BaseUrl());
  }

  // Captures the response by value and hands out a copy per request, so one route can serve many
  // runs. Called after construction it must take the place of the route set there, which the error
  // cases rely on.
  void answer(const std::string& method, const std::string& path, MockResponse response) {
    mock.On(method, path, [response](const RecordedRequest&) { return response; });
  }

  ProcessResult Run(std::vector<std::string> args) const { return home(std::move(args)); }
};

// Standard output holds one JSON document and its newline, nothing else; parsed, or null on failure.
Json onlyJson(const ProcessResult& r) {
  // EXPECT rather than ASSERT, which needs a function returning void. This check is also the one
  // that catches empty output: for it, find gives npos and size() - 1 wraps round to the same
  // value, so the next check would pass.
  EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "more than one line: " << r.out;
  EXPECT_EQ(r.out.find_first_of("\r\x1b"), std::string::npos) << r.out;
  // The false turns exceptions off, so output that does not parse fails the caller's comparison
  // and the remaining cases still run.
  return Json::parse(r.out, nullptr, false);
}

TEST(AccountJson, EachCommandWritesOnlyItsDocument) {
  const Json volumes = Json::array({
      Json{{"id", "v-1"},
           {"name", "data"},
           {"created_at", "2024-03-20T07:52:44+01:00"},
           {"project", "shop"},
           {"size", 10'000'000'000LL},
           {"usage_bytes", 1'500'000'000},
           {"usage_percentage", 15.5},
           {"used_by", Json::array({"db", "web"})}},
      Json{{"id", "v-2"},
           {"name", "cache"},
           {"created_at", "2024-03-21T10:00:00Z"},
           {"project", "lab"},
           {"size", 1'073'741'824},
           {"usage_bytes", nullptr},
           {"usage_percentage", nullptr},
           {"used_by", Json::array()}},
  });
  // Fields without a value keep their key: no date is null, no users is [], and comment, which the
  // answers do not carry, is an empty string.
  const Json configs = Json::array({
      Json{{"name", "app"},
           {"project", "web"},
           {"created_at", "2023-01-02T03:04:05Z"},
           {"used_by", Json::array({"api"})},
           {"comment", ""}},
      Json{{"name", "b"},
           {"project", "web"},
           {"created_at", nullptr},
           {"used_by", Json::array()},
           {"comment", ""}},
  });
  Json secrets = configs;
  secrets[0]["name"] = "db-pass";
  // total_due is not in the answer; it is total less credit, 30.456 - 10 = 20.456. Without
  // --details the document leaves the details key out even though the platform sent them.
  const Json balance = {{"next_due_date", "2024-03-01T00:30:00+01:00"},
                        {"total", 30.456},
                        {"credit", 10},
                        {"total_due", 20.456}};
  Json detailed = balance;
  // Containers come before Volumes here, the reverse of the answer, and array order counts in the
  // comparison.
  detailed["details"] = Json::array({
      {{"product", "Containers"},
       {"name", "web"},
       {"size", "small"},
       {"size_gb", nullptr},
       {"usage", 719.5},
       {"unit", "hours"},
       {"total", 29.256},
       {"count", 1}},
      {{"product", "Volumes"},
       {"name", "data"},
       {"size", "10"},
       {"size_gb", 10},
       {"usage", 720},
       {"unit", "hours"},
       {"total", 1.2},
       {"count", 1}},
  });

  // Arguments and the full document they must give. Among the cases, the project with only a name
  // shows the defaults of the other fields, endpoint_url comes from the build settings and not
  // from the answer, and version names the client's own build, v0.17.0, rather than the published
  // v0.18.0.
  const struct {
    std::vector<std::string> args;
    Json want;
  } cases[] = {
      {{"projects", "list", "--json"},
       Json::array({
           {{"account", "acc-1"},
            {"created_at", "2024-03-20T07:52:44Z"},
            {"description", "main"},
            {"id", "p-1"},
            {"name", "shop"},
            {"namespace", "ns-shop"},
            {"is_default", true}},
           {{"account", ""},
            {"created_at", nullptr},
            {"description", ""},
            {"id", ""},
            {"name", "lab"},
            {"namespace", ""},
            {"is_default", false}},
       })},
      {{"volumes", "list", "--json"}, volumes},
      {{"buckets", "list", "--json"},
       Json::array({
           {{"name", "limited"},
            {"namespace", "ns-1"},
            {"created_at", "2024-03-20T07:52:44Z"},
            {"labels", {{"tier", "gold"}}},
            {"max_size", 10'000'000'000LL},
            {"usage", {{"bytes_limit", 10'000'000'000LL}, {"bytes_used", 1'500'000'000}, {"objects", 42}}},
            {"endpoint_url", kEndpoint}},
           {{"name", "unlimited"},
            {"namespace", ""},
            {"created_at", nullptr},
            {"labels", Json::object()},
            {"max_size", nullptr},
            {"usage", {{"bytes_limit", nullptr}, {"bytes_used", 7}, {"objects", 1}}},
            {"endpoint_url", kEndpoint}},
           {{"name", "no-usage"},
            {"namespace", ""},
            {"created_at", "2024-03-23T10:00:00Z"},
            {"labels", Json::object()},
            {"max_size", nullptr},
            {"usage", nullptr},
            {"endpoint_url", kEndpoint}},
       })},
      {{"buckets", "credentials", "my-bucket", "--json"},
       {{"access_key", "AK1"}, {"secret_key", "SK1"}, {"endpoint_url", kEndpoint}}},
      {{"configs", "ls", "--project", "web", "--json"}, configs},
      {{"secrets", "list", "--json"}, secrets},
      {{"auth", "tokens", "list", "--json"},
       Json::array({
           {{"account_id", "acc-1"},
            {"created_at", "2024-03-20T07:52:44Z"},
            {"expires_at", "2024-03-27T07:52:44Z"},
            {"hash", "h1"},
            {"id", "t-1"},
            {"scope", "deploy"},
            {"user_id", "u-1"}},
           {{"account_id", ""},
            {"created_at", "2023-01-02T03:04:05Z"},
            {"expires_at", nullptr},
            {"hash", ""},
            {"id", "t-2"},
            {"scope", ""},
            {"user_id", ""}},
       })},
      {{"auth", "tokens", "create", "--json"}, {{"id", "t-3"}, {"token", "s3cr3t-token"}}},
      {{"balance", "--json"}, balance},
      {{"balance", "--details", "--json"}, detailed},
      {{"version", "--json"},
       {{"version", "v0.17.0"},
        {"commit", "3a13664"},
        {"build_time", "2025-11-13T09:43:20Z"},
        {"os", std::string(config::kOs)},
        {"arch", std::string(config::kArch)}}},
  };
  AccountPlatform platform;
  // Without --json the notice follows: the newer build is seen.
  EXPECT_TRUE(Contains(platform.Run({"version"}).out, kNotice));
  // The run above proves that the notice can appear, so its absence from the JSON runs is the
  // flag's doing and not a failed lookup.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProcessResult r = platform.Run(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Compares parsed values, so key order does not matter and 720 equals 720.0.
    EXPECT_EQ(onlyJson(r), c.want);
  }
}

// With an output file the secret is written there and stays off standard output, which names the
// file instead.
TEST(AccountJson, OutputFileKeepsTheSecretOffStandardOutput) {
  const struct {
    std::vector<std::string> args;
    Json want;        // with "output_file" added
    Json wantUnsaved; // the document when the file cannot be written
    // Exact content, with no newline at the end.
    std::string fileText;
  } cases[] = {
      {{"auth", "tokens", "create", "--json", "-o"},
       {{"id", "t-3"}},
       {{"id", "t-3"}, {"token", "s3cr3t-token"}},
       "s3cr3t-token"},
      {{"buckets", "credentials", "my-bucket", "--json", "-o"},
       {{"endpoint_url", kEndpoint}},
       {{"access_key", "AK1"}, {"secret_key", "SK1"}, {"endpoint_url", kEndpoint}},
       "ACCESS_KEY=AK1\nSECRET_KEY=SK1\nENDPOINT_URL=" + kEndpoint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    AccountPlatform platform;
    const std::filesystem::path file = platform.home.Home() / "secret.txt";
    std::vector<std::string> args = c.args;
    args.push_back(file.string());
    const ProcessResult r = platform.Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Json want = c.want;
    want["output_file"] = file.string();
    EXPECT_EQ(onlyJson(r), want);
    EXPECT_EQ(ReadFile(file), c.fileText);

    // A file that cannot be written: the secret's last chance is standard output, and the run fails.
    const std::filesystem::path missing = platform.home.Home() / "missing" / "secret.txt";
    // The directory `missing` is never created, so opening the file fails. Only the path after -o
    // is swapped.
    args.back() = missing.string();
    const ProcessResult unsaved = platform.Run(args);
    // The document is printed all the same, with the secret and without output_file; the status is
    // what tells a script that nothing was saved.
    EXPECT_EQ(unsaved.exitCode, 1);
    EXPECT_TRUE(Contains(unsaved.err, "no such file or directory")) << unsaved.err;
    EXPECT_EQ(onlyJson(unsaved), c.wantUnsaved);
  }
}

// Failures are told on standard error as text, with the usual exit status; standard output stays
// empty. A partial listing still writes its document, the warning going to standard error.
TEST(AccountJson, ErrorsStayTextOnStandardError) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string path;
    MockResponse response;
    // 0 for the partial listing: 207 still counts as success.
    int wantStatus;
    // Only the start of standard error, unlike wantOut, which is the whole output.
    std::string wantErr;
    std::string wantOut;
  } cases[] = {
      {"platform failure",
       {"projects", "list", "--json"},
       "/v1/projects",
       envelope(500, nullptr, "database down"),
       1,
       "\nCannot list projects: database down\n\nCannot perform command: database down\n",
       ""},
      {"token refused",
       {"volumes", "list", "--json"},
       "/v1/_token/valid",
       envelope(401, nullptr, "expired"),
       1,
       "Cannot perform this action.\nYou need to login first",
       ""},
      {"partial listing",
       {"configs", "ls", "--json"},
       "/v1/configs",
       envelope(207, Json::array({Json{{"name", "a"}}}), "1 of 2 could not be read"),
       0,
       "Partial error: 1 of 2 could not be read\n\n",
       R"([{"name":"a","project":"","created_at":null,"used_by":[],"comment":""}])"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountPlatform platform;
    // In the refused case the volumes route would still answer 200, so the failure can come only
    // from the token check.
    platform.answer("GET", c.path, c.response);
    const ProcessResult r = platform.Run(c.args);
    EXPECT_EQ(r.exitCode, c.wantStatus);
    EXPECT_TRUE(r.err.starts_with(c.wantErr)) << r.err;
    // Compared as text, so for the partial listing this also fixes the key order and the compact
    // form, which onlyJson lets pass.
    EXPECT_EQ(r.out, c.wantOut);
  }
}

} // namespace
} // namespace nubo::testing
