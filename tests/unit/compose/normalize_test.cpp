/*
 * Checks the step that rewrites a compose document into one uniform long form. NormalizeService
 * handles a single service and takes a path prefix for its error messages, while Normalize handles
 * the whole project: names, networks, volumes, secrets, configs and each service in turn. Most
 * tests feed short YAML snippets through expectServiceCases and compare the attributes they list.
 * Project name, working directory, home and environment come from testOptions, so expected paths
 * such as /proj and /home/me are fixed text. The env file tests use a real temporary folder as the
 * working directory.
 */
#include "config/compose/normalize.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "yaml_fixture.h"

namespace nubo::compose {

// Failure messages show trees in flow style.
void PrintTo(const Node& node, std::ostream* out) {
  // GoogleTest calls this for Node values because it lives in the same namespace. It calls itself
  // for nested maps and lists.
  switch (node.Kind()) {
  case NodeKind::kNull:
    *out << "null";
    return;
  // The quotes make the string "1" look different from the number 1, which is often the whole
  // difference between two trees here.
  case NodeKind::kString:
    *out << '"' << node.AsString() << '"';
    return;
  case NodeKind::kMap: {
    *out << '{';
    // Empty for the first entry and a comma from then on, so nothing trails at the end.
    const char* separator = "";
    for (const MapEntry& entry : node.Entries()) {
      *out << separator << entry.key << ": ";
      PrintTo(entry.value, out);
      separator = ", ";
    }
    *out << '}';
    return;
  }
  case NodeKind::kSeq: {
    *out << '[';
    const char* separator = "";
    for (const Node& item : node.Items()) {
      *out << separator;
      PrintTo(item, out);
      separator = ", ";
    }
    *out << ']';
    return;
  }
  // The remaining scalar kinds print as their plain text, without quotes.
  default:
    *out << node.ScalarText();
  }
}

namespace {

using testing::FromYaml;

// EMPTY is set to a blank value, so tests can tell "set but empty" from "not set".
const std::map<std::string, std::string, std::less<>> kEnvironment = {
    {"HOST_VAR", "from-host"}, {"EMPTY", ""}, {"TIMEZONE", "Europe/Paris"}};

// Holds the pointer and not a copy of the vector, so a caller that passes one must keep it alive
// while the options are in use. With null, warnings are dropped.
NormalizeOptions testOptions(std::vector<std::string>* warnings = nullptr) {
  NormalizeOptions options;
  options.projectName = "demo";
  options.workingDir = "/proj";
  options.home = "/home/me";
  options.environment = [](std::string_view name) -> std::optional<std::string> {
    auto it = kEnvironment.find(name);
    return it == kEnvironment.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  options.warn = [warnings](const std::string& warning) {
    if (warnings != nullptr) {
      warnings->push_back(warning);
    }
  };
  return options;
}

// Success becomes the text <ok>, so a test that expects an error fails with a readable comparison.
std::string errorOf(const util::Status& status) { return status.Ok() ? "<ok>" : status.Err().Message(); }

struct ServiceCase {
  const char* name;
  const char* service; // one service's attributes
  const char* want;    // the attributes to check after normalising; others are not looked at
};

// Runs each snippet through NormalizeService and compares just the attributes named in want, so
// rows need not repeat defaults such as networks.
void expectServiceCases(const std::vector<ServiceCase>& cases) {
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Node service = FromYaml(c.service);
    auto status = NormalizeService(service, "services.web", testOptions());
    // An ASSERT leaves this helper at once, so a failure here also skips the rows after it.
    ASSERT_TRUE(status.Ok()) << status.Err().Message();
    const Node wanted = FromYaml(c.want);
    for (const MapEntry& want : wanted.Entries()) {
      SCOPED_TRACE(want.key);
      const Node* got = service.Find(want.key);
      // Needed before the dereference below: an attribute that normalising dropped would be null
      // here.
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, want.value);
    }
  }
}

TEST(NormalizeService, KeyValueListsBecomeTextMaps) {
  // List entries split at the first equals sign, so 'B=x=y' gives B the value x=y. A bare name
  // takes its value from the environment. If it is unset there, a service's environment keeps it
  // as null, whereas build args drop it. Numbers go through their parsed value, which is why 1.10
  // becomes "1.1". Extra hosts accept either separator: 'old:::1' splits at its first colon and
  // leaves ::1.
  expectServiceCases({
      {"environment list", "environment: [A=1, 'B=x=y', C=, HOST_VAR, UNSET]",
       R"(environment: {A: "1", B: x=y, C: "", HOST_VAR: from-host, UNSET: null})"},
      {"environment map", "environment: {A: 1.10, B: true, C: 8000, EMPTY: null, UNSET: null}",
       R"(environment: {A: "1.1", B: "true", C: "8000", EMPTY: "", UNSET: null})"},
      {"labels and annotations", "{labels: [a=1, b], annotations: {x: 2}}",
       R"({labels: {a: "1", b: null}, annotations: {x: "2"}})"},
      {"sysctls", "sysctls: [net.ipv4.conf.all.src_valid_mark=1]",
       R"(sysctls: {net.ipv4.conf.all.src_valid_mark: "1"})"},
      {"extra hosts", "extra_hosts: ['db:10.0.0.2', 'v6=::1', 'old:::1']",
       R"(extra_hosts: {db: 10.0.0.2, v6: "::1", old: "::1"})"},
      {"build maps",
       "build: {context: ., args: [A=1, HOST_VAR, UNSET], labels: [l=v], extra_hosts: ['h:1.2.3.4']}",
       R"(build: {context: /proj, args: {A: "1", HOST_VAR: from-host}, labels: {l: v},
                  extra_hosts: {h: 1.2.3.4}, dockerfile: Dockerfile})"},
      {"deploy labels", "deploy: {labels: [a=b]}", "deploy: {labels: {a: b}}"},
  });
}

