// Password guessing against the real platform, from several loopback addresses: the limits hold
// across letter case and sources, back off instead of locking, and leave other users alone; and
// what a deploy token may reach.
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "journey/journey.h"
#include "util/rfc3339.h"

namespace nubo::testing {
namespace {

constexpr const char* kAccountLimited = "too many failed logins for this address, try again later";
constexpr const char* kSourceLimited = "too many failed logins from your network address, try again later";

std::string credentials(const std::string& email, const std::string& password) {
  return nlohmann::json{{"email", email}, {"password", password}}.dump();
}

void sleepFor(const std::string& retryAfter) {
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(retryAfter)));
}

// Wrong passwords for one address, one thread per source address, each sending at most `most` until
// stopped. Counts the answers of each status.
class Storm {
public:
  Storm(const std::string& apiRoot, const std::string& email, const std::vector<std::string>& sources,
        int most) {
    threads_.reserve(sources.size());
    for (const std::string& source : sources) {
      threads_.emplace_back([this, apiRoot, email, source, most] {
        for (int i = 0; i < most && !stop_; ++i) {
          int status = -1;
          try {
            status = CallApiFrom(source, apiRoot, "POST", "/login", "", credentials(email, "guess")).status;
          } catch (const std::exception&) {
          }
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++statuses_[status];
          }
          if (status == 429) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }
      });
    }
  }
  ~Storm() { Stop(); }
  Storm(const Storm&) = delete;
  Storm& operator=(const Storm&) = delete;

  // True once `count` guesses were checked and found wrong; false when that took longer than `limit`.
  bool WaitForFailures(int count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (statuses_[401] >= count) {
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Stops every thread; how many answers of each status came.
  std::map<int, int> Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }

private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<int, int> statuses_;
  std::vector<std::thread> threads_;
};

TEST_F(Journey, GuessesCountForTheUserWhateverTheLetterCaseOrSourceAndOnlyDelay) {
  NewUser("c@example.com", "right");
  NewUser("bob@example.com", "pw");
  const std::string root = Platform().ApiRoot();
  const std::vector<std::string> spellings = {"c@example.com", "C@EXAMPLE.COM", "c@Example.Com"};
  for (std::size_t i = 0; i < 10; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i);
    EXPECT_EQ(CallApiFrom(source, root, "POST", "/login", "", credentials(spellings[i % 3], "guess")).status,
              401)
        << i;
  }
  HttpAnswer refused =
      CallApiFrom("127.0.0.20", root, "POST", "/login", "", credentials("C@example.COM", "right"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.retryAfter, "1");
  EXPECT_EQ(refused.body["message"], kAccountLimited);
  EXPECT_EQ(
      CallApiFrom("127.0.0.20", root, "POST", "/login", "", credentials("bob@example.com", "pw")).status,
      200);

  // Each further failure doubles the wait; the client tells the user how long it is.
  sleepFor(refused.retryAfter);
  EXPECT_EQ(
      CallApiFrom("127.0.0.21", root, "POST", "/login", "", credentials("c@example.com", "guess")).status,
      401);
  EXPECT_EQ(
      CallApiFrom("127.0.0.21", root, "POST", "/login", "", credentials("c@example.com", "right")).retryAfter,
      "2");
  NuboRun nubo;
  nubo.WriteConfig(root);
  ProcessResult early = nubo({"auth", "login"}, "c@example.com\nright\n");
  EXPECT_EQ(early.exitCode, 1);
  const std::string wait =
      Capture(early.err, "^Password: Unsuccessful login: too many attempts, please try again "
                         "in ([12]) seconds?\n$");
  ASSERT_FALSE(wait.empty()) << early.err;

  // Once the wait has passed, the right password gets in.
  sleepFor(wait);
  ProcessResult login = nubo({"auth", "login"}, "C@Example.com\nright\n");
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_TRUE(Contains(login.out, "\nWelcome c@example.com!\n")) << login.out;
}

