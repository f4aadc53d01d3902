// Deployments through the real client (apply, list, ps, logs, exec, destroy), and the platform's
// log window rules through the API.
#include <chrono>
#include <sstream>
#include <thread>

#include "journey/journey.h"
#include "util/rfc3339.h"

namespace nubo::testing {
namespace {

// Runs services from a compose file through their whole life and compares what the client prints
// with what the file asked for. The fixture writes the file, apply sends it to the platform, and
// the later commands read the resulting replicas back, so apply has to succeed before ps, logs or
// exec have anything to show. The log test skips the client and calls the API, which lets it
// choose exact time windows. Most expected values follow from this text: two web replicas, one api
// replica, the micro size and the published port.
constexpr const char* kShop = "services:\n"
                              "  web:\n"
                              "    image: nginx:1.27\n"
                              "    ports: ['8080:80']\n"
                              "    deploy: {replicas: 2}\n"
                              "    labels: {io.nubo.public: 'true', io.nubo.size: micro}\n"
                              "  api:\n"
                              "    image: shop-api:1\n"
                              "    environment: {LOG_LEVEL: info}\n";

class Deployments : public Journey {
protected:
  // Every call writes the same compose.yaml, so a second call in a test replaces the first text.
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // before the client reads it.
  std::filesystem::path writeCompose(const std::string& text) {
    const std::filesystem::path file = files_.Path() / "compose.yaml";
    std::ofstream(file) << text;
    return file;
  }

private:
  TempDir files_;
};

TEST_F(Deployments, ApplyListPsLogsExecDestroy) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  const std::string compose = writeCompose(kShop).string();

  ProcessResult applied = (*nubo)({"apply", "-f", compose});
  ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  // The columns follow from kShop: replicas 2 gives 2/2, the size label gives micro, and the
  // public label gives an address made of the service and project names.
  EXPECT_TRUE(std::regex_search(applied.out, std::regex("\nmain +web +2/2 +micro +8080->80/tcp +"
                                                        "https://web-main.nubo.localhost +DEPLOYED")))
      << applied.out;

  ProcessResult listed = (*nubo)({"list"});
  // The api service sets neither replicas nor size, so this line checks the defaults, one replica
  // and small.
  EXPECT_TRUE(std::regex_search(listed.out, std::regex("\nmain +api +1/1 +small +DEPLOYED "))) << listed.out;
  ProcessResult ps = (*nubo)({"ps"});
  // Replica names end in an index counted from 0, so the suffix -1 is the second of the two.
  EXPECT_TRUE(std::regex_search(ps.out, std::regex("\nmain +web +web-[0-9a-f]{8}-1 +nginx:1.27 +8080:80/tcp +"
                                                   "Running +1m +16Mi +0 ")))
      << ps.out;
  ProcessResult logs = (*nubo)({"logs", "web"});
  EXPECT_TRUE(std::regex_search(logs.out, std::regex("\nweb-[0-9a-f]{8}-0 started from image nginx:1.27\n")))
      << logs.out;
  EXPECT_TRUE(Contains((*nubo)({"balance", "--details"}).out, "main/web")) << "services are billed";

