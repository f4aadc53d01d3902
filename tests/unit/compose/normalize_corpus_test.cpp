// Real compose files from ../shared/compose-corpus (skipped when the folder is absent).
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "config/compose/interpolation.h"
#include "config/compose/normalize.h"
#include "yaml_fixture.h"

namespace nubo::compose {

// Has to stay outside the unnamed namespace and match the definition exactly. GoogleTest finds it
// through Node's namespace, and with the declaration visible here failures print trees the same
// way in both test files.
void PrintTo(const Node& node, std::ostream* out); // normalize_test.cpp

namespace {

namespace fs = std::filesystem;
using testing::FromYaml;

fs::path corpusDir() {
  // The corpus sits beside the checkout. (__FILE__ may be relative under a compiler cache.)
  const fs::path checkout(NUBO_SOURCE_DIR);
  // The folder beside the source checkout is tried first, then one relative to the current
  // directory.
  for (const fs::path& candidate :
       {checkout / ".." / "shared" / "compose-corpus", fs::path("../shared/compose-corpus")}) {
    // With an error code, is_directory returns false for an unreadable or absent path instead of
    // throwing, so the loop moves on to the next candidate.
    std::error_code error;
    if (fs::is_directory(candidate, error)) {
      // Resolves the ".." and any links. The expected paths below are built from this text, so
      // they need the same form as the cleaned paths that Normalize returns.
      return fs::canonical(candidate);
    }
  }
  // An empty path tells SetUp to skip the test.
  return {};
}

// Earlier names win when a folder holds several of them. An empty result means the folder has no
// compose file.
fs::path composeFile(const fs::path& folder) {
  for (const char* name : {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"}) {
    if (fs::exists(folder / name)) {
      return folder / name;
    }
  }
  return {};
}

NormalizeOptions corpusOptions(const fs::path& folder) {
  NormalizeOptions options;
  options.projectName = "demo";
  options.workingDir = folder.string();
  options.home = "/home/me";
  // Answers for every name, for example TAG gives fake-TAG, so no corpus file fails because a
  // variable isn't set.
  options.environment = [](std::string_view name) -> std::optional<std::string> {
    return "fake-" + std::string(name);
  };
  options.warn = [](const std::string&) {};
  return options;
}

// The file read, interpolated and normalised.
Node load(const fs::path& folder) {
  std::ifstream in(composeFile(folder));
  // Reads the whole file into memory, since FromYaml works on text.
  std::stringstream text;
  text << in.rdbuf();
  Node document = FromYaml(text.str());
  NormalizeOptions options = corpusOptions(folder);
  // Interpolation has to come first: Normalize parses ports, sizes and paths, and needs the final
  // text rather than ${...}. Both steps change document in place.
  auto interpolated = InterpolateDocument(document, options.environment, options.warn);
  // EXPECT is used because the ASSERT macros return without a value and can't be used in a
  // function that returns a Node. A failure is recorded and the work goes on.
  EXPECT_TRUE(interpolated.Ok()) << interpolated.Err().Message();
  auto status = Normalize(document, options);
  EXPECT_TRUE(status.Ok()) << folder << ": " << status.Err().Message();
  return document;
}

class NormalizeCorpus : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = corpusDir();
    if (dir_.empty()) {
      // Skipping in SetUp also keeps the test body from running, so dir_ is never used while
      // empty.
      GTEST_SKIP() << "no compose corpus beside the checkout";
    }
  }
  fs::path dir_;
};

TEST_F(NormalizeCorpus, EveryFileNormalises) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    // Loose files and folders without a compose file are passed over and don't count.
    if (!entry.is_directory() || composeFile(entry.path()).empty()) {
      continue;
    }
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    Node document = load(entry.path());
    const Node* services = document.Find("services");
    ASSERT_NE(services, nullptr);
    // Whatever form a file used, its ports and volumes must all end up as maps, and env_file must
    // be gone because its content has been folded into environment.
    for (const MapEntry& service : services->Entries()) {
      SCOPED_TRACE(service.key);
      if (const Node* ports = service.value.Find("ports")) {
        for (const Node& port : ports->Items()) {
          EXPECT_TRUE(port.IsMap());
        }
      }
      if (const Node* volumes = service.value.Find("volumes")) {
        for (const Node& volume : volumes->Items()) {
          EXPECT_TRUE(volume.IsMap());
        }
      }
      EXPECT_EQ(service.value.Find("env_file"), nullptr);
    }
  }
  // Without this the test would pass on an empty corpus without checking anything.
  EXPECT_GT(files, 0);
}

