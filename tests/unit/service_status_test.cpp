/*
 * Checks how services become table cells and how the finished table is printed. Two builders
 * supply a plain service and port, the tests change the fields they are about, and the rows are
 * compared whole. Schedule parsing is tested first on its own, because its four cells reappear in
 * the optional columns of the table. The last test compares exact bytes, with bold escapes and
 * padding, for both printing functions.
 */
#include "cli/service_status.h"

#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/build_settings.h"

namespace nubo::cli {
namespace {

using detail::ScheduleCells;

// A node port of 0 stands for none. The table then shows 443 for a public service and the port's
// own number for a private one.
api::PortMapping port(std::int32_t number, std::int32_t target, std::int32_t node = 0,
                      std::string protocol = "TCP") {
  api::PortMapping p;
  p.Port = number;
  p.TargetPort = target;
  p.NodePort = node;
  p.Protocol = std::move(protocol);
  return p;
}

// Starts with one expected replica and none ready or completed, so an untouched service shows
// "0/1".
api::Service service(std::string name) {
  api::Service s;
  s.ProjectName = "shop";
  s.Name = std::move(name);
  s.Size = "S";
  s.ExpectedReplicas = 1;
  s.Status.Status = "deployed";
  return s;
}

// Both expressions need exactly five fields and must settle on one minute and one hour. A step, a
// list or range of several values, a star as the hour, six fields, or "@daily" gives an empty
// result. Values out of range do too, such as hour 25, or month 13 in the end expression although
// that month is never displayed.
TEST(ParseCronSyntax, SingleTimeOfDayOrNothing) {
  const struct {
    std::string start;
    std::string end;
    // The cells are start, end, months, days. Cron writes the day of the month before the month,
    // so "0 8 * 1-5 *" yields months "1-5" and days "*".
    ScheduleCells want;
  } cases[] = {
      {"0 8 * 1-5 *", "30 18 * 1-5 *", {"08:00", "18:30", "1-5", "*"}},
      // Fields as written: the end's day fields and both weekday fields are not shown.
      {"  5 7 1,15 JAN-MAR MON-FRI ", "0\t9 * * *", {"07:05", "09:00", "JAN-MAR", "1,15"}},
      // A minute or hour that resolves to a single value counts as one.
      {"0-0 8 * * *", "0 18,18 * * *", {"08:00", "18:00", "*", "*"}},
      {"*/5 8 * * *", "0 18 * * *", {}},
      {"0 8 * * *", "0 18-19 * * *", {}},
      {"0 8,9 * * *", "0 18 * * *", {}},
      {"0 * * * *", "0 18 * * *", {}},
      {"", "0 18 * * *", {}},
      {"0 8 * * *", "   ", {}},
      {"0 8 * *", "0 18 * * *", {}},
      {"0 0 8 * * *", "0 0 18 * * *", {}},
      {"@daily", "@daily", {}},
      {"0 25 * * *", "0 18 * * *", {}},
      {"0 8 * * *", "0 18 * 13 *", {}},
  };
  for (const auto& c : cases) {
    // One unusable expression blanks all four cells, even when the other one parses.
    EXPECT_EQ(detail::ParseCronSyntax(c.start, c.end), c.want) << "'" << c.start << "' '" << c.end << "'";
  }
}

TEST(DeploymentTable, BaseCells) {
  const std::string tcpHost(config::kTcpEndpointHost);
  struct Case {
    const char* name;
    api::Service s;
    std::vector<std::string> want;
  };
  std::vector<Case> cases;
  {
    auto s = service("web");
    // Ready and completed are both set to show which wins: the cell reads 2/3, not 1/3 or 3/3. The
    // next case leaves ready at zero, and then the completed count is used.
    s.ReadyReplicas = 2;
    s.CompletedReplicas = 1;
    s.ExpectedReplicas = 3;
    cases.push_back({"ready count first", s, {"shop", "web", "2/3", "S", "", "", "DEPLOYED"}});
  }
  {
    auto s = service("job");
    s.CompletedReplicas = 1;
    cases.push_back({"completed count for jobs", s, {"shop", "job", "1/1", "S", "", "", "DEPLOYED"}});
  }
  {
    auto s = service("idle");
    // The status word is put in upper case, while the comment after the colon keeps its own.
    s.Status = {"running", "ok"};
    cases.push_back({"no count, comment", s, {"shop", "idle", "0/1", "S", "", "", "RUNNING: ok"}});
  }
  {
    auto s = service("front");
    s.IsPublic = true;
    s.PublicURL = "front.example.net";
    s.Ports = {port(80, 8080)};
    cases.push_back(
        {"public http shown as 443",
         s,
         {"shop", "front", "0/1", "S", "0.0.0.0:443->8080/tcp", "https://front.example.net", "DEPLOYED"}});
    // The earlier case holds a copy of the service, so changing `s` here leaves it as it was.
    s.IsPublic = false;
    cases.push_back({"private http", s, {"shop", "front", "0/1", "S", "80->8080/tcp", "", "DEPLOYED"}});
  }
  {
    auto s = service("db");
    s.IsPublic = true;
    s.PublicURL = "db.example.net";
    // The second port has no node port: it shows as 443 and adds no TCP endpoint. The other two
    // each add one with the node port, listed after the URL. A target of 0 is printed as it
    // stands.
    s.Ports = {port(5432, 5432, 31000), port(80, 0, 0, "UDP"), port(9000, 9001, 31001, "SCTP")};
    cases.push_back(
        {"public node ports",
         s,
         {"shop", "db", "0/1", "S", "0.0.0.0:31000->5432/tcp, 0.0.0.0:443->0/udp, 0.0.0.0:31001->9001/sctp",
          "https://db.example.net, " + tcpHost + ":31000, " + tcpHost + ":31001", "DEPLOYED"}});
    s.PublicURL.clear();
    s.Ports = {port(5432, 5432, 31000)};
    cases.push_back({"public without url",
                     s,
                     {"shop", "db", "0/1", "S", "0.0.0.0:31000->5432/tcp", tcpHost + ":31000", "DEPLOYED"}});
    // A private service keeps its node port in the ports cell but lists no public endpoint.
    s.IsPublic = false;
    cases.push_back(
        {"private node port", s, {"shop", "db", "0/1", "S", "0.0.0.0:31000->5432/tcp", "", "DEPLOYED"}});
  }
  for (const auto& c : cases) {
    const Table table = detail::DeploymentTable({c.s}, {}, std::chrono::system_clock::now());
    // Header plus one row; the test must stop here otherwise, since the next line indexes row 1.
    ASSERT_EQ(table.size(), 2U) << c.name;
    EXPECT_EQ(table[1], c.want) << c.name;
  }
}

TEST(DeploymentTable, OptionalColumns) {
  using namespace std::chrono_literals;
  // A fixed current time makes the age column predictable.
  const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);