  struct Exec {
    std::vector<std::string> args;
    std::string input;
    int wantStatus;
    std::string wantOut;
  };
  // The client's exit status must be that of the remote command, as with 3 for "exit 3", and 127
  // for a command the service does not have, whose message arrives on standard output. The cat
  // case passes -i to have its input forwarded.
  const std::vector<Exec> execs = {
      {{"exec", "api", "echo", "hello world"}, "", 0, "hello world\n"},
      {{"exec", "api", "exit", "3"}, "", 3, ""},
      {{"exec", "-i", "api", "cat"}, "piped\n", 0, "piped\n"},
      {{"exec", "api", "rm", "-rf", "/"}, "", 127, "rm: command not found\n"},
  };
  for (const Exec& e : execs) {
    SCOPED_TRACE(e.args.back());
    ProcessResult run = (*nubo)(e.args, e.input);
    EXPECT_EQ(run.exitCode, e.wantStatus) << run.err;
    EXPECT_EQ(run.out, e.wantOut);
  }
  // Nothing to run in: the platform refuses the session and the client reports its reason.
  ProcessResult ghost = (*nubo)({"exec", "ghost", "echo"});
  EXPECT_EQ(ghost.exitCode, 1);
  EXPECT_TRUE(
      Contains(ghost.err, "\nCannot perform command: service ghost has no running replica in project main\n"))
      << ghost.err;
  ProcessResult elsewhere = (*nubo)({"exec", "-p", "nowhere", "api", "echo"});
  EXPECT_TRUE(Contains(elsewhere.err, "\nCannot perform command: project nowhere not found\n"))
      << elsewhere.err;
  // The variables come in alphabetical order, with the file's LOG_LEVEL between HOSTNAME, which
  // holds the replica's name, and PATH.
  EXPECT_TRUE(std::regex_search((*nubo)({"exec", "api", "env"}).out,
                                std::regex("^HOSTNAME=api-[0-9a-f]{8}-0\nLOG_LEVEL=info\nPATH=")));

