#pragma once

#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "journey/platform_process.h"
#include "support/text_helpers.h"

namespace nubo::testing {

// A fresh platform with its own data folder, started for each test.
class Journey : public ::testing::Test {
protected:
  void SetUp() override {
    platform_ = std::make_unique<PlatformProcess>(DataDir());
    const std::string error = platform_->Start();
    ASSERT_EQ(error, "");
  }

  // A clean shutdown: exit status 0, which also means no sanitizer report and no leak.
  void TearDown() override { EXPECT_EQ(platform_->Stop(), 0) << platform_->Log(); }

  std::filesystem::path DataDir() const { return data_.Path() / "data"; }
  PlatformProcess& Platform() { return *platform_; }

  // A client whose home is pointed at the platform, logged in as `email`.
  std::unique_ptr<NuboRun> LoggedIn(const std::string& email, const std::string& password) {
    auto nubo = std::make_unique<NuboRun>();
    nubo->WriteConfig(platform_->ApiRoot());
    ProcessResult login = (*nubo)({"auth", "login"}, email + "\n" + password + "\n");
    EXPECT_EQ(login.exitCode, 0) << login.out << login.err << platform_->Log();
    EXPECT_TRUE(Contains(login.out, "\nWelcome " + email + "!\n")) << login.out;
    return nubo;
  }

  // The account id of a new user with the given password.
  std::string NewUser(const std::string& email, const std::string& password,
                      std::vector<std::string> flags = {}) {
    std::string account = AddUser(DataDir(), email, password, std::move(flags));
    EXPECT_EQ(account.size(), 36U) << email;
    return account;
  }

private:
  TempDir data_;
  std::unique_ptr<PlatformProcess> platform_;
};

// A value of the client's configuration file, "" when absent.
inline std::string ConfigValue(const NuboRun& nubo, const std::string& key) {
  std::ifstream in(nubo.ConfigFile());
  nlohmann::json config = nlohmann::json::parse(in, nullptr, false);
  return config.is_object() && config.contains(key) ? config[key].get<std::string>() : "";
}

// The first match of `pattern`'s group in `text`, or "".
inline std::string Capture(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (std::regex_search(text, match, std::regex(pattern)) && match.size() > 1) {
    return match[1];
  }
  return "";
}

} // namespace nubo::testing