TEST_F(Journey, ASourceIsLimitedWhateverUsersItTries) {
  NewUser("ada@example.com", "pw");
  const std::string root = Platform().ApiRoot();
  // Twenty guesses for as many unknown addresses, one at a time: a source with failures on record
  // gets one hashing slot at most.
  int unauthorised = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string email = "nobody" + std::to_string(i) + "@example.com";
    unauthorised +=
        CallApiFrom("127.0.0.2", root, "POST", "/login", "", credentials(email, "guess")).status == 401;
  }
  EXPECT_EQ(unauthorised, 20);

  for (const auto& [email, password] : std::vector<std::pair<std::string, std::string>>{
           {"nobody99@example.com", "guess"}, {"ada@example.com", "pw"}}) {
    HttpAnswer refused = CallApiFrom("127.0.0.2", root, "POST", "/login", "", credentials(email, password));
    EXPECT_EQ(refused.status, 429) << email;
    EXPECT_EQ(refused.body["message"], kSourceLimited) << email;
    EXPECT_EQ(refused.retryAfter, "1") << email;
  }
  LoggedIn("ada@example.com", "pw");
}

TEST_F(Journey, UsersLogInDuringAStormOfWrongPasswords) {
  NewUser("ada@example.com", "right");
  NewUser("bob@example.com", "pw");
  const std::string root = Platform().ApiRoot();
  const std::vector<std::string> sources = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  {
    // While bob's password is being guessed, ada logs in as usual. From the tenth failure on, his
    // guesses are checked one at a time, which leaves hashing slots for others.
    Storm storm(root, "bob@example.com", sources, 300);
    ASSERT_TRUE(storm.WaitForFailures(10, std::chrono::seconds(60)));
    LoggedIn("ada@example.com", "right");
    const std::map<int, int> statuses = storm.Stop();
    EXPECT_TRUE(statuses.count(401) == 1 && statuses.count(429) == 1 && statuses.size() == 2)
        << ::testing::PrintToString(statuses);
  }

  // After a storm on her own address, ada's password gets in once the back-off has passed.
  Storm storm(root, "ada@example.com", sources, 300);
  ASSERT_TRUE(storm.WaitForFailures(10, std::chrono::seconds(60)));
  EXPECT_EQ(storm.Stop().count(200), 0U);
  NuboRun nubo;
  nubo.WriteConfig(root);
  bool loggedIn = false;
  for (int attempt = 0; attempt < 3 && !loggedIn; ++attempt) {
    ProcessResult login = nubo({"auth", "login"}, "ada@example.com\nright\n");
    loggedIn = login.exitCode == 0;
    if (!loggedIn) {
      const std::string wait = Capture(login.err, "too many attempts, please try again in (\\d+) seconds?\n");
      ASSERT_FALSE(wait.empty()) << login.err;
      sleepFor(wait);
    }
  }
  EXPECT_TRUE(loggedIn);
}

TEST_F(Journey, PasswordChangeGuessesAreLimitedLikeLogins) {
  NewUser("ada@example.com", "pw");
  const std::string root = Platform().ApiRoot();
  const std::string token =
      CallApi(root, "POST", "/login", "", credentials("ada@example.com", "pw")).body["data"]["token"];
  const auto change = [&](const std::string& current) {
    return CallApi(root, "PATCH", "/users/password", token,
                   nlohmann::json{{"current_password", current}, {"new_password", "new pw"}}.dump());
  };
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(change("guess").status, 403) << i;
  }
  HttpAnswer refused = change("pw");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.retryAfter, "1");
  EXPECT_EQ(refused.body["message"], "too many wrong passwords for this account, try again later");
  // The guesses count against logins too: a stolen session gains no guesses of its own.
  EXPECT_EQ(CallApi(root, "POST", "/login", "", credentials("ADA@example.com", "pw")).status, 429);

  sleepFor(refused.retryAfter);
  EXPECT_EQ(change("pw").status, 200);
  LoggedIn("ada@example.com", "new pw");
}

struct Outside {
  std::string method;
  std::string path; // "{account}" and "{id}" stand for the account and the deploy token's id
  std::string body;
};

