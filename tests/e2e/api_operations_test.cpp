// Every platform operation against the mock platform: the request it sends and how it reads each
// kind of answer.
#include <functional>
#include <mutex>
#include <sstream>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "server/request.h"
#include "server/server.h"
#include "server/transport/http_client.h"
#include "support/mock_platform.h"

namespace nubo::server {
namespace {

using testing::MockPlatform;
using testing::MockResponse;
using testing::RecordedRequest;
using Json = nlohmann::json;

using ServiceMap = std::map<std::string, api::Service>;

// How an operation words a failure. With kMessage the envelope's message is the error, even when
// empty, and an unreadable body gives "received response 500 from server". kIncorrectResponse
// differs only for the unreadable body: "received an incorrect server response 500". kStatus names
// the status whatever the body says. A 401 and a connection failure are outside these rules.
enum class Rule { kMessage, kIncorrectResponse, kStatus };

// What an operation returned, as one comparable line.
template <typename T>
std::string show(const util::Result<T>& result, const std::function<std::string(const T&)>& ok) {
  // T cannot be deduced from a lambda passed as std::function, so callers name it:
  // show<api::Project>(...).
  return result ? ok(*result) : "error: " + result.Err().Message();
}
std::string show(const util::Status& status) { return status ? "ok" : "error: " + status.Err().Message(); }

// Answers every request with whatever the test sets.
class Platform {
public:
  // One handler per method covers every path, and reads answer_ when a request comes in, so a test
  // can change the answer between calls. The handlers hold `this`, which ties them to the object's
  // address.
  Platform() {
    for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
      mock.OnPrefix(method, "/", [this](const RecordedRequest&) {
        // Lets the mock answer from another thread than the one that sets the answer.
        std::lock_guard<std::mutex> lock(mutex_);
        return answer_;
      });
    }
  }
  void Answer(MockResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(response);
  }
  void AnswerEnvelope(int status, Json data, std::string message = "") {
    Answer(MockResponse::Json(status, MockPlatform::Envelope(status, std::move(data), std::move(message))));
  }
  void AnswerRaw(int status, std::string body) {
    MockResponse response;
    response.status = status;
    response.body = std::move(body);
    Answer(response);
  }
  // An operation that sent nothing fails the test here and yields a blank request, since back() on
  // an empty list is undefined.
  RecordedRequest Last() const {
    auto requests = mock.Requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  // Declared before `server`, whose initializer takes the address from it.
  MockPlatform mock;
  // Requests that could not be built, as the handle's observer was told of them.
  std::vector<std::string> invalidRequests;
  Server server{"tok", mock.ApiRoot(), std::make_shared<HttpClient>(),
                [this](const util::Error& error) { invalidRequests.push_back(error.Message()); }};

private:
  std::mutex mutex_;
  MockResponse answer_;
};

// One operation with its exact request, a successful answer and the line `show` makes of it. Three
// tests run over these rows, so a new row is checked for success, for the failure texts, and for
// 401 and refused connections at once.
struct OperationCase {
  const char* name;
  const char* method;
  std::string target; // path and query under the API root
  std::string body;   // exact JSON, empty for none
  int successStatus;
  Json data;
  std::string wantSuccess;
  Rule rule;
  // Takes the server as an argument, because the same call is also made to one that refuses
  // connections.
  std::function<std::string(const Server&)> call;
  bool authenticated = true;
};

// One hour; the footprint rows expect its ends in the query as Unix seconds, 1700000000 and
// 1700003600.
Period period() {
  return Period{std::chrono::system_clock::from_time_t(1700000000),
                std::chrono::system_clock::from_time_t(1700003600)};
}

// The operations that follow one of the three rules. Those with texts or verdicts of their own,
// such as Login, Apply and GetVolume, have tests further down; RevokeDeployToken is in both, for
// its 404.
std::vector<OperationCase> operations() {
  const Json project = {{"name", "web"}, {"is_default", true}, {"created_at", "2024-03-20T07:52:44Z"}};
  const Json service = {{"name", "api"}, {"status", {{"status", "deployed"}, {"comment", ""}}}};
  const Json volume = {{"name", "data"}, {"project", "web"}, {"size", "10G"}, {"usage_bytes", -1}};
  const Json config = {{"name", "cfg"}, {"project", "web"}};
  // The rows capture this by value: they outlive the function, so a reference would dangle.
  auto names = [](const auto& list) {
    std::string text;
    for (const auto& item : list) {
      text += (text.empty() ? "" : ",") + item.Name;
    }
    return text;
  };
  using S = const Server&;
  // Targets and bodies are compared as text, so parameter order, key order and escapes all count:
  // "my bucket/x" becomes my+bucket%2Fx, and the colon in a time %3A. A status of 201 marks the
  // calls that create something.
  return {
      {"IsTokenValid", "GET", "/_token/valid", "", 200, nullptr, "ok", Rule::kStatus,
       [](S s) { return show(s.IsTokenValid()); }},
      {"UpdatePassword", "PATCH", "/users/password", R"({"current_password":"a","new_password":"b"})", 200,
       nullptr, "ok", Rule::kStatus, [](S s) { return show(s.UpdatePassword("a", "b")); }},
      {"CreateProject", "POST", "/projects",
       R"({"name":"web","account_id":"acc","description":"d","is_default":false})", 201, project, "web",
       Rule::kMessage,
       [](S s) {
         return show<api::Project>(s.CreateProject("web", "acc", "d", false), [](auto& p) { return p.Name; });
       }},
      {"ListProjects", "GET", "/projects", "", 200, Json::array({project}), "web", Rule::kMessage,
       [names](S s) { return show<std::vector<api::Project>>(s.ListProjects(), names); }},
      {"GetDefaultProjectForAccount", "GET", "/projects/default/", "", 200, project, "web",
       Rule::kIncorrectResponse,
       [](S s) {
         return show<api::Project>(s.GetDefaultProjectForAccount("acc"), [](auto& p) { return p.Name; });
       }},
      {"CreateDeployToken", "POST", "/tokens/deploy", "", 201, Json{{"id", "t1"}, {"token", "secret"}},
       "t1:secret", Rule::kStatus,
       [](S s) {
         return show<api::CreateDeployTokenData>(s.CreateDeployToken(),
                                                 [](auto& t) { return t.Id + ":" + t.Token; });
       }},
      {"GetDeployTokens", "GET", "/tokens/deploy", "", 200, Json::array({{{"id", "t1"}}, {{"Id", "t2"}}}),
       "t1,t2", Rule::kStatus,
       [](S s) {
         // The answer spells the key once as id and once as Id; both must be read.
         return show<std::vector<api::ScopeToken>>(s.GetDeployTokens(), [](auto& tokens) {
           std::string ids;
           for (const auto& t : tokens) {
             ids += (ids.empty() ? "" : ",") + t.Id;
           }
           return ids;
         });
       }},
      {"RevokeDeployToken", "DELETE", "/tokens/deploy/t1", "", 200, nullptr, "ok", Rule::kStatus,
       [](S s) { return show(s.RevokeDeployToken("t1")); }},
      {"ListDeploymentsForAccount", "GET", "/accounts/acc/deployments?showReplicas=true", "", 200,
       Json::array({service}), "api", Rule::kMessage,
       [names](S s) {
         return show<std::vector<api::Service>>(s.ListDeploymentsForAccount("acc", true), names);
       }},
      {"ListDeploymentsForProjectByName", "GET", "/projects/name/web/deployments?showReplicas=false", "", 200,
       Json::array({service}), "api", Rule::kMessage,
       [names](S s) {
         return show<std::vector<api::Service>>(s.ListDeploymentsForProjectByName("web", false), names);
       }},
      {"PsDeployments", "GET", "/deployments/ps?project=web", "", 200, Json::array({{{"name", "api-1"}}}),
       "api-1", Rule::kMessage,
       [names](S s) { return show<std::vector<api::ReplicaStatus>>(s.PsDeployments("web"), names); }},
      {"GetDeploymentLogs", "GET",
       "/projects/name/web/"
       "logs?limit=100&start=2024-03-20T07%3A52%3A44Z&end=2024-03-20T08%3A52%3A44Z&service=api&"
       "replica=api-1",
       "", 200, Json::array({{{"pod", "api-1"}, {"timestamp", "1710921164000000001"}, {"message", "hi"}}}),
       "api-1 1710921164000000001 hi", Rule::kIncorrectResponse,
       [](S s) {
         // The order of arguments is not that of the query: service is second here and fourth
         // there, and the limit is last here and first there.
         return show<std::vector<api::ServiceLog>>(
             s.GetDeploymentLogs("web", "api", "2024-03-20T07:52:44Z", "2024-03-20T08:52:44Z", "api-1", 100),
             [](auto& logs) {
               // The timestamp stays text: 19 digits are more than a double holds exactly.
               return logs.at(0).Pod + " " + logs.at(0).Timestamp + " " + logs.at(0).Message;
             });
       }},
      {"CreateVolume", "POST", "/volumes", R"({"name":"data","project":"web","size":10})", 201, nullptr, "ok",
       Rule::kMessage, [](S s) { return show(s.CreateVolume("data", "web", 10)); }},
      {"DestroyVolume", "DELETE", "/volumes", R"({"name":"data","project":"web"})", 200, nullptr, "ok",
       Rule::kMessage, [](S s) { return show(s.DestroyVolume("data", "web")); }},
      {"ListAccountVolumes", "GET", "/accounts/acc/volumes", "", 200, Json::array({volume}), "data",
       Rule::kMessage,
       [names](S s) { return show<std::vector<api::VolumeInfo>>(s.ListAccountVolumes("acc"), names); }},
      {"ListProjectVolumes", "GET", "/projects/name/web/volumes", "", 200, Json::array({volume}), "data",
       Rule::kMessage,
       [names](S s) { return show<std::vector<api::VolumeInfo>>(s.ListProjectVolumes("web"), names); }},
      {"ResizeVolume", "POST", "/volumes/resize", R"({"name":"data","project":"web","requested_size":20})",
       200, volume, "data 10G", Rule::kMessage,
       [](S s) {
         return show<api::VolumeInfo>(s.ResizeVolume("data", "web", 20),
                                      [](auto& v) { return v.Name + " " + v.Size; });
       }},
      {"CreateBucket", "POST", "/buckets", R"({"name":"my bucket","project":"","size":0})", 201,
       Json{{"Name", "my bucket"}, {"Credentials", {{"AccessKey", "ak"}, {"SecretKey", "sk"}}}},
       "my bucket ak/sk", Rule::kMessage,
       [](S s) {
         // Given just a name, the call sends an empty project and size 0. The credentials come
         // back inside the bucket, in keys of another letter case than the request's.
         return show<api::Bucket>(s.CreateBucket("my bucket"), [](auto& b) {
           return b.Name + " " + b.Credentials.AccessKey + "/" + b.Credentials.SecretKey;
         });
       }},
      {"DestroyBucket", "DELETE", "/buckets/name/my+bucket%2Fx", "", 200, nullptr, "ok", Rule::kMessage,
       [](S s) { return show(s.DestroyBucket("my bucket/x")); }},
      {"GetBucketCredentials", "GET", "/buckets/name/b1/credentials", "", 200,
       Json{{"AccessKey", "ak"}, {"SecretKey", "sk"}}, "ak/sk", Rule::kMessage,
       [](S s) {
         return show<api::BucketCredentials>(s.GetBucketCredentials("b1"),
                                             [](auto& k) { return k.AccessKey + "/" + k.SecretKey; });
       }},
      {"ListBuckets", "GET", "/buckets", "", 200, Json::array({{{"Name", "b1"}, {"CreatedAt", nullptr}}}),
       "b1", Rule::kMessage,
       [names](S s) { return show<std::vector<api::ObjectBucket>>(s.ListBuckets(), names); }},
      {"ApplyConfig", "POST", "/configs", R"({"name":"cfg","content":"x=1\n","project":"web"})", 200, config,
       "cfg", Rule::kMessage,
       [](S s) {
         // The first argument picks the resource, so one call serves both /configs and /secrets.
         return show<api::ConfigInfo>(s.ApplyConfig("/configs", "web", "cfg", "x=1\n"),
                                      [](auto& c) { return c.Name; });
       }},
      {"DeleteConfigs", "DELETE", "/secrets", R"({"name":["a","b"],"project":"web"})", 200,
       Json::array({config}), "cfg", Rule::kMessage,
       [names](S s) {
         return show<ConfigResults>(s.DeleteConfigs("/secrets", "web", {"a", "b"}), [names](auto& r) {
           // A 200 must leave partialError unset; if it were set the line would read "cfg
           // (partial)" and not match.
           return names(r.items) + (r.partialError ? " (partial)" : "");
         });
       }},
      {"GetConfigs", "GET", "/configs?project=web", "", 200, Json::array({config}), "cfg", Rule::kMessage,
       [names](S s) {
         return show<ConfigResults>(s.GetConfigs("/configs", "web"),
                                    [names](auto& r) { return names(r.items); });
       }},
      {"GetAccountBalance", "GET", "/accounts/acc/balance?showDetails=true", "", 200,
       Json{{"total", 1.5}, {"credit", 2}, {"details", nullptr}}, "1.50/2.00", Rule::kMessage,
       [](S s) {
         // Two decimals make 1.5 and the integer 2 comparable as 1.50/2.00; the null details must
         // not stop the reading.
         return show<api::BalanceSummary>(s.GetAccountBalance("acc", true), [](auto& b) {
           return fmt::format("{:.2f}/{:.2f}", b.Total, b.Credit);
         });
       }},
      {"RedeemPromoCode", "POST", "/accounts/acc/promo-code", R"({"code":"-x"})", 200, nullptr, "ok",
       Rule::kMessage, [](S s) { return show(s.RedeemPromoCode("acc", "-x")); }},
      {"GetAccountFootprint", "GET", "/accounts/acc/footprint?start=1700000000&end=1700003600&history=true",
       "", 200, Json{{"metric_name", "m"}}, "m", Rule::kIncorrectResponse,
       [](S s) {
         return show<api::FootprintMetrics>(s.GetAccountFootprint("acc", period(), true),
                                            [](auto& m) { return m.MetricName; });
       }},
      {"GetProjectFootprint", "GET",
       "/projects/name/web/footprint?start=1700000000&end=1700003600&history=false", "", 200,
       Json{{"metric_name", "m"}}, "m", Rule::kIncorrectResponse,
       [](S s) {
         return show<api::FootprintMetrics>(s.GetProjectFootprint("web", period(), false),
                                            [](auto& m) { return m.MetricName; });
       }},
  };
}

TEST(ApiOperations, SendExactRequestsAndReadSuccess) {
  for (const OperationCase& c : operations()) {
    SCOPED_TRACE(c.name);
    // A platform of its own per row, so Last() can only return this row's request.
    Platform platform;
    platform.AnswerEnvelope(c.successStatus, c.data);
    EXPECT_EQ(c.call(platform.server), c.wantSuccess);
    RecordedRequest request = platform.Last();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, "/v1" + c.target);
    EXPECT_EQ(request.Header("Content-Type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(request.Header("Authorization"), std::optional<std::string>("bearer tok"));
    EXPECT_EQ(request.body, c.body);
    EXPECT_TRUE(platform.invalidRequests.empty());
  }
}

TEST(ApiOperations, FailureRules) {
  struct Answer {
    const char* name;
    int status;
    std::string body;
    // What kMessage and kIncorrectResponse rows must show; they differ only when the envelope
    // cannot be read.
    std::string message;   // message rule
    std::string incorrect; // incorrect-response rule
  };
  // The edges of a readable envelope. An empty message stays empty, so the line is just "error: ".
  // Text in data makes the envelope unreadable although its message could be found, and the error
  // falls back to the status. Anything after the closing brace is ignored, so "conflict" still
  // comes through.
  const std::vector<Answer> answers = {
      {"readable envelope", 422, MockPlatform::Envelope(422, nullptr, "name is taken").dump(),
       "name is taken", "name is taken"},
      {"empty message", 500, MockPlatform::Envelope(500, nullptr, "").dump(), "", ""},
      {"unreadable body", 500, "<html>oops</html>", "received response 500 from server",
       "received an incorrect server response 500"},
      {"empty body", 503, "", "received response 503 from server",
       "received an incorrect server response 503"},
      {"data is text", 400, R"({"HttpStatus":400,"data":"x","message":"m","success":false})",
       "received response 400 from server", "received an incorrect server response 400"},
      {"envelope then text", 409, MockPlatform::Envelope(409, {{"a", 1}}, "conflict").dump() + " trailing",
       "conflict", "conflict"},
  };
  for (const OperationCase& c : operations()) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(c.name) + ", " + a.name);
      Platform platform;
      platform.AnswerRaw(a.status, a.body);
      std::string want;
      // No default, so that a compiler can warn when Rule gains a value.
      switch (c.rule) {
      case Rule::kMessage:
        want = a.message;
        break;
      case Rule::kIncorrectResponse:
        want = a.incorrect;
        break;
      case Rule::kStatus:
        // A 422 with "name is taken" gives "received response 422 from server" under this rule.
        want = "received response " + std::to_string(a.status) + " from server";
        break;
      }
      EXPECT_EQ(c.call(platform.server), "error: " + want);
    }
  }
}

