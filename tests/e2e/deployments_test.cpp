// apply and destroy, run as the real executable against the mock platform.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/nubo_run.h"
#include "support/mock_platform.h"
#include "support/text_helpers.h"

namespace nubo::testing {
namespace {

using Json = nlohmann::json;

Json service(const std::string& name, const std::string& status, const std::string& domain = "") {
  return Json{{"name", name},           {"project_name", "shop"},
              {"expected_replicas", 1}, {"ready_replicas", 1},
              {"size", "nano"},         {"public_url", name + ".apps.example"},
              {"domain_name", domain},  {"status", {{"status", status}, {"comment", ""}}}};
}

// A logged-in platform whose project "shop" already runs `db` and has a 10G volume `data`.
struct DeployPlatform {
  MockPlatform mock;
  Json result =
      Json{{"web", service("web", "deployed", "shop.example.com")}, {"db", service("db", "deployed")}};

  DeployPlatform() {
    mock.AcceptAnyToken();
    mock.On("GET", "/v1/projects/default/", [](const RecordedRequest&) {
      return MockResponse::Json(200,
                                MockPlatform::Envelope(200, Json{{"name", "shop"}, {"is_default", true}}));
    });
    mock.On("GET", "/v1/projects/name/shop/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array({service("db", "deployed")})));
    });
    mock.On("GET", "/v1/projects/name/shop/volumes", [](const RecordedRequest&) {
      return MockResponse::Json(
          200, MockPlatform::Envelope(200, Json::array({Json{{"name", "data"}, {"size", "10G"}}})));
    });
    mock.On("POST", "/v1/volumes", [](const RecordedRequest&) {
      return MockResponse::Json(201, MockPlatform::Envelope(201, nullptr));
    });
    mock.On("POST", "/v1/volumes/resize", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"name", "data"}}));
    });
    mock.On("POST", "/v1/deployments", [this](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, result));
    });
    mock.On("DELETE", "/v1/deployments", [](const RecordedRequest&) {
      return MockResponse::Json(200, MockPlatform::Envelope(200, Json{{"db", service("db", "destroyed")}}));
    });
  }

  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : mock.Requests()) {
      if (r.method == method && r.path == path) {
        found.push_back(r);
      }
    }
    return found;
  }
};

constexpr const char* kCompose =
    "services:\n"
    "  web:\n    image: nginx\n    secrets: [key]\n"
    "  db:\n    image: postgres\n    volumes: ['data:/var/lib/postgresql/data']\n"
    "volumes:\n"
    "  data:\n    driver_opts:\n      size: 10G\n"
    "  cache: {}\n"
    "secrets:\n  key:\n    file: ./key.txt\n";

