// Many clients at once: every write is kept, through a restart too.
#include <atomic>
#include <thread>
#include <vector>

#include "journey/journey.h"

namespace nubo::testing {
namespace {

// Twelve threads create ten projects each through the API and list them between writes, after
// which the projects are counted by name prefix, before and after a restart. The prefix keeps the
// user's own main project out of the count. The threads share one token and an atomic failure
// counter, which is read once all have been joined.
std::size_t countProjects(const HttpAnswer& listing, const std::string& prefix) {
  std::size_t count = 0;
  for (const auto& project : listing.body["data"]) {
    count += project["name"].get<std::string>().starts_with(prefix) ? 1U : 0U;
  }
  return count;
}

TEST_F(Journey, ConcurrentWritesAreAllKept) {
  const std::string account = NewUser("ada@example.com", "pw");
  HttpAnswer login =
      CallApi(Platform().ApiRoot(), "POST", "/login", "", R"({"email":"ada@example.com","password":"pw"})");
  ASSERT_EQ(login.status, 200);
  const std::string token = login.body["data"]["token"];

  constexpr int kClients = 12;
  constexpr int kProjectsEach = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The index c is captured by value because the loop changes it while the threads run; the
    // other captures outlive the threads, which are joined below.
    clients.emplace_back([&, c] {
      for (int i = 0; i < kProjectsEach; ++i) {
        // Client and step number make each name unique, from p-0-0 to p-11-9, so 120 projects are
        // expected.
        const nlohmann::json project{{"name", "p-" + std::to_string(c) + "-" + std::to_string(i)},
                                     {"account_id", account},
                                     {"description", ""}};
        failures +=
            CallApi(Platform().ApiRoot(), "POST", "/projects", token, project.dump()).status == 201 ? 0 : 1;
        failures += CallApi(Platform().ApiRoot(), "GET", "/projects", token).status == 200 ? 0 : 1;
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(countProjects(CallApi(Platform().ApiRoot(), "GET", "/projects", token), "p-"),
            std::size_t{kClients * kProjectsEach});

  EXPECT_EQ(Platform().Stop(), 0) << Platform().Log();
  ASSERT_EQ(Platform().Start(), "");
  EXPECT_EQ(countProjects(CallApi(Platform().ApiRoot(), "GET", "/projects", token), "p-"),
            std::size_t{kClients * kProjectsEach});
}

} // namespace
} // namespace nubo::testing