TEST(ApiOperations, UnauthorizedAndRefusedAreFixedErrors) {
  // The platform's "token expired" must not show, and kStatus rows must not say "received response
  // 401": this text is the same for the whole table.
  const std::string unauthorized =
      "error: you need to login first, please run the following command:\nnubo auth login";
  for (const OperationCase& c : operations()) {
    SCOPED_TRACE(c.name);
    Platform platform;
    platform.Answer(MockResponse::Json(401, MockPlatform::Envelope(401, nullptr, "token expired")));
    EXPECT_EQ(c.call(platform.server), unauthorized);

    // Nothing is expected to listen on port 1 of loopback, so the connection is refused at once
    // without a network.
    Server refused("tok", "http://127.0.0.1:1/v1");
    // The text names the method and the full URL, query included, so it is built from the same
    // target as the success test.
    EXPECT_EQ(c.call(refused), "error: cannot contact server: " + std::string(c.method) +
                                   " http://127.0.0.1:1/v1" + c.target +
                                   ": dial tcp 127.0.0.1:1: connection refused");
  }
}

TEST(ApiOperations, FixedErrorsAreComparedByIdentity) {
  Platform platform;
  platform.AnswerRaw(401, "");
  util::Status status = platform.server.IsTokenValid();
  ASSERT_FALSE(status.Ok());
  EXPECT_TRUE(status.Err().Is(UnauthorizedError()));
  // Same text, yet not the same error: callers have to compare with UnauthorizedError() itself and
  // not a copy made from its message.
  EXPECT_FALSE(status.Err().Is(util::Error(UnauthorizedError().Message())));

  // Every request that got no answer carries the one ConnectionError, with the transport's error as cause.
  Server refused("tok", "http://127.0.0.1:1/v1");
  status = refused.IsTokenValid();
  ASSERT_FALSE(status.Ok());
  EXPECT_TRUE(status.Err().Is(ConnectionError()));
  EXPECT_FALSE(status.Err().Is(util::Error(ConnectionError().Message())));
  ASSERT_NE(status.Err().Cause(), nullptr);
  EXPECT_EQ(status.Err().Cause()->Message(),
            "GET http://127.0.0.1:1/v1/_token/valid: dial tcp 127.0.0.1:1: connection refused");
}