TEST(Apply, CreatesVolumesSendsTheSpecificationAndPrintsTheOutcome) {
  DeployPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  WriteFile(nubo.Home() / "compose.yaml", kCompose);
  WriteFile(nubo.Home() / "key.txt", "s3cret");

  ProcessResult r = nubo({"apply", "-f", "compose.yaml"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(
      Contains(r.out, "No project name has been specified, your default project will be used (shop).\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "\nCreating the following services:\nshop/web\n\nRe-creating the following "
                              "services:\nshop/db\n\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Creating volume 'shop/cache' (1G)    successful\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "No change to be made in volumes.")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Applying specification    successful\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "To access your app via its custom domain name")) << r.out;
  EXPECT_TRUE(Contains(r.out, "shop.example.com")) << r.out;

  auto created = platform.Requests("POST", "/v1/volumes");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(Json::parse(created[0].body), (Json{{"name", "cache"}, {"project", "shop"}, {"size", 1}}));
  EXPECT_TRUE(platform.Requests("POST", "/v1/volumes/resize").empty());
  auto applied = platform.Requests("POST", "/v1/deployments");
  ASSERT_EQ(applied.size(), 1u);
  Json body = Json::parse(applied[0].body);
  EXPECT_EQ(body["project"], "shop");
  EXPECT_EQ(body["account"], "acc-1");
  const std::string yaml = body["configuration"];
  EXPECT_EQ(yaml.rfind("name: shop\nservices:\n", 0), 0u) << yaml;
  EXPECT_TRUE(Contains(yaml, "content: s3cret")) << yaml;
}

TEST(Apply, DryRunPrintsTheMaskedSpecificationAndSendsNothing) {
  DeployPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok");
  WriteFile(nubo.Home() / "compose.yaml", kCompose);
  WriteFile(nubo.Home() / "key.txt", "s3cret");

  ProcessResult r = nubo({"apply", "--dry-run", "-f", "compose.yaml", "-p", "shop"}, "acc-9\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(
      r.out.rfind("Account Id: Services will be launched within project 'shop'.\nname: shop\nservices:\n", 0),
      0u)
      << r.out;
  EXPECT_TRUE(Contains(r.out, "content: '********'") || Contains(r.out, "content: \"********\"")) << r.out;
  EXPECT_FALSE(Contains(r.out, "s3cret")) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
  EXPECT_TRUE(platform.Requests("POST", "/v1/deployments").empty());
  EXPECT_TRUE(platform.Requests("GET", "/v1/projects/default/").empty());
}

TEST(Apply, FailuresEndWithStatusOne) {
  struct Case {
    std::string name;
    std::string compose;
    std::string wantErr; // part of standard error
    std::string wantOut; // part of standard output
  };
  const std::vector<Case> cases = {
      {"unreadable compose file", "services:\n  web:\n    image: [\n",
       "\nCannot parse compose specification file: ", ""},
      {"size in gibibytes", "services:\n  web: {image: a}\nvolumes:\n  big:\n    driver_opts: {size: 10Gi}\n",
       "\nCannot parse 'volumes.big.driver_opts.size': only multiples of gigabyte (10^9 bytes) are supported "
       "at the "
       "moment: 10Gi\n",
       ""},
      {"invalid new volume name", "services:\n  web: {image: a}\nvolumes:\n  Big_Vol: {}\n",
       "\nCannot apply compose specification file: volume name 'Big_Vol' is not valid.", ""},
      {"service not deployed", "services:\n  web: {image: a}\n", "", "Applying specification    failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployPlatform platform;
    platform.result = Json{{"web", service("web", "error")}};
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    WriteFile(nubo.Home() / "compose.yaml", c.compose);
    ProcessResult r = nubo({"apply", "-f", "compose.yaml", "--project", "shop"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, c.wantErr)) << r.err;
    EXPECT_TRUE(Contains(r.out, c.wantOut)) << r.out;
    EXPECT_TRUE(platform.Requests("POST", "/v1/volumes").empty());
  }
}

TEST(Apply, VolumesResizedUnchangedOrUnreadable) {
  struct Case {
    std::string name;
    std::string declared;     // size option of the volume "data" (10G on the platform)
    std::string platformSize; // what the platform reports
    std::string wantOut;
    std::string wantErr;
    std::size_t wantResizes;
  };
  const std::vector<Case> cases = {
      {"unchanged", "10G", "10G", "No change to be made in volumes.\n", "", 0},
      {"grown", "20G", "10G", "Resizing volume 'shop/data' (10G -> 20G)    successful\n", "", 1},
      {"unreadable platform size", "10G", "lots", "No change to be made in volumes.\n",
       "Failed to retrieve volume size: invalid quantity \"lots\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeployPlatform platform;
    platform.mock.On(
        "GET", "/v1/projects/name/shop/volumes", [size = c.platformSize](const RecordedRequest&) {
          return MockResponse::Json(
              200, MockPlatform::Envelope(200, Json::array({Json{{"name", "data"}, {"size", size}}})));
        });
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    WriteFile(nubo.Home() / "compose.yaml",
              "services:\n  db: {image: postgres}\nvolumes:\n  data:\n    driver_opts: {size: " + c.declared +
                  "}\n");
    ProcessResult r = nubo({"apply", "-f", "compose.yaml", "-p", "shop"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, c.wantOut)) << r.out;
    EXPECT_TRUE(Contains(r.err, c.wantErr)) << r.err;
    if (!c.wantErr.empty()) {
      EXPECT_TRUE(Contains(r.err, ".\nIf this problem persists, please contact support@nubo.example.\n"))
          << r.err;
    }
    EXPECT_EQ(platform.Requests("POST", "/v1/volumes/resize").size(), c.wantResizes);
    EXPECT_TRUE(platform.Requests("POST", "/v1/volumes").empty());
  }
}

TEST(Apply, EmptyProjectFlagIsTakenAsGiven) {
  DeployPlatform platform;
  platform.mock.On("GET", "/v1/projects/name//deployments", [](const RecordedRequest&) {
    return MockResponse::Json(200, MockPlatform::Envelope(200, Json::array()));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  WriteFile(nubo.Home() / "compose.yaml", "services:\n  web: {image: nginx}\n");
  ProcessResult r = nubo({"apply", "-f", "compose.yaml", "--project", ""});
  EXPECT_EQ(r.out.rfind("Services will be launched within project ''.\n", 0), 0u) << r.out;
  EXPECT_TRUE(platform.Requests("GET", "/v1/projects/default/").empty());
  auto applied = platform.Requests("POST", "/v1/deployments");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(Json::parse(applied[0].body)["project"], "");
}

TEST(Apply, RefusedSpecification) {
  DeployPlatform platform;
  platform.mock.On("POST", "/v1/deployments", [](const RecordedRequest&) {
    return MockResponse::Json(400, MockPlatform::Envelope(400, nullptr, "quota exceeded"));
  });
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  WriteFile(nubo.Home() / "compose.yaml", "services:\n  web: {image: nginx}\n");
  ProcessResult r = nubo({"apply", "-f", "compose.yaml", "-p", "shop"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out, "Applying specification    failed\n")) << r.out;
  EXPECT_EQ(r.err, "\nCannot apply specification: quota exceeded\n");
}

// Every real-world application of the corpus goes through a dry run.
TEST(Apply, DryRunOfEveryCorpusApplication) {
  const std::filesystem::path corpus =
      std::filesystem::path(NUBO_SOURCE_DIR) / ".." / "shared" / "compose-corpus";
  if (!std::filesystem::is_directory(corpus)) {
    GTEST_SKIP() << "no compose corpus at " << corpus;
  }
  DeployPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    for (const char* name : {"compose.yaml", "compose.yml"}) {
      const std::filesystem::path file = entry.path() / name;
      if (!std::filesystem::exists(file)) {
        continue;
      }
      SCOPED_TRACE(file.string());
      ProcessResult r = nubo({"apply", "--dry-run", "-p", "demo", "-f", file.string()});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out.rfind("Services will be launched within project 'demo'.\nname: demo\nservices:\n", 0),
                0u)
          << r.out;
    }
  }
  EXPECT_TRUE(platform.Requests("POST", "/v1/deployments").empty());
}

TEST(Destroy, NamedServicesSomeMissing) {
  DeployPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  ProcessResult r = nubo({"destroy", "-n", "db", "--name", "worker", "-p", "shop"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\rApplying changes")),
            "\nThe following services were not found:\nshop/worker\n\nDestroying the following "
            "services:\nshop/db\n\n");
  EXPECT_TRUE(Contains(r.out, "Applying changes    successful\n")) << r.out;
  auto sent = platform.Requests("DELETE", "/v1/deployments");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body)["configuration"], "name: shop\nservices:\n  db: {}\n  worker: {}\n");
}

TEST(Destroy, FromAFileKeepsVolumesAndTheKindLabel) {
  DeployPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  WriteFile(nubo.Home() / "compose.yaml", "services:\n  db:\n    image: ${NOT_SET}\n    labels: "
                                          "{io.nubo.kind: job, team: x}\nvolumes:\n  data: {}\n");
  ProcessResult r = nubo({"destroy", "-f", "compose.yaml", "-p", "shop"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(Contains(r.out,
                       "\nThe following volumes are configured in the compose specification file, please "
                       "run `nubo volumes destroy` to destroy them:\nshop/data\n"))
      << r.out;
  auto sent = platform.Requests("DELETE", "/v1/deployments");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body)["configuration"],
            "name: shop\nservices:\n  db:\n    labels:\n      io.nubo.kind: job\nvolumes:\n  data:\n    "
            "name: data\n");
}

TEST(Destroy, NothingSentWhenNoneExists) {
  DeployPlatform platform;
  NuboRun nubo;
  nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
  ProcessResult r = nubo({"destroy", "-n", "ghost", "-p", "shop"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\nThe following services were not found:\nshop/ghost\n");
  EXPECT_TRUE(platform.Requests("DELETE", "/v1/deployments").empty());
}

TEST(Destroy, FlagMistakesFailWithoutContactingThePlatform) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"destroy"}, "One of flag \"file\" or \"name\" must be set\n"},
      {{"destroy", "-f", "compose.yaml", "-n", "web"}, "Only one of flag \"file\" or \"name\" must be set\n"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(want);
    DeployPlatform platform;
    NuboRun nubo;
    nubo.WriteConfig(platform.mock.ApiRoot(), "tok", "acc-1");
    ProcessResult r = nubo(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, want);
    EXPECT_TRUE(platform.Requests("GET", "/v1/projects/default/").empty());
  }
}

} // namespace
} // namespace nubo::testing