  ProcessResult destroyed = (*nubo)({"destroy", "-f", compose});
  EXPECT_EQ(destroyed.exitCode, 0) << destroyed.err;
  EXPECT_TRUE(std::regex_search(destroyed.out, std::regex("\nmain +web +0/0 +DESTROYED"))) << destroyed.out;
  EXPECT_FALSE(Contains((*nubo)({"list"}).out, "web"));
}

// A pipeline's whole job: a deploy token and the API address from the environment, no configuration
// file, no terminal, standard input closed, every output a JSON document.
TEST_F(Deployments, PipelineJobWithJsonOutputOnly) {
  NewUser("ci@example.com", "pw");
  auto owner = LoggedIn("ci@example.com", "pw");
  ProcessResult created = (*owner)({"auth", "tokens", "create", "--json"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  const std::string token = nlohmann::json::parse(created.out).value("token", "");
  ASSERT_FALSE(token.empty()) << created.out;

  NuboRun job;
  job.SetEnv("NUBO_AUTH", token);
  job.SetEnv("NUBO_API_URL", Platform().ApiRoot());
  job.SetEnv("NUBO_NO_INPUT", "1");
  const std::string compose = writeCompose(kShop).string();
  // Each step's standard output is exactly one JSON document (logs: one per line).
  const auto document = [&](const std::vector<std::string>& args) {
    ProcessResult r = job(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err << Platform().Log();
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object or
    // is_array check of the caller. Text before or after the document is bad JSON too, which is
    // how a stray message on standard output is noticed.
    return nlohmann::json::parse(r.out, nullptr, false);
  };

  const nlohmann::json applied = document({"apply", "-f", compose, "--wait", "--json"});
  ASSERT_TRUE(applied.is_object()) << applied;
  EXPECT_EQ(applied.value("project", ""), "main");
  ASSERT_EQ(applied["services"].size(), 2U) << applied;
  for (const auto& service : applied["services"]) {
    EXPECT_EQ(service["ready_replicas"], service["expected_replicas"]) << service;
  }

  const nlohmann::json ps = document({"ps", "--json"});
  ASSERT_TRUE(ps.is_array()) << ps;
  EXPECT_EQ(ps.size(), 3U) << "two web replicas and one api";

  // Logs do not go through the helper above, because several JSON lines together are not one
  // document.
  ProcessResult logs = job({"logs", "web", "--json"});
  EXPECT_EQ(logs.exitCode, 0) << logs.err;
  std::istringstream lines(logs.out);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << line;
    EXPECT_TRUE(entry.contains("message") && entry.contains("pod")) << line;
  }
  // Without this check an empty output would pass, since the loop would have tested nothing.
  EXPECT_GT(count, 0U) << logs.out;

  const nlohmann::json destroyed = document({"destroy", "-f", compose, "--json"});
  ASSERT_TRUE(destroyed.is_object()) << destroyed;
  EXPECT_EQ(destroyed["services"].size(), 2U) << destroyed;
  EXPECT_FALSE(std::filesystem::exists(job.ConfigFile())) << "a pipeline leaves no configuration behind";
}

// The end of piped input ends the session, but only once the output of everything sent has arrived.
TEST_F(Deployments, PipedExecDeliversAllOutputBeforeEnding) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  ASSERT_EQ((*nubo)({"apply", "-f", writeCompose(kShop).string()}).exitCode, 0);

  std::string lines;
  for (int i = 1; i <= 20000; ++i) {
    lines += std::to_string(i) + "\n";
  }
  std::string binary(std::size_t{3} << 20U, '\0');
  // The fixed seed gives the same 3 MiB on every run. The 32-bit state wraps around by design, and
  // its top byte is taken because the low bits of such a generator repeat quickly: the first state
  // is 3554416254, so the first byte is 211. Zero and non-ASCII bytes show whether the data is
  // treated as text anywhere.
  std::uint32_t state = 12345;
  for (char& byte : binary) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<char>(state >> 24U);
  }
  // Output lost at the end of a session depends on timing, so one good run would prove little.
  for (int run = 0; run < 20; ++run) {
    for (const std::string* input : {&lines, &binary}) {
      SCOPED_TRACE(::testing::Message() << "run " << run << (input == &lines ? ", lines" : ", binary"));
      ProcessResult piped = (*nubo)({"exec", "-i", "api", "cat"}, *input);
      ASSERT_EQ(piped.exitCode, 0) << piped.err;
      ASSERT_EQ(piped.out.size(), input->size());
      // Comparing inside ASSERT_TRUE keeps a failure from printing megabytes of data.
      ASSERT_TRUE(piped.out == *input) << "the output differs from the input";
    }
  }
}

TEST_F(Deployments, InvalidServicesAreRefusedWithTheirReason) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  ProcessResult refused =
      (*nubo)({"apply", "-f",
               writeCompose("services:\n  web:\n    image: x\n    labels: {io.nubo.size: huge}\n").string()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(Contains(refused.err, "service web: invalid size \"huge\"")) << refused.err;
  // A refused file must leave no service behind.
  EXPECT_FALSE(Contains((*nubo)({"list"}).out, "web"));
}

// A "$$" is a literal dollar: the client and the platform both read compose text with variables,
// so each must get back the single "$" the file meant, HOME being set on both sides.
TEST_F(Deployments, LiteralDollarsSurviveApplyAndDryRun) {
  NewUser("ada@example.com", "pw");
  auto nubo = LoggedIn("ada@example.com", "pw");
  const std::string compose = writeCompose("services:\n"
                                           "  job:\n"
                                           "    image: busybox\n"
                                           "    command: ['sh', '-c', 'echo $$HOME']\n"
                                           "    environment: {GREETING: 'echo $$HOME costs $$5'}\n")
                                  .string();
  const std::string announced = "Services will be launched within project 'main'.\n";

  ProcessResult dry = (*nubo)({"apply", "--dry-run", "-p", "main", "-f", compose});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  ASSERT_TRUE(Contains(dry.out, "\n      - echo $$HOME\n")) << dry.out;
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // tests for a prefix, which makes the substr below valid.
  ASSERT_EQ(dry.out.rfind(announced, 0), 0U) << dry.out;
  const std::filesystem::path printed = nubo->Home() / "printed.yaml";
  // The announcement is not part of the compose text and has to be cut off before the rest can be
  // loaded as a file.
  std::ofstream(printed) << dry.out.substr(announced.size());
  ProcessResult again = (*nubo)({"apply", "--dry-run", "-p", "main", "-f", printed.string()});
  EXPECT_EQ(again.out, dry.out) << "the printed text loads back to the same project";

  ProcessResult applied = (*nubo)({"apply", "-p", "main", "-f", compose});
  ASSERT_EQ(applied.exitCode, 0) << applied.out << applied.err;
  ProcessResult env = (*nubo)({"exec", "job", "env"});
  // Inside the container each "$$" has become one "$", and neither $HOME nor $5 has been replaced
  // by a value.
  EXPECT_EQ(env.out.rfind("GREETING=echo $HOME costs $5\nHOSTNAME=", 0), 0U) << env.out << env.err;
}

struct LogCase {
  std::string name;
  std::string query; // appended to the window query
  int wantStatus;
  std::size_t wantLines;
};

TEST_F(Deployments, LogsHonourWindowLimitServiceAndReplica) {
  NewUser("ada@example.com", "pw");
  HttpAnswer login = CallApi(Platform().ApiRoot(), "POST", "/login", "",
                             R"({"email":"ada@example.com","password":"pw","expires_in":"1h"})");
  ASSERT_EQ(login.status, 200);
  const std::string token = login.body["data"]["token"];
  // The project is left empty, yet the logs are later read from main, so the platform has to fall
  // back to that project.
  nlohmann::json request = {{"project", ""}, {"account", ""}, {"configuration", kShop}};
  HttpAnswer applied = CallApi(Platform().ApiRoot(), "POST", "/deployments", token, request.dump());
  ASSERT_EQ(applied.status, 200) << applied.body;
  const std::string replica = applied.body["data"]["web"]["replicas"][0]["name"];
  auto created = util::ParseRFC3339(applied.body["data"]["web"]["created_at"].get<std::string>());
  ASSERT_TRUE(created);
  // Each replica writes a line at its creation and every two seconds after: wait for the second one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  const auto at = [&](int millis) {
    // The offset counts from the whole second of the creation time. The LL suffix matters: 2500 ms
    // is 2,500,000,000 ns, more than a 32-bit int can hold.
    return util::FormatRFC3339(util::Timestamp::FromUnix(created->UnixSeconds(), millis * 1'000'000LL));
  };
  // Keep the service last: the unknown service case appends "x" to this string to turn web into
  // webx.
  const std::string window = "&start=" + at(0) + "&end=" + at(2500) + "&service=web";

  // Lines are due at about 0 and 2 seconds, and the next one at 4 falls outside the 2.5 second
  // window. Two replicas with two lines each give 4, a limit of 3 cuts that to 3, and one replica
  // alone gives 2.
  const std::vector<LogCase> cases = {
      {"two lines of each replica", "limit=100" + window, 200, 4},
      {"limit keeps the latest", "limit=3" + window, 200, 3},
      {"one replica", "limit=100" + window + "&replica=" + replica, 200, 2},
      {"window before creation", "limit=100&start=" + at(-5000) + "&end=" + at(-1000), 200, 0},
      {"unknown service", "limit=100" + window + "x", 404, 0},
      {"not a time", "limit=100&start=yesterday&end=" + at(0), 400, 0},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpAnswer answer = CallApi(Platform().ApiRoot(), "GET", "/projects/name/main/logs?" + c.query, token);
    EXPECT_EQ(answer.status, c.wantStatus) << answer.body;
    if (c.wantStatus == 200) {
      ASSERT_TRUE(answer.body["data"].is_array()) << answer.body;
      EXPECT_EQ(answer.body["data"].size(), c.wantLines) << answer.body;
    }
  }
  HttpAnswer limited =
      CallApi(Platform().ApiRoot(), "GET", "/projects/name/main/logs?limit=1" + window, token);
  ASSERT_EQ(limited.body["data"].size(), 1U);
  // With a limit of 1 the latest line must remain, the one written two seconds after creation. Its
  // timestamp is a string of nanoseconds and lies 1 ms past the full second.
  EXPECT_EQ(limited.body["data"][0]["timestamp"],
            std::to_string((created->UnixSeconds() + 2) * 1'000'000'000LL + 1'000'000));
}

} // namespace
} // namespace nubo::testing