  auto scheduled = service("web");
  // 26 hours and 5 minutes reads "1d2h": the two largest units are kept and the minutes dropped.
  scheduled.CreatedAt = util::Timestamp::FromTimePoint(now - 26h - 5min);
  scheduled.Replicas = {{"id1", "web-1"}, {"id2", "web-2"}};
  scheduled.Schedule = {"0 8 * 1-5 *", "30 18 * 1-5 *", "Europe/Paris", 2};
  auto unscheduled = service("worker");
  // The step in the start expression cannot be shown as a time, so the schedule cells stay blank,
  // and so does the minimum of 3. The time zone is shown regardless.
  unscheduled.Schedule = {"*/5 8 * * *", "0 18 * * *", "UTC", 3};

  const Table table = detail::DeploymentTable({scheduled, unscheduled}, {true, true, true}, now);
  const Table want = {
      {"PROJECT", "NAME", "REPLICAS", "SIZE", "PORTS", "PUBLIC ENDPOINTS", "STATUS", "AGE", "REPLICA NAMES",
       "START", "END", "MONTHS", "DAYS", "TIMEZONE", "MIN.REPLICAS"},
      {"shop", "web", "0/1", "S", "", "", "DEPLOYED", "1d2h", "web-1, web-2", "08:00", "18:30", "1-5", "*",
       "Europe/Paris", "2"},
      // No creation time gives no age rather than one counted from 1970.
      {"shop", "worker", "0/1", "S", "", "", "DEPLOYED", "", "", "", "", "", "", "UTC", ""},
  };
  EXPECT_EQ(table, want);

  const Table ageOnly = detail::DeploymentTable({scheduled}, {.includeAge = true}, now);
  EXPECT_EQ(ageOnly[0].back(), "AGE");
  // Seven base columns plus the age.
  EXPECT_EQ(ageOnly[1].size(), 8U);
  const Table replicasOnly = detail::DeploymentTable({scheduled}, {.showReplicas = true}, now);
  EXPECT_EQ(replicasOnly[0].back(), "REPLICA NAMES");
  EXPECT_EQ(replicasOnly[1].back(), "web-1, web-2");
}

TEST(PrintDeployments, BlankLineThenTable) {
  std::ostringstream empty;
  // With no services the header is still printed, after the blank line.
  PrintDeployments(empty, {}, true, {});
  EXPECT_EQ(empty.str(),
            "\n\x1b[1mPROJECT  \x1b[0m\x1b[1mNAME  \x1b[0m\x1b[1mREPLICAS  \x1b[0m\x1b[1mSIZE  \x1b[0m"
            "\x1b[1mPORTS  \x1b[0m\x1b[1mPUBLIC ENDPOINTS  \x1b[0m\x1b[1mSTATUS  \x1b[0m\n");

  std::map<std::string, api::Service> results;
  results["api"] = service("api");
  results["api"].Status.Status = "destroyed";
  std::ostringstream out;
  PrintReconciliation(out, results, true);
  // Escapes enclose the padding as well as the title. "DESTROYED" has 9 characters, so the status
  // column is 11 wide, and empty columns are filled with spaces to the width of their titles.
  EXPECT_EQ(out.str(),
            "\n\x1b[1mPROJECT  \x1b[0m\x1b[1mNAME  \x1b[0m\x1b[1mREPLICAS  \x1b[0m\x1b[1mSIZE  \x1b[0m"
            "\x1b[1mPORTS  \x1b[0m\x1b[1mPUBLIC ENDPOINTS  \x1b[0m\x1b[1mSTATUS     \x1b[0m\n"
            "shop     api   0/1       S     "
            "       "
            "                  "
            "DESTROYED  \n");
}

} // namespace
} // namespace nubo::cli