TEST(NormalizeService, EnvironmentKeyWithTrailingSpaceIsAnError) {
  Node service = FromYaml("environment: ['OK=1', 'KEY =value']");
  // The two spaces in the message are right: one belongs to the key "KEY " and the other to the
  // sentence.
  EXPECT_EQ(errorOf(NormalizeService(service, "services.web", testOptions())),
            "environment variable KEY  is declared with a trailing space");
}

TEST(NormalizeService, CommandsHealthchecksDurationsAndSizes) {
  // A command string is split like a shell line, so quoted words stay together and lose their
  // quotes, but a string healthcheck is kept whole behind CMD-SHELL. Durations are rewritten in a
  // fixed form, for example 90s to 1m30s and 1h to 1h0m0s. Sizes count in powers of 1024 and end
  // up as strings: 512m is 512 times 1048576, or 536870912. A limit of -1 passes through
  // unchanged, and cpus is still the string it was.
  expectServiceCases({
      {"command string", R"(command: bundle exec "rails s" -p '3000')",
       "command: [bundle, exec, rails s, -p, '3000']"},
      {"command list stays", "command: ['--config.file=/etc/prometheus/prometheus.yml']",
       "command: ['--config.file=/etc/prometheus/prometheus.yml']"},
      {"empty entrypoint", "entrypoint: ''", "entrypoint: []"},
      {"healthcheck",
       "healthcheck: {test: curl -f localhost, interval: 90s, timeout: 1h, start_period: 500ms, "
       "start_interval: 1m, retries: 3}",
       "healthcheck: {test: [CMD-SHELL, curl -f localhost], interval: 1m30s, timeout: 1h0m0s, "
       "start_period: 500ms, start_interval: 1m0s, retries: 3}"},
      {"healthcheck list stays", "healthcheck: {test: [CMD, pg_isready]}",
       "healthcheck: {test: [CMD, pg_isready]}"},
      {"stop grace", "stop_grace_period: 0s", "stop_grace_period: 0s"},
      {"deploy durations and memory",
       "deploy: {update_config: {delay: 10s, monitor: 60s}, rollback_config: {delay: 0s}, "
       "restart_policy: {delay: 5s, window: 120s}, resources: {limits: {memory: 1.5G, cpus: '0.5'}, "
       "reservations: {memory: 512m}}}",
       "deploy: {update_config: {delay: 10s, monitor: 1m0s}, rollback_config: {delay: 0s}, "
       "restart_policy: {delay: 5s, window: 2m0s}, resources: {limits: {memory: '1610612736', cpus: '0.5'}, "
       "reservations: {memory: '536870912'}}}"},
      {"service sizes", "{mem_limit: 512m, mem_reservation: 1gb, memswap_limit: -1, shm_size: 64MB}",
       "{mem_limit: '536870912', mem_reservation: '1073741824', memswap_limit: '-1', shm_size: '67108864'}"},
      {"build shm", "build: {context: /ctx, shm_size: 2g}",
       "build: {context: /ctx, shm_size: '2147483648', dockerfile: Dockerfile}"},
      {"blkio rates", "blkio_config: {device_read_bps: [{path: /dev/sda, rate: 1mb}]}",
       "blkio_config: {device_read_bps: [{path: /dev/sda, rate: '1048576'}]}"},
  });
}