TEST_F(Journey, DeployTokensReachDeploymentsOnly) {
  const std::string account = NewUser("ada@example.com", "pw");
  auto owner = LoggedIn("ada@example.com", "pw");
  ASSERT_EQ((*owner)({"buckets", "create", "ada-bucket"}).exitCode, 0);
  ProcessResult created = (*owner)({"auth", "tokens", "create"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const std::string id = Capture(created.out, "ID: ([0-9a-f-]{36})\n");
  const std::string token = Capture(created.out, "TOKEN: ([0-9a-f]{64})\n");
  ASSERT_FALSE(id.empty() || token.empty()) << created.out;

  const std::vector<Outside> outside = {
      {"POST", "/tokens/deploy", ""},
      {"GET", "/tokens/deploy", ""},
      {"DELETE", "/tokens/deploy/{id}", ""},
      {"PATCH", "/users/password", R"({"current_password":"pw","new_password":"x"})"},
      {"POST", "/users/onboard", R"({"password":"x","project_name":"p","project_description":""})"},
      {"POST", "/buckets", R"({"name":"other-bucket"})"},
      {"GET", "/buckets", ""},
      {"DELETE", "/buckets/name/ada-bucket", ""},
      {"GET", "/buckets/name/ada-bucket/credentials", ""},
      {"GET", "/buckets/name/other-bucket/uniqueness", ""},
      {"GET", "/accounts/{account}/balance", ""},
      {"POST", "/accounts/{account}/promo-code", R"({"code":"SPRING"})"},
      {"GET", "/accounts/{account}/footprint", ""},
      {"GET", "/projects/name/main/footprint", ""},
      {"POST", "/feedback/bug", R"({"message":"x"})"},
      {"POST", "/feedback/general", R"({"message":"x"})"},
      {"POST", "/projects", R"({"name":"new","account_id":"{account}","description":"","is_default":false})"},
      {"PUT", "/projects/container-images/auth", R"({"username":"u","password":"p","server":"r"})"},
  };
  const auto fill = [&](std::string text) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{account}", account}, {"{id}", id}}) {
      if (const std::size_t at = text.find(from); at != std::string::npos) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  };
  for (Outside c : outside) {
    c.path = fill(c.path);
    c.body = fill(c.body);
    SCOPED_TRACE(c.method + " " + c.path);
    HttpAnswer refused = CallApi(Platform().ApiRoot(), c.method, c.path, token, c.body);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body["message"],
              "a deploy token is limited to deployments (apply, destroy, list, ps, logs, "
              "exec, volumes, configs and secrets): log in for this operation");
  }
  // Nothing refused took effect.
  EXPECT_TRUE(Contains((*owner)({"buckets", "list"}).out, "ada-bucket"));
  EXPECT_TRUE(Contains((*owner)({"auth", "tokens", "list"}).out, id));

  // A pipeline sees the refusal as the client prints it, and works inside the token's scope, also after
  // the owner changed the password.
  NuboRun job;
  job.SetEnv("NUBO_AUTH", token);
  job.SetEnv("NUBO_API_URL", Platform().ApiRoot());
  ProcessResult buckets = job({"buckets", "list"});
  EXPECT_EQ(buckets.exitCode, 1);
  EXPECT_TRUE(Contains(buckets.err, "a deploy token is limited to deployments")) << buckets.err;
  ASSERT_EQ(CallApi(Platform().ApiRoot(), "PATCH", "/users/password", ConfigValue(*owner, "auth_token"),
                    R"({"current_password":"pw","new_password":"new pw"})")
                .status,
            200);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"volumes", "create", "-s", "1", "-p", "main", "cache"},
                                             {"configs", "create", "-p", "main", "settings", "-"},
                                             {"secrets", "create", "-p", "main", "db-pass", "-"},
                                             {"ps", "-p", "main"},
                                             {"list", "-p", "main"},
                                             {"projects", "list"}}) {
    ProcessResult r = job(args, "x=1\n");
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.err;
  }
  EXPECT_TRUE(Contains(job({"volumes", "list", "-p", "main"}).out, "cache"));
  EXPECT_TRUE(Contains(job({"configs", "ls", "-p", "main"}).out, "settings"));

  // Ninety days, not a year.
  ProcessResult listed = (*owner)({"auth", "tokens", "list", "--json"});
  const nlohmann::json tokens = nlohmann::json::parse(listed.out, nullptr, false);
  ASSERT_TRUE(tokens.is_array() && tokens.size() == 1) << listed.out;
  auto createdAt = util::ParseRFC3339(tokens[0]["created_at"].get<std::string>());
  auto expiresAt = util::ParseRFC3339(tokens[0]["expires_at"].get<std::string>());
  ASSERT_TRUE(createdAt && expiresAt) << listed.out;
  EXPECT_EQ(expiresAt->UnixSeconds() - createdAt->UnixSeconds(), 90 * 86400);
}

} // namespace
} // namespace nubo::testing
