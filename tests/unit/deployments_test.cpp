/*
 * Tests the helpers behind the deployment commands: choosing the account, turning YAML nodes into
 * JSON, reading a volume's size and building the replica table. Fake input and output streams
 * replace the terminal, and a fixed current time is passed in, so results depend on neither the
 * user nor the clock. Each case builds its own input and compares the outcome with literal text.
 */
#include "cli/commands/deployments.h"

#include <gtest/gtest.h>

#include "config/compose/yaml_reader.h"
#include "support/fake_terminal.h"

namespace nubo::cli::commands {
namespace {

TEST(DeploymentAccount, StoredOrAskedButNeverAskedInCICD) {
  struct Case {
    std::string name;
    std::string stored;
    bool cicd;
    std::string input;
    std::string want;
  };
  // A stored account is used without asking. When asked, a blank line is not accepted as an
  // answer, so the input's second line supplies acc-2. In a CI run the waiting input is ignored,
  // and the result is a success holding an empty string, not an error.
  const std::vector<Case> cases = {
      {"stored", "acc-1", false, "", "acc-1"},
      {"asked", "", false, "\nacc-2\n", "acc-2"},
      {"ci without account", "", true, "acc-3\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::AppConfig config;
    config.Account = c.stored;
    config.IsCICDRun = c.cicd;
    nubo::testing::FakeIo fake(c.input);
    auto account = detail::DeploymentAccount(config, fake.io, "Account Id");
    ASSERT_TRUE(account) << account.Err().Message();
    EXPECT_EQ(*account, c.want);
  }
}

// Under --json standard output is the document, so the question goes to standard error.
TEST(DeploymentAccount, AskedOnStandardErrorUnderJson) {
  nubo::testing::FakeIo fake("acc-2\n");
  fake.io.settings.json = true;
  auto account = detail::DeploymentAccount(config::AppConfig{}, fake.io, "Account Id");
  ASSERT_TRUE(account) << account.Err().Message();
  EXPECT_EQ(*account, "acc-2");
  // Even a prompt on standard output would make the JSON there unparsable, so that stream must
  // stay completely empty.
  EXPECT_EQ(fake.out.str(), "");
  EXPECT_EQ(fake.err.str(), "Account Id: ");
}

TEST(NodeJson, KeepsOrderAndYamlTypes) {
  // Keys keep their YAML order, so z precedes a. A quoted '1' stays a string while a bare 1 is a
  // number, and .nan and .inf become null because JSON has no way to write them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"z: 1\na: [true, null, 1.5, -2]\n", R"({"z":1,"a":[true,null,1.5,-2]})"},
      {"v: '1'\nw: 'a\"b\\c'\n", R"({"v":"1","w":"a\"b\\c"})"},
      {"f: .nan\ng: .inf\n", R"({"f":null,"g":null})"},
      {"e: {}\nl: []\nn: {x: {y: [a]}}\n", R"({"e":{},"l":[],"n":{"x":{"y":["a"]}}})"},
  };
  for (const auto& [yaml, want] : cases) {
    SCOPED_TRACE(yaml);
    auto documents = compose::ParseYaml(yaml);
    ASSERT_TRUE(documents) << documents.Err().Message();
    ASSERT_EQ(documents->size(), 1u);
    EXPECT_EQ(detail::NodeJson(documents->front()), want);
  }
}

TEST(GetVolumeConfigSize, DefaultsToOneGigabyte) {
  struct Case {
    std::string name;
    compose::Node volume;
    std::string want; // size, or the error text
  };
  compose::Node tenG = compose::Node::Map();
  // The chained Set puts size inside driver_opts, not beside it.
  tenG.Set("driver_opts", compose::Node::Map()).Set("size", compose::Node::String("10G"));
  compose::Node tenGi = compose::Node::Map();
  tenGi.Set("driver_opts", compose::Node::Map()).Set("size", compose::Node::String("10Gi"));
  // The unit matters: 10G is ten units of 10^9 bytes and gives 10, while 10Gi is a binary size and
  // is refused instead of rounded. A volume without options gets 1.
  const std::vector<Case> cases = {
      {"no options", compose::Node::Map(), "1"},
      {"10G", tenG, "10"},
      {"10Gi", tenGi, "only multiples of gigabyte (10^9 bytes) are supported at the moment: 10Gi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto size = detail::GetVolumeConfigSize(c.volume);
    // Folds success and failure into one string so that a single column of the table can describe
    // both.
    EXPECT_EQ(size ? std::to_string(*size) : size.Err().Message(), c.want);
  }
}

TEST(PsTable, RestartsAndAgeFromTheRecordedTimes) {
  // Ages are differences from this instant, so a fixed value makes them exact: 7,200 seconds give
  // 2h, 180 give 3m and 90 give 1m30s.
  const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
  const auto before = [](std::int64_t seconds) { return util::Timestamp::FromUnix(1'700'000'000 - seconds); };
  struct Case {
    std::string name;
    util::Timestamp createdAt;
    std::optional<api::LastTerminatedReplicaInfo> lastTerminated;
    std::string restarts;
    std::string age;
  };
  const std::vector<Case> cases = {
      {"both times", before(7'200), api::LastTerminatedReplicaInfo{before(180), "OOMKilled"},
       "2 (3m ago. Reason: OOMKilled)", "2h"},
      {"never terminated", before(90), std::nullopt, "2", "1m30s"},
      // A missing time has no age, rather than one counted from 1970.
      {"no creation time", {}, std::nullopt, "2", ""},
      {"no termination time", before(90), api::LastTerminatedReplicaInfo{{}, "Error"}, "2 (Reason: Error)",
       "1m30s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::ReplicaStatus replica;
    replica.Restarts = "2";
    replica.CreatedAt = c.createdAt;
    replica.LastTerminatedInfo = c.lastTerminated;
    const Table rows = detail::PsTable({replica}, now);
    // One replica gives two rows, the first being the header. The size must be confirmed before
    // row 1 is indexed below, where columns 8 and 9 hold the restarts and the age.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][8], c.restarts);
    EXPECT_EQ(rows[1][9], c.age);
  }
}

} // namespace
} // namespace nubo::cli::commands