TEST(ApiOperations, LoginAndResetPasswordAreUnauthenticatedWithTheirOwnTexts) {
  // The two calls that need no login. Their failures ignore the platform's message, and a 401
  // gives each a text of its own, so neither the shared rules nor the fixed unauthorized error
  // applies to them.
  struct Case {
    const char* name;
    std::function<std::string(const Server&)> call;
    std::string body;
    std::string on401, on500, onRefused;
  };
  const std::vector<Case> cases = {
      {"Login",
       [](const Server& s) {
         return show<api::LoginData>(s.Login("me@example.com", "pw", "7d"),
                                     [](auto& d) { return d.Token + " " + d.Account.value_or("-"); });
       },
       R"({"email":"me@example.com","password":"pw","expires_in":"7d"})",
       "error: please verify your credentials", "error: an error occurred while authenticating to the server",
       "error: cannot contact server: POST http://127.0.0.1:1/v1/login: dial tcp 127.0.0.1:1: connection "
       "refused"},
      {"ResetPassword", [](const Server& s) { return show(s.ResetPassword("me@example.com")); },
       R"({"email":"me@example.com"})", "error: an error occurred while connecting to the server",
       "error: an error occurred while resetting your password",
       "error: cannot contact server: POST http://127.0.0.1:1/v1/reset-password: dial tcp 127.0.0.1:1: "
       "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Platform platform;
    platform.AnswerEnvelope(200, {{"token", "T"}, {"account", "A"}});
    // rfind from position 0 can match only at the start, so this says that the line does not begin
    // with "error".
    EXPECT_NE(c.call(platform.server).rfind("error", 0), 0U);
    // The server holds the token "tok", and the header must be left out all the same.
    EXPECT_EQ(platform.Last().Header("Authorization"), std::nullopt);
    EXPECT_EQ(platform.Last().body, c.body);
    // "bad" and "boom" are there to be seen if the platform's message leaked into the error.
    platform.AnswerEnvelope(401, nullptr, "bad");
    EXPECT_EQ(c.call(platform.server), c.on401);
    platform.AnswerEnvelope(500, nullptr, "boom");
    EXPECT_EQ(c.call(platform.server), c.on500);
    Server refused("", "http://127.0.0.1:1/v1");
    EXPECT_EQ(c.call(refused), c.onRefused);
  }
  Platform platform;
  // No account in the answer leaves Account unset rather than empty, and the login still succeeds.
  platform.AnswerEnvelope(200, {{"token", "T"}});
  EXPECT_EQ(show<api::LoginData>(platform.server.Login("a", "b", "7d"),
                                 [](auto& d) { return d.Token + " " + d.Account.value_or("absent"); }),
            "T absent");
}

TEST(ApiOperations, NotesOnSingleOperations) {
  // One platform for the whole test: an answer stays in force until the next one is set, so the
  // steps depend on their order.
  Platform p;
  const Server& s = p.server;

  // Apply and Destroy: their own texts for unreadable bodies.
  p.AnswerRaw(200, "not json");
  EXPECT_EQ(show<ServiceMap>(s.Apply("web", "acc", "yaml"), [](auto&) { return "?"; }),
            "error: received incorrect server response");
  // For Destroy an unreadable 200 only has to differ from Apply's text; the exact wording is left
  // open.
  EXPECT_NE(show<ServiceMap>(s.Destroy("web", "acc", "yaml"), [](auto&) { return "?"; }),
            "error: received incorrect server response");
  p.AnswerRaw(500, "not json");
  // With a failing status both give this text, matched letter for letter.
  EXPECT_EQ(show<ServiceMap>(s.Apply("web", "acc", "yaml"), [](auto&) { return "?"; }),
            "error: received an incorrect server reponse");
  EXPECT_EQ(show<ServiceMap>(s.Destroy("web", "acc", "yaml"), [](auto&) { return "?"; }),
            "error: received an incorrect server reponse");
  // Services come as an object keyed by name, which becomes the map that is read here.
  p.AnswerEnvelope(200, {{"api", {{"name", "api"}, {"status", {{"status", "deployed"}}}}}});
  EXPECT_EQ(show<ServiceMap>(s.Destroy("web", "acc", "services: {}\n"),
                             [](auto& m) { return m.at("api").Status.Status; }),
            "deployed");
  EXPECT_EQ(p.Last().method, "DELETE");
  // A DELETE with a body: the configuration travels as one JSON string, its newline escaped.
  EXPECT_EQ(p.Last().body, R"({"project":"web","configuration":"services: {}\n","account":"acc"})");

  // IsBucketUnique: only 409 means taken; a failed request counts as free, with its error.
  p.AnswerRaw(409, "");
  EXPECT_FALSE(s.IsBucketUnique("b").unique);
  p.AnswerRaw(500, "");
  // A 500 is still an answer, so error stays unset; with no answer at all, as from `refused`
  // below, it holds the ConnectionError.
  EXPECT_TRUE(s.IsBucketUnique("b").unique);
  EXPECT_FALSE(s.IsBucketUnique("b").error.has_value());
  EXPECT_EQ(p.Last().target, "/v1/buckets/name/b/uniqueness");
  Server refused("tok", "http://127.0.0.1:1/v1");
  BucketUniqueness offline = refused.IsBucketUnique("b");
  EXPECT_TRUE(offline.unique);
  ASSERT_TRUE(offline.error.has_value());
  EXPECT_TRUE(offline.error->Is(ConnectionError()));

  // RevokeDeployToken: 404 is "token not found", others the status error.
  p.AnswerRaw(404, "");
  EXPECT_EQ(show(s.RevokeDeployToken("t")), "error: token not found");
  p.AnswerRaw(403, "");
  EXPECT_EQ(show(s.RevokeDeployToken("t")), "error: received response 403 from server");

  // GetVolume: the envelope's own status decides. 200 is the volume, a server error fails with the
  // platform's message (else the status), any other means there is none.
  const auto shownVolume = [&s] {
    // Three outcomes in one line: the name, "none" for a successful result without a volume, or
    // the error.
    return show<std::optional<api::VolumeInfo>>(s.GetVolume("data", "web"),
                                                [](auto& v) { return v ? v->Name : "none"; });
  };
  p.AnswerEnvelope(200, {{"name", "data"}, {"project", "web"}});
  EXPECT_EQ(shownVolume(), "data");
  p.AnswerEnvelope(500, nullptr, "disk on fire");
  EXPECT_EQ(shownVolume(), "error: disk on fire");
  // Here an empty message falls back to the status, unlike under Rule::kMessage, where it stays
  // empty.
  p.AnswerEnvelope(503, nullptr, "");
  EXPECT_EQ(shownVolume(), "error: received response 503 from server");
  p.AnswerEnvelope(404, nullptr, "volume not found");
  // A 404 is a successful result with nothing in it, so callers must test the optional before
  // using it.
  EXPECT_EQ(shownVolume(), "none");
  EXPECT_EQ(p.Last().target, "/v1/volumes/web/data");
  // UpdateProjectCIRAuth reads every status's envelope: a 404 names an unknown project, any other
  // refusal carries the platform's message.
  auto cir = s.UpdateProjectCIRAuth("acc", "web", "{\"auths\":{}}");
  ASSERT_TRUE(cir.Ok());
  // No answer was set for this call: the 404 left by the GetVolume step is still in force.
  EXPECT_EQ(cir->verdict, CredentialsVerdict::kUnknownProject);
  EXPECT_EQ(p.Last().method, "PUT");
  // The credentials are JSON themselves and go as a string, so their quotes are escaped.
  EXPECT_EQ(p.Last().body, R"({"project":"web","configuration":"{\"auths\":{}}","account":"acc"})");
  p.AnswerEnvelope(422, nullptr, "bad credentials");
  cir = s.UpdateProjectCIRAuth("acc", "web", "{}");
  // A refusal is a verdict and not an error: the call is Ok because the answer could be read.
  ASSERT_TRUE(cir.Ok());
  EXPECT_EQ(cir->verdict, CredentialsVerdict::kRefused);
  EXPECT_EQ(cir->message, "bad credentials");
  p.AnswerRaw(500, "<html>");
  EXPECT_FALSE(s.GetVolume("data", "web").Ok());

  // CompleteUserOnboarding: the message is the result, or the error; unreadable → the code.
  api::CompleteOnboardingPayload onboarding;
  onboarding.Password = "new";
  onboarding.ProjectName = "first";
  p.AnswerEnvelope(200, nullptr, "ok");
  // This "ok" is the platform's message, returned as the value, and not the word `show` gives for
  // a Status.
  EXPECT_EQ(show<std::string>(s.CompleteUserOnboarding(onboarding), [](auto& m) { return m; }), "ok");
  EXPECT_EQ(p.Last().body, R"({"password":"new","project_name":"first","project_description":""})");
  p.AnswerEnvelope(400, nullptr, "weak password");
  EXPECT_EQ(show<std::string>(s.CompleteUserOnboarding(onboarding), [](auto& m) { return m; }),
            "error: weak password");
  p.AnswerRaw(502, "bad gateway");
  EXPECT_EQ(show<std::string>(s.CompleteUserOnboarding(onboarding), [](auto& m) { return m; }),
            "error: server responded with code 502");

  // Feedback: the status line of the answer.
  p.AnswerRaw(404, "");
  api::CreateBugReportPayload bug;
  // Code and reason phrase, unlike the status errors above, which have the code alone.
  EXPECT_EQ(show(s.CreateBugReport(bug)), "error: server responded with 404 Not Found");
  p.AnswerRaw(201, "");
  api::CreateGeneralFeedbackPayload general;
  general.Feedback = "nice";
  EXPECT_EQ(show(s.CreateGeneralFeedback(general)), "ok");
  EXPECT_EQ(p.Last().target, "/v1/feedback/general");

  // PsDeployments without a project sends no query; GetConfigs always sends "project".
  p.AnswerEnvelope(200, Json::array());
  EXPECT_TRUE(s.PsDeployments("").Ok());
  EXPECT_EQ(p.Last().target, "/v1/deployments/ps");
  EXPECT_TRUE(s.GetConfigs("/secrets", "").Ok());
  EXPECT_EQ(p.Last().target, "/v1/secrets?project=");
  // The list served so far would not fit: a balance is read from an object.
  p.AnswerEnvelope(200, Json::object());
  EXPECT_TRUE(s.GetAccountBalance("acc", false).Ok());
  // With false the showDetails parameter is left out, whereas showReplicas in the deployment
  // listings is sent as false.
  EXPECT_EQ(p.Last().target, "/v1/accounts/acc/balance");
}

TEST(ApiOperations, PartialConfigResultsSayWhatFailed) {
  Platform p;
  // Two names are asked for; a comes back as an item and b just in the message.
  p.Answer(MockResponse::Json(
      207,
      MockPlatform::Envelope(207, Json::array({{{"name", "a"}, {"comment", "deleted"}}}), "b: not found")));
  auto deleted = p.server.DeleteConfigs("/configs", "web", {"a", "b"});
  // A 207 counts as success, so a caller that checks only Ok() would miss that b failed;
  // partialError tells it.
  ASSERT_TRUE(deleted.Ok());
  ASSERT_EQ(deleted->items.size(), 1U);
  EXPECT_EQ(deleted->items.front().Comment, "deleted");
  EXPECT_EQ(deleted->partialError, "b: not found");
}

TEST(ApiOperations, UrlsFromTheRoot) {
  Platform p;
  p.AnswerEnvelope(200, Json::array());
  // ListProjects puts its path straight after the root, so the root's slash is doubled; GetConfigs
  // joins the two and gives a single one.
  Server slash("tok", p.mock.ApiRoot() + "/");
  EXPECT_TRUE(slash.ListProjects().Ok());
  EXPECT_EQ(p.Last().target, "/v1//projects");
  EXPECT_TRUE(slash.GetConfigs("/configs", "web").Ok());
  EXPECT_EQ(p.Last().target, "/v1/configs?project=web");

  // Names that would change the path or the query stay one value.
  EXPECT_TRUE(p.server.ListProjectVolumes("../x").Ok());
  // Escaping the slash is enough here: ..%2Fx is one segment and no step up.
  EXPECT_EQ(p.Last().target, "/v1/projects/name/..%2Fx/volumes");
  EXPECT_TRUE(p.server.ListProjectVolumes("..").Ok());
  // A name that is just dots has nothing else to escape, so the dots themselves are written as
  // %2E.
  EXPECT_EQ(p.Last().target, "/v1/projects/name/%2E%2E/volumes");
  EXPECT_TRUE(p.server.RevokeDeployToken(".").Ok());
  EXPECT_EQ(p.Last().target, "/v1/tokens/deploy/%2E");
  EXPECT_TRUE(p.server.PsDeployments("a&limit=9").Ok());
  EXPECT_EQ(p.Last().target, "/v1/deployments/ps?project=a%26limit%3D9");
  // Decoded, the value is whole again and limit has not become a parameter.
  EXPECT_EQ(p.Last().Query("project"), std::optional<std::string>("a&limit=9"));

  // An empty token still sends the header.
  Server anonymous("", p.mock.ApiRoot());
  EXPECT_TRUE(anonymous.ListProjects().Ok());
  auto authorization = p.Last().Header("Authorization");
  ASSERT_TRUE(authorization.has_value());
  // No blank is left after the word when the token is empty.
  EXPECT_EQ(*authorization, "bearer");

  // A root that is not a URL fails the config operations before any request; the other operations
  // tell the observer too.
  std::vector<std::string> told;
  Server broken("tok", "not a url", std::make_shared<HttpClient>(),
                [&told](const util::Error& error) { told.push_back(error.Message()); });
  // This call has to come before ListProjects: the list is still empty only because config
  // operations do not report to the observer.
  EXPECT_FALSE(broken.GetConfigs("/configs", "web").Ok());
  EXPECT_TRUE(told.empty());
  auto listed = broken.ListProjects();
  ASSERT_FALSE(listed.Ok());
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told.front(), listed.Err().Message());
}

} // namespace
} // namespace nubo::server