TEST_F(NormalizeCorpus, SizesAndHomePaths) {
  const fs::path folder = dir_ / "minecraft";
  if (!fs::exists(folder)) {
    GTEST_SKIP();
  }
  Node document = load(folder);
  // Compares the whole service, so an unexpected extra attribute fails as well. The memory limit
  // 1610612736 is 1.5 times 1024 cubed, and the bind source starts with the home directory set in
  // corpusOptions.
  EXPECT_EQ(*document.Find("services")->Find("minecraft"), FromYaml(R"(
image: itzg/minecraft-server
ports: [{mode: ingress, target: 25565, published: "25565", protocol: tcp}]
environment: {EULA: "TRUE"}
deploy: {resources: {limits: {memory: "1610612736"}}}
volumes: [{type: bind, source: /home/me/minecraft_data, target: /data, bind: {}}]
networks: {default: null}
)"));
  EXPECT_EQ(*document.Find("networks"), FromYaml("default: {name: demo_default}"));
}

TEST_F(NormalizeCorpus, BuildsSecretsAndDependencies) {
  const fs::path folder = dir_ / "nginx-aspnet-mysql";
  if (!fs::exists(folder)) {
    GTEST_SKIP();
  }
  Node document = load(folder);
  // Relative paths are resolved against the working directory, which load sets to this folder, so
  // the expected values are built from it.
  const std::string root = folder.string();
  const Node& services = *document.Find("services");
  EXPECT_EQ(*services.Find("backend"), FromYaml(R"(
build: {context: )" + root + R"(/backend, dockerfile: Dockerfile}
restart: always
secrets: [{source: db-password, target: /run/secrets/db-password}]
depends_on: {db: {condition: service_healthy, required: true}}
environment: {ASPNETCORE_URLS: "http://+:8000"}
networks: {default: null}
)"));
  // Works on a copy, which leaves document untouched by the Erase below.
  Node healthcheck = *services.Find("db")->Find("healthcheck");
  healthcheck.Erase("test"); // its "$$" belongs to interpolation
  EXPECT_EQ(healthcheck, FromYaml("{interval: 3s, retries: 5, start_period: 30s}"));
  EXPECT_EQ(*services.Find("proxy")->Find("build"),
            FromYaml("{context: " + root + "/proxy, dockerfile: Dockerfile}"));
  EXPECT_EQ(*document.Find("secrets"),
            FromYaml("db-password: {file: " + root + "/db/password.txt, name: demo_db-password}"));
  EXPECT_EQ(*document.Find("volumes"), FromYaml("db-data: {name: demo_db-data}"));
}

TEST_F(NormalizeCorpus, CommandsProtocolsAndNetworks) {
  const fs::path folder = dir_ / "elasticsearch-logstash-kibana";
  if (!fs::exists(folder)) {
    GTEST_SKIP();
  }
  Node document = load(folder);
  const Node& logstash = *document.Find("services")->Find("logstash");
  EXPECT_EQ(*logstash.Find("command"),
            FromYaml("[logstash, -f, /usr/share/logstash/pipeline/logstash-nginx.config]"));
  // Port 5000 appears twice because tcp and udp are separate entries and must not be merged.
  EXPECT_EQ(*logstash.Find("ports"), FromYaml(R"(
- {mode: ingress, target: 5000, published: "5000", protocol: tcp}
- {mode: ingress, target: 5000, published: "5000", protocol: udp}
- {mode: ingress, target: 5044, published: "5044", protocol: tcp}
- {mode: ingress, target: 9600, published: "9600", protocol: tcp}
)"));
  EXPECT_EQ(logstash.Find("volumes")->Items().at(1), FromYaml("{type: bind, source: " + folder.string() +
                                                              "/logstash/nginx.log, target: /home/nginx.log, "
                                                              "bind: {}}"));
  // The service names its own network, so it isn't attached to default, and the project below gets
  // no default network either.
  EXPECT_EQ(*logstash.Find("networks"), FromYaml("elastic: null"));
  EXPECT_EQ(*document.Find("networks"), FromYaml("elastic: {driver: bridge, name: demo_elastic}"));
}

} // namespace
} // namespace nubo::compose