TEST(NormalizeService, ReportsBadValuesWithTheirPath) {
  struct Case {
    const char* service;
    const char* want;
  };
  // Every message starts with the path passed to NormalizeService plus the attribute. For ports
  // and volumes it names the list, not the position of the bad entry. A bare 10 is refused because
  // a duration needs a unit, and d is not a known one.
  for (const Case& c : std::vector<Case>{
           {"healthcheck: {interval: 10}",
            "services.web.healthcheck.interval: time: missing unit in duration \"10\""},
           {"deploy: {restart_policy: {window: 2d}}",
            "services.web.deploy.restart_policy.window: time: unknown unit \"d\" in duration \"2d\""},
           {"mem_limit: lots", "services.web.mem_limit: invalid size: 'lots'"},
           {"command: echo 'oops", "services.web.command: invalid command line string"},
           {"ports: ['80:80/icmp']", "services.web.ports: invalid proto: icmp"},
           {"volumes: ['data:/b:ro:x']",
            "services.web.volumes: invalid spec: data:/b:ro:x: too many colons"}}) {
    SCOPED_TRACE(c.service);
    Node service = FromYaml(c.service);
    EXPECT_EQ(errorOf(NormalizeService(service, "services.web", testOptions())), c.want);
  }
}

TEST(NormalizeService, PortsAndVolumesToLongSyntax) {
  // The short port 8080 has no published side, so none is added, while a numeric published becomes
  // a string. Mode and protocol are filled in just where they are absent. For volumes, a source
  // that starts with a dot or ~ becomes an absolute bind path: './a/../b/' under /proj gives
  // /proj/b. A plain name such as data is a named volume, and a lone target has no source at all.
  // Short entries gain an empty bind or volume map, but entries already in long form do not.
  expectServiceCases({
      {"ports",
       "ports: [8080, '127.0.0.1:5000:5000/udp', {target: 80, published: 8081}, "
       "{target: 81, mode: host, protocol: udp}]",
       R"(ports:
  - {mode: ingress, target: 8080, protocol: tcp}
  - {mode: ingress, host_ip: 127.0.0.1, target: 5000, published: "5000", protocol: udp}
  - {target: 80, published: "8081", mode: ingress, protocol: tcp}
  - {target: 81, mode: host, protocol: udp})"},
      {"volumes",
       "volumes: ['.:/code', './a/../b/:/b/', 'data:/data:ro', '/anon', "
       "{type: bind, source: ./conf, target: /etc/conf}, {type: volume, source: v, target: /v}, "
       "{type: tmpfs, target: /t, tmpfs: {size: 64m}}]",
       R"(volumes:
  - {type: bind, source: /proj, target: /code, bind: {}}
  - {type: bind, source: /proj/b, target: /b, bind: {}}
  - {type: volume, source: data, target: /data, read_only: true, volume: {}}
  - {type: volume, target: /anon, volume: {}}
  - {type: bind, source: /proj/conf, target: /etc/conf}
  - {type: volume, source: v, target: /v}
  - {type: tmpfs, target: /t, tmpfs: {size: '67108864'}})"},
      {"home bind", "volumes: ['~/minecraft_data:/data']",
       "volumes: [{type: bind, source: /home/me/minecraft_data, target: /data, bind: {}}]"},
  });
}

