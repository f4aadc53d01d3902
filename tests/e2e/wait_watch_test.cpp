// apply --wait polling the services until they are ready, and list/ps --watch redrawing on a terminal.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/pty_runner.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Two replicas are expected, so a service counts as ready when `ready` is 2.
Json service(const std::string& name, int ready, const std::string& status = "deployed") {
  return Json{{"name", name},           {"project_name", "shop"},
              {"expected_replicas", 2}, {"ready_replicas", ready},
              {"size", "nano"},         {"status", {{"status", status}, {"comment", ""}}}};
}

// Project "shop" where "web" and "job" are applied; listing i (from 0) shows web with
// `webReady[min(i, last)]` replicas ready and the job with its two runs completed.
struct WaitPlatform {
  MockPlatform mock;
  // Must hold at least one value, since the handler indexes up to size() - 1. The last value
  // repeats for all later listings.
  std::vector<int> webReady;
  // Mutable so that the const method Listings() can lock it.
  mutable std::mutex mutex;
  // Written by the route handler and read by the test, so both sides take the mutex.
  int listings = 0;

  explicit WaitPlatform(std::vector<int> readySeries, std::string applied = "deployed")
      : webReady(std::move(readySeries)) {
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects/name/shop/volumes", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
    });
    // `applied` is captured by value because the constructor's parameter is gone by the time a
    // request arrives.
    mock.On("POST", "/v1/deployments", [applied](const RecordedRequest&) {
      Json job = service("job", 0, applied);
      // The job carries no ready count; the listing reports its finished runs in
      // "completed_replicas" instead.
      job.erase("ready_replicas");
      return MockResponse::Json(
          200, MockPlatform::Envelope(200, Json{{"web", service("web", 0, applied)}, {"job", job}}));
    });
    // Capturing `this` ties the handler to this object's address. The mutex member already keeps
    // the struct from being copied or moved.
    mock.On("GET", "/v1/projects/name/shop/deployments", [this](const RecordedRequest&) {
      const std::lock_guard lock(mutex);
      // With {0, 0, 1, 2}, listing 3 gives 2, and listing 7 is clamped to index 3 and gives 2
      // again. std::min needs both arguments of one type, hence the cast from int.
      const int ready =
          webReady[std::min<std::size_t>(static_cast<std::size_t>(listings), webReady.size() - 1)];
      ++listings;
      Json job = service("job", 0);
      job.erase("ready_replicas");
      // Two completed runs match the two expected replicas, so the job is ready from the first
      // listing and only web can hold up the wait.
      job["completed_replicas"] = 2;
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array({service("web", ready), job})));
    });
  }

  int Listings() const {
    const std::lock_guard lock(mutex);
    return listings;
  }
};

struct WaitClient {
  NuboRun nubo;
  explicit WaitClient(const WaitPlatform& platform) {
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    // A short interval keeps the tests fast and lets several polls fit into the 300ms timeout used
    // below.
    nubo.SetEnv("NUBO_TEST_POLL_INTERVAL", "20ms");
    // The service names must match those the mock returns.
    WriteFile(nubo.Home() / "compose.yaml", "services:\n  web: {image: nginx}\n  job: {image: busybox}\n");
  }
};

const std::vector<std::string> kApply = {"apply", "-f", "compose.yaml", "-p", "shop"};