// References between services and to files are made explicit here. Local paths become absolute,
// except for dockerfile, which stays as written.
TEST(NormalizeService, BuildReferencesAndDependencies) {
  // The implicit dependencies row gathers depends_on from other attributes. Links, network_mode
  // and ipc that point at a service add an entry with restart set, and volumes_from adds one
  // without it. db is named in three places and keeps its explicit entry with no restart.
  // 'container:raw' and pid: host name no service and add nothing. In the build rows, remote and
  // service: contexts stay as written, and an inline dockerfile means no default Dockerfile.
  // Secrets get a target under /run/secrets when they have none, but configs don't.
  expectServiceCases({
      {"build string", "build: ./web", "build: {context: /proj/web, dockerfile: Dockerfile}"},
      {"build defaults", "build: {target: dev}",
       "build: {target: dev, context: /proj, dockerfile: Dockerfile}"},
      {"inline dockerfile",
       "build: {context: 'https://example.com/repo.git#main', dockerfile_inline: FROM x}",
       "build: {context: 'https://example.com/repo.git#main', dockerfile_inline: FROM x}"},
      {"remote and service contexts",
       "build: {context: 'git@example.com:r.git', dockerfile: ../D, additional_contexts: "
       "['base=service:base', 'img=docker-image://alpine', 'src=../src', 'home=~/lib']}",
       "build: {context: 'git@example.com:r.git', dockerfile: ../D, additional_contexts: "
       "{base: 'service:base', img: 'docker-image://alpine', src: /src, home: /home/me/lib}}"},
      {"secrets and configs",
       "{secrets: [s1, {source: s2, target: /x}, {source: s3}], configs: [c1, {source: c2}]}",
       "{secrets: [{source: s1, target: /run/secrets/s1}, {source: s2, target: /x}, "
       "{source: s3, target: /run/secrets/s3}], configs: [{source: c1}, {source: c2}]}"},
      {"depends_on list", "depends_on: [db, cache]",
       "depends_on: {db: {condition: service_started, required: true}, "
       "cache: {condition: service_started, required: true}}"},
      {"depends_on defaults",
       "depends_on: {db: {condition: service_healthy}, q: {required: false, restart: true}}",
       "depends_on: {db: {condition: service_healthy, required: true}, "
       "q: {required: false, restart: true, condition: service_started}}"},
      {"implicit dependencies",
       "{depends_on: [db], links: ['db:database', 'cache'], volumes_from: ['data:ro', 'container:raw', "
       "'db'], "
       "network_mode: 'service:vpn', ipc: 'service:shm', pid: host}",
       "depends_on: {db: {condition: service_started, required: true}, "
       "cache: {condition: service_started, restart: true, required: true}, "
       "vpn: {condition: service_started, restart: true, required: true}, "
       "shm: {condition: service_started, restart: true, required: true}, "
       "data: {condition: service_started, required: true}}"},
      {"pull policy and lists",
       "{pull_policy: if_not_present, dns: ['8.8.8.8', ''], dns_search: example.com, tmpfs: /run, "
       "expose: [3306, '33060'], group_add: [1000, mail], label_file: ./labels, extends: {file: base.yml, "
       "service: b}, devices: ['/dev/ttyUSB0', '/dev/a:/dev/b', '/dev/c:/dev/d:r'], "
       "develop: {watch: [{path: ./src, action: sync, target: /app}]}}",
       "{pull_policy: missing, dns: ['8.8.8.8'], dns_search: [example.com], tmpfs: [/run], "
       "expose: ['3306', '33060'], group_add: ['1000', mail], label_file: [/proj/labels], "
       "extends: {file: /proj/base.yml, service: b}, devices: ["
       "{source: /dev/ttyUSB0, target: /dev/ttyUSB0, permissions: rwm}, "
       "{source: /dev/a, target: /dev/b, permissions: rwm}, {source: /dev/c, target: /dev/d, permissions: "
       "r}], "
       "develop: {watch: [{path: /proj/src, action: sync, target: /app}]}}"},
  });
}