// Takes args by value, so the shared kApply stays unchanged.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(ApplyWait, PollsUntilEveryServiceIsReadyOrTheTimeoutPasses) {
  struct Case {
    const char* name;
    std::vector<int> webReady;
    std::vector<std::string> flags;
    int wantStatus;
    std::string wantOut; // part of standard output
    std::string wantErr; // all of standard error
    int wantListings;    // at least, the plan's own listing included
  };
  // The plan takes the first listing. With {0, 0, 1, 2} the polls then see 0, 1 and 2, which makes
  // four listings in all. With {0, 1} web stays at one replica, so the wait times out and reports
  // "1/2 ready".
  const std::vector<Case> cases = {
      {"ready at the third listing",
       {0, 0, 1, 2},
       {"--wait"},
       0,
       "\nWaiting for 'shop/job' to be ready    successful\nWaiting for 'shop/web' to be ready    "
       "successful\n",
       "",
       4},
      {"never ready",
       {0, 1},
       {"--wait", "--wait-timeout", "300ms"},
       1,
       "Waiting for 'shop/job' to be ready    successful\nWaiting for 'shop/web' to be ready    failed\n",
       "\nServices not ready after 300ms: shop/web (1/2 ready)\n",
       2}, // one listing may take the whole timeout on a loaded machine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitPlatform platform(c.webReady);
    WaitClient client(platform);
    // Plain progress lets the expected lines be searched for directly in the output.
    client.nubo.SetEnv("NUBO_PROGRESS", "plain");
    const ProcessResult r = client.nubo(with(kApply, c.flags));
    EXPECT_EQ(r.exitCode, c.wantStatus) << r.err;
    EXPECT_TRUE(Contains(r.out, "Applying specification    successful\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, c.wantOut)) << r.out;
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_GE(platform.Listings(), c.wantListings);
  }
}

TEST(ApplyWait, JsonDocumentHoldsTheServicesAsLastListed) {
  // The plan sees 0 and the first poll sees 2. The apply reply also says 0, so a 2 in the document
  // can come only from a later listing.
  WaitPlatform platform({0, 2});
  WaitClient client(platform);
  const ProcessResult r = client.nubo(with(kApply, {"--wait", "--json"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Parsing all of standard output also shows that no progress text is mixed into it, since that
  // would make the parse throw.
  const Json document = Json::parse(r.out);
  // The document puts job before web, although the listing sends web first.
  EXPECT_EQ(document["services"][1]["name"], "web");
  EXPECT_EQ(document["services"][1]["ready_replicas"], 2);
  EXPECT_EQ(document["services"][0]["completed_replicas"], 2);
}

TEST(ApplyWait, NothingIsSentOrAwaitedWhenItCannotSucceed) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string applied; // the status the platform gives each service
    int wantStatus;
    std::string wantErr;
    bool wantApply;
  };
  // Wrong flags end with status 2 before anything is applied. In the last case the specification
  // is sent, but the platform answers with status "error", so the command ends with 1 and does not
  // wait.
  const std::vector<Case> cases = {
      {"timeout not a duration",
       {"--wait", "--wait-timeout", "soon"},
       "deployed",
       2,
       "Invalid value \"soon\" for flag \"wait-timeout\": give a positive duration such as \"90s\" or "
       "\"10m\"\n",
       false},
      {"timeout zero",
       {"--wait", "--wait-timeout", "0s"},
       "deployed",
       2,
       "Invalid value \"0s\" for flag \"wait-timeout\": give a positive duration such as \"90s\" or "
       "\"10m\"\n",
       false},
      {"timeout without wait",
       {"--wait-timeout", "1m"},
       "deployed",
       2,
       "Flag \"wait-timeout\" needs flag \"wait\"\n",
       false},
      {"services not deployed", {"--wait"}, "error", 1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaitPlatform platform({0}, c.applied);
    WaitClient client(platform);
    const ProcessResult r = client.nubo(with(kApply, c.flags));
    EXPECT_EQ(r.exitCode, c.wantStatus);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(platform.mock.Hits("POST", "/v1/deployments"), c.wantApply ? 1u : 0u);
    EXPECT_FALSE(Contains(r.out, "Waiting for")) << r.out;
    EXPECT_LE(platform.Listings(), 1); // the plan's own listing, when it got that far
  }
}

TEST(Watch, RefusedWithoutATerminalOrWithJson) {
  struct Case {
    std::vector<std::string> args;
    std::string wantErr;
  };
  const std::string noTerminal =
      "\nCannot perform command: flag \"watch\" needs a terminal on standard output\n";
  const std::string json = "\nCannot perform command: flag \"watch\" cannot be used with flag \"json\"\n";
  // These runs have no terminal either, so the last two cases show that the conflict with --json
  // is reported first.
  const std::vector<Case> cases = {
      {{"list", "--watch"}, noTerminal},
      {{"ls", "-p", "shop", "--watch"}, noTerminal},
      {{"ps", "--watch"}, noTerminal},
      {{"list", "--watch", "--json"}, json},
      {{"ps", "--watch", "--json", "-p", "shop"}, json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.wantErr);
    WaitPlatform platform({2});
    WaitClient client(platform);
    const ProcessResult r = client.nubo(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.wantErr);
    // The refusal has to come before any request for the services.
    EXPECT_EQ(platform.Listings(), 0);
  }
}

TEST(Watch, RedrawsOnATerminalUntilCtrlC) {
  // The two listings differ, so the second drawing shows new data and not a repeat of the first.
  WaitPlatform platform({0, 2});
  WaitClient client(platform);
  PtyOptions options;
  options.executable = NUBO_BINARY;
  options.args = {"list", "-p", "shop", "--watch"};
  // The home directory holds the configuration that WaitClient wrote, which leads the command to
  // the mock.
  options.environment = DefaultEnvironment(client.nubo.Home());
  options.workingDirectory = client.nubo.Home();
  options.rows = 40;
  options.columns = 200;
  // A second screen replaces the first.
  const std::string screen = "\x1b[H\x1b[2JEvery 2s, until Ctrl+C.";
  // Each step waits for its text and then sends its input. The order requires a screen with "0/2",
  // then a second clear, and only after web is drawn again is \x03, the Ctrl+C character, sent.
  options.steps = {{screen, ""}, {"0/2", ""}, {screen, ""}, {"web", "\x03"}};
  // Must be well above the two seconds between drawings, because the interrupt is sent only after
  // the second one.
  options.timeout = 15s;
  const PtyResult r = RunInPty(options);
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.timedOut) << r.transcript;
  EXPECT_EQ(r.stepsCompleted, 4u) << r.transcript;
  // Ctrl+C is the normal way to end a watch, so the status is 0.
  EXPECT_EQ(r.exitCode, 0) << r.transcript;
  EXPECT_GE(platform.Listings(), 2);
}

} // namespace
} // namespace nubo::testing