TEST(NormalizeService, NetworksDefaultUnlessAModeIsSet) {
  // An empty networks map counts the same as none at all: both give default. Names in a list
  // become keys with a null value, and existing settings in a map are kept.
  expectServiceCases({
      {"no networks", "image: x", "networks: {default: null}"},
      {"empty networks", "networks: {}", "networks: {default: null}"},
      {"list", "networks: [front, back]", "networks: {front: null, back: null}"},
      {"map stays", "networks: {front: {ipv4_address: 172.20.0.2}}",
       "networks: {front: {ipv4_address: 172.20.0.2}}"},
  });
  // A service with a network mode or a provider must not gain a networks entry, so the absence is
  // checked directly. expectServiceCases can't express that, since it looks only at attributes
  // that are wanted.
  for (const char* yaml : {"network_mode: host", "provider: {type: model}"}) {
    SCOPED_TRACE(yaml);
    Node service = FromYaml(yaml);
    ASSERT_TRUE(NormalizeService(service, "services.web", testOptions()).Ok());
    EXPECT_EQ(service.Find("networks"), nullptr);
  }
}

class NormalizeEnvFile : public ::testing::Test {
protected:
  void SetUp() override {
    // The random seed and the test name in the folder name keep tests from sharing files.
    dir_ = std::filesystem::temp_directory_path() /
           ("normalize_env_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the file is complete before run
  // reads it.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Points the working directory at the temporary folder, so the relative env_file names in the
  // snippets resolve there.
  util::Status run(Node& service) {
    NormalizeOptions options = testOptions();
    options.workingDir = dir_.string();
    return NormalizeService(service, "services.web", options);
  }

  std::filesystem::path dir_;
};

TEST_F(NormalizeEnvFile, FoldsFilesIntoEnvironmentAndDropsThem) {
  // EXPLICIT is set both here and in the service's own environment, and SHARED is set in both
  // files, so every level of precedence is exercised.
  write("a.env", "A=from-a\nSHARED=a\nEXPLICIT=file\n");
  write("b.env", "SHARED=b\nREF=${HOST_VAR}-${EXPLICIT}\n");
  // missing.env does not exist, and required: false makes that acceptable.
  Node service = FromYaml("{environment: {EXPLICIT: mine}, env_file: [a.env, {path: ./b.env}, "
                          "{path: missing.env, required: false}]}");
  auto status = run(service);
  ASSERT_TRUE(status.Ok()) << status.Err().Message();
  EXPECT_EQ(service.Find("env_file"), nullptr);
  // The service's own value mine beats the file's, and for SHARED the later file wins. REF
  // combines both sources: HOST_VAR comes from the lookup, and EXPLICIT resolves to mine rather
  // than to the value in a.env.
  EXPECT_EQ(*service.Find("environment"),
            FromYaml("{EXPLICIT: mine, A: from-a, SHARED: b, REF: from-host-mine}"));
}

TEST_F(NormalizeEnvFile, StringFormAddsEnvironment) {
  write(".env.web", "PORT=8000\n");
  // Here env_file is a single string and the service has no environment, so the map has to be
  // created. The port value stays text.
  Node service = FromYaml("{image: x, env_file: .env.web}");
  ASSERT_TRUE(run(service).Ok());
  // Compares the whole service, which is why the default network added by normalising appears here
  // as well.
  EXPECT_EQ(service, FromYaml("{image: x, environment: {PORT: '8000'}, networks: {default: null}}"));
}

TEST_F(NormalizeEnvFile, RequiredMissingFileFails) {
  Node service = FromYaml("env_file: [nothere.env]");
  // The message contains the resolved absolute path, not the relative name from the snippet.
  const std::string path = (dir_ / "nothere.env").string();
  EXPECT_EQ(errorOf(run(service)),
            "env file " + path + " not found: stat " + path + ": no such file or directory");
}

TEST(Normalize, ProjectResourcesGetNamesAndDefaults) {
  std::vector<std::string> warnings;
  // Each entry stands for one naming rule: back has no settings, ext is external, old uses the
  // nested external name, and own brings its own name. bound and other differ in whether
  // driver_opts has type: none.
  Node document = FromYaml(R"(
version: '3.7'
name: ignored
services:
  web: {image: nginx}
  db: {image: db, networks: [back]}
  host: {image: h, network_mode: host}
networks:
  back:
  ext: {external: true}
  old: {external: {name: legacy-net}}
  own: {name: custom, labels: [tier=1]}
volumes:
  data: {}
  bound: {driver: local, driver_opts: {o: bind, type: none, device: ./srv}}
  other: {driver_opts: {o: bind, device: ./kept}}
secrets:
  pw: {file: db/password.txt}
configs:
  conf: {file: ~/app.conf}
x-extra: {a: 1}
)");
  ASSERT_TRUE(Normalize(document, testOptions(&warnings)).Ok());
  // The version key is gone and the name in the document gives way to the one from the options.
  // Unnamed resources get the project prefix, so back becomes demo_back, but external ones keep
  // their bare name. default is added because web lists no networks. The device path is made
  // absolute for bound and left alone for other, which has no type. Extension keys such as x-extra
  // pass through.
  EXPECT_EQ(document, FromYaml(R"(
name: demo
services:
  web: {image: nginx, networks: {default: null}}
  db: {image: db, networks: {back: null}}
  host: {image: h, network_mode: host}
networks:
  back: {name: demo_back}
  ext: {external: true, name: ext}
  old: {external: true, name: legacy-net}
  own: {name: custom, labels: {tier: '1'}}
  default: {name: demo_default}
volumes:
  data: {name: demo_data}
  bound: {driver: local, driver_opts: {o: bind, type: none, device: /proj/srv}, name: demo_bound}
  other: {driver_opts: {o: bind, device: ./kept}, name: demo_other}
secrets:
  pw: {file: /proj/db/password.txt, name: demo_pw}
configs:
  conf: {file: /home/me/app.conf, name: demo_conf}
x-extra: {a: 1}
)"));
  // Matching the full list also shows that ext, written with a plain external: true, causes no
  // warning.
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "networks.old: external.name is deprecated. Please set name and external: true"});
}

TEST(Normalize, NoDefaultNetworkWhenNoServiceUsesIt) {
  // The service lists its own network, so adding default to the project would create a network
  // that nothing uses.
  Node document = FromYaml("services: {a: {image: x, networks: [n]}}\nnetworks: {n: {}}");
  ASSERT_TRUE(Normalize(document, testOptions()).Ok());
  EXPECT_EQ(*document.Find("networks"), FromYaml("n: {name: demo_n}"));
}

TEST(Normalize, ExternalNameConflictIsAnError) {
  // Both spellings are given with different values, a and b, so there is no single name to choose
  // and the call fails instead of picking one.
  Node document = FromYaml("services: {}\nvolumes: {v: {name: a, external: {name: b}}}");
  EXPECT_EQ(errorOf(Normalize(document, testOptions())),
            "volumes.v: name and external.name conflict; only use name");
}

// An error inside one service comes back from Normalize with the path of that service and
// attribute in front, so the caller can find it in the document.
TEST(Normalize, ServiceErrorStopsTheProject) {
  Node document = FromYaml("services: {web: {image: x, stop_grace_period: soon}}");
  EXPECT_EQ(errorOf(Normalize(document, testOptions())),
            "services.web.stop_grace_period: time: invalid duration \"soon\"");
}

} // namespace
} // namespace nubo::compose
