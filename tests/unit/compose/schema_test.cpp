/*
 * Runs ValidateSchema on small YAML documents and checks either that it accepts them or that it
 * returns one exact message. runCases drives the tables: accepted forms, shape failures and
 * conflicting attributes. Together they also fix which failure is reported when a document has
 * several, since only one message comes back. A last test feeds in a folder of whole Compose files
 * when that folder exists.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/compose/schema.h"
#include "yaml_fixture.h"

namespace nubo::compose {
namespace {

using testing::FromYaml;

// Give all three strings in every case: a missing wantError would be a null pointer, and building
// a std::string from it is undefined.
struct Case {
  const char* name;
  const char* yaml;
  const char* wantError; // empty: valid
};

// The full message is compared, so both the path and the wording are part of what these tests hold
// fixed.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Status status = ValidateSchema(FromYaml(c.yaml));
    if (std::string(c.wantError).empty()) {
      EXPECT_TRUE(status.Ok()) << status.Err().Message();
    } else {
      // A failure here returns from runCases, so later cases in the same list do not run. A valid
      // document that is wrongly refused only records a failure and the loop goes on.
      ASSERT_FALSE(status.Ok());
      EXPECT_EQ(status.Err().Message(), c.wantError);
    }
  }
}

// Covers the spread of spellings: scalars given bare or quoted, lists in place of mappings, null
// bodies for networks and volumes, and x- keys inside objects. The empty document is valid too, so
// no section is required.
TEST(ValidateSchema, AcceptsTheFormsRealFilesUse) {
  // Some cases are the accepted side of a limit tested further down. A driver is fine with
  // external: false but conflicts with external: true, and the older external form may repeat the
  // name as long as both are equal.
  runCases({
      {"ports as numbers, strings and mappings",
       "services:\n  web:\n    ports: [80, \"8080:80\", {target: 80, published: \"8081\", protocol: tcp}]\n",
       ""},
      {"environment values of every scalar kind",
       "services:\n  web:\n    environment: {A: x, B: 1, C: 1.5, D: true, E: null}\n", ""},
      {"environment and labels as lists", "services:\n  web:\n    environment: [A=1, B]\n    labels: [a=b]\n",
       ""},
      {"quoted flags and counts",
       "services:\n  web:\n    init: \"true\"\n    scale: \"2\"\n    cpus: \"0.5\"\n", ""},
      {"build as text and as mapping",
       "services:\n  a:\n    build: .\n  b:\n    build: {context: ., args: [A=1], x-note: 1, ulimits: "
       "{nofile: 1}}\n",
       ""},
      {"depends_on as list and as mapping",
       "services:\n  a:\n    depends_on: [b]\n  b:\n    depends_on: {c: {condition: service_healthy, "
       "required: false}}\n",
       ""},
      {"networks of a service as list and mapping with null",
       "services:\n  a:\n    networks: [front]\n  b:\n    networks: {front: null, back: {aliases: [db]}}\n",
       ""},
      {"volumes short and long",
       "services:\n  web:\n    volumes: [\"./a:/a:ro\", {type: bind, source: ., target: /b, bind: {selinux: "
       "z}}, "
       "{type: tmpfs, target: /t, tmpfs: {size: 1024}}]\n",
       ""},
      {"resources with null bodies and both external forms",
       "networks:\n  front:\n  back: {external: true}\nvolumes:\n  data:\n  old: {external: {name: old}}\n",
       ""},
      {"x- keys at top level and in objects",
       "x-common: &c {a: 1}\nservices:\n  web:\n    x-extra: 1\n    deploy: {x-a: 1, resources: {x-b: 1}}\n",
       ""},
      {"ulimits as number and as soft/hard",
       "services:\n  web:\n    ulimits: {nproc: 65535, nofile: {soft: 1, hard: 2}}\n", ""},
      {"gpus all and devices",
       "services:\n  a:\n    gpus: all\n  b:\n    deploy: {resources: {reservations: {devices: "
       "[{capabilities: [gpu], count: all}]}}}\n",
       ""},
      {"include as text and as mapping", "include:\n  - a.yaml\n  - {path: [b.yaml], env_file: .env}\n", ""},
      {"secrets, configs and models",
       "secrets:\n  s: {file: ./s}\nconfigs:\n  c: {content: hi}\nmodels:\n  m: {model: ai/x}\n"
       "services:\n  web:\n    secrets: [s, {source: s, target: /s, mode: 0440}]\n    models: [m]\n",
       ""},
      {"external false allows a driver", "volumes:\n  data: {external: false, driver: local}\n", ""},
      {"older external form with the same name", "networks:\n  n: {name: a, external: {name: a}}\n", ""},
      {"storage_opt takes any mapping", "services:\n  web:\n    storage_opt: {size: 1G, other: {a: 1}}\n",
       ""},
      {"names with dots, dashes and underscores",
       "services:\n  my.web-1_a: {image: x}\nvolumes:\n  Data.2:\n", ""},
      {"empty document", "", ""},
      {"less common attributes",
       "services:\n  web:\n    annotations: {a: b}\n    attach: false\n    blkio_config: {weight: 10, "
       "device_read_bps: [{path: /dev/sda, rate: 12mb}]}\n    cgroup: host\n    cgroup_parent: p\n"
       "    cpu_rt_runtime: 400ms\n    credential_spec: {file: f}\n    device_cgroup_rules: [\"c 1:3 mr\"]\n"
       "    devices: [\"/dev/a:/dev/a\", {source: /dev/b}]\n    dns_opt: [a]\n    domainname: d\n"
       "    env_file: [a.env, {path: b.env, required: false}]\n    label_file: l\n    extends: {service: s}\n"
       "    extra_hosts: {h: [\"1.2.3.4\"]}\n    group_add: [mail, 42]\n    isolation: default\n"
       "    logging: {driver: json, options: {max-size: 1m}}\n    mac_address: m\n    mem_swappiness: 0\n"
       "    memswap_limit: -1\n    oom_kill_disable: true\n    pid: null\n    post_start: [{command: [a]}]\n"
       "    pre_stop: [{command: b, user: root}]\n    provider: {type: t, options: {a: [1, b]}}\n"
       "    pull_policy: missing\n    runtime: r\n    stop_grace_period: 1m\n    tmpfs: /t\n"
       "    use_api_socket: true\n    userns_mode: host\n    uts: host\n    volumes_from: [a]\n",
       ""},
  });
}

TEST(ValidateSchema, ReportsTheMostSpecificShapeFailure) {
  // Where several types are allowed, their names are merged and sorted into one list. If the value
  // fits one alternative in type but fails inside it, the inner failure is reported: depends_on
  // given as a mapping yields the condition message, not the one about its type. List items appear
  // in the path by index from zero, so the second command word is command.1. Unknown keys are
  // named in written order, missing ones in the order the schema requires them.
  runCases({
      {"unknown top-level key has no path", "foo: 1\nservices: {}\n",
       "additional properties 'foo' not allowed"},
      {"unknown keys in written order", "services:\n  web:\n    zeta: 1\n    image: x\n    alpha: 2\n",
       "services.web additional properties 'zeta', 'alpha' not allowed"},
      {"service name outside the allowed characters", "services:\n  \"bad name\": {image: x}\n",
       "services additional properties 'bad name' not allowed"},
      {"single type", "services:\n  web:\n    ports: 80\n", "services.web.ports must be a list"},
      {"integer and number named", "services:\n  web:\n    scale: 1.5\n",
       "services.web.scale must be a integer or string"},
      {"types of a mapping value, sorted", "services:\n  foo:\n    environment:\n      FOO: [1]\n",
       "services.foo.environment.FOO must be a boolean, null, number or string"},
      {"types of alternatives merged", "services:\n  web:\n    build: 1\n",
       "services.web.build must be a mapping or string"},
      {"list or mapping", "services:\n  web:\n    environment: A=1\n",
       "services.web.environment must be a list or mapping"},
      {"list items by index", "services:\n  web:\n    command: [ls, [a]]\n",
       "services.web.command.1 must be a string"},
      {"enum inside a list item", "services:\n  web:\n    volumes: [{type: disk, target: /a}]\n",
       "services.web.volumes.0.type must be one of 'bind', 'volume', 'tmpfs', 'cluster', 'npipe', 'image'"},
      {"missing property", "services:\n  web:\n    develop:\n      watch: [{path: ./src}]\n",
       "services.web.develop.watch.0 missing property 'action'"},
      {"missing properties in required order", "services:\n  web:\n    ulimits: {nofile: {}}\n",
       "services.web.ulimits.nofile missing properties 'soft', 'hard'"},
      {"minimum", "services:\n  web:\n    cpu_count: -1\n",
       "services.web.cpu_count must be greater than or equal to 0"},
      {"maximum", "services:\n  web:\n    oom_score_adj: 1001\n",
       "services.web.oom_score_adj must be less than or equal to 1000"},
      {"failure inside the chosen alternative",
       "services:\n  web:\n    depends_on: {db: {condition: started}}\n",
       "services.web.depends_on.db.condition must be one of 'service_started', 'service_healthy', "
       "'service_completed_successfully'"},
      {"deepest failure wins over an earlier shallow one",
       "services:\n  web:\n    ports: 80\n    build: {args: {A: [1]}}\n",
       "services.web.build.args.A must be a boolean, null, number or string"},
      {"unknown key wins a tie with a failure below it", "services:\n  web:\n    ports: 80\n    bogus: 1\n",
       "services.web additional properties 'bogus' not allowed"},
      {"x- keys not accepted where names are", "volumes:\n  data: {driver: local, labels: {a: b}, foo: 1}\n",
       "volumes.data additional properties 'foo' not allowed"},
      {"secret must be a mapping", "secrets:\n  s:\n", "secrets.s must be a mapping"},
      {"deprecated external form takes only name", "networks:\n  n: {external: {name: a, driver: x}}\n",
       "networks.n.external additional properties 'driver' not allowed"},
      {"ulimit names are lower case", "services:\n  web:\n    ulimits: {NOFILE: 1}\n",
       "services.web.ulimits additional properties 'NOFILE' not allowed"},
      {"include entry", "include:\n  - {path: a.yaml, file: b}\n",
       "include.0 additional properties 'file' not allowed"},
  });
}

// Conflicts are looked for only once the shape is right: with external: true and driver: 1, the
// type of driver is reported. Among conflicts, a clash of names comes first, so configs.c is
// reported even though volumes.a stands earlier in the document.
TEST(ValidateSchema, ReportsConflictingAttributes) {
  // A quoted "true" and the older mapping form both count as external. Extension keys do not
  // conflict, so the network case skips x-a and names ipam. The count and device_ids message
  // carries no path, so it reads the same for deploy and for gpus.
  runCases({
      {"external volume with a driver", "volumes:\n  data: {external: true, driver: local}\n",
       "volumes.data: conflicting parameters \"external\" and \"driver\" specified"},
      {"external network with ipam", "networks:\n  front: {external: \"true\", x-a: 1, ipam: {driver: d}}\n",
       "networks.front: conflicting parameters \"external\" and \"ipam\" specified"},
      {"older external form with driver_opts", "secrets:\n  s: {external: {name: s}, driver_opts: {a: b}}\n",
       "secrets.s: conflicting parameters \"external\" and \"driver_opts\" specified"},
      {"name and older external name differ", "networks:\n  front: {name: a, external: {name: b}}\n",
       "networks.front: name and external.name conflict; only use name"},
      {"name conflicts are found before other conflicts",
       "volumes:\n  a: {external: true, driver: x}\nconfigs:\n  c: {name: a, external: {name: b}}\n",
       "configs.c: name and external.name conflict; only use name"},
      {"count with device_ids",
       "services:\n  web:\n    deploy: {resources: {reservations: {devices: "
       "[{capabilities: [gpu], count: 1, device_ids: [\"0\"]}]}}}\n",
       "\"count\" and \"device_ids\" attributes are exclusive"},
      {"gpus count with device_ids", "services:\n  web:\n    gpus: [{count: 1, device_ids: [\"0\"]}]\n",
       "\"count\" and \"device_ids\" attributes are exclusive"},
      {"shape failures come first", "volumes:\n  data: {external: true, driver: 1}\n",
       "volumes.data.driver must be a string"},
  });
}

// Checks only acceptance, so each file found has to be a valid Compose document.
TEST(ValidateSchema, AcceptsEveryRealWorldFile) {
  const std::filesystem::path corpus = "/work/shared/compose-corpus";
  // Without the folder the test is reported as skipped, not failed, and GTEST_SKIP returns before
  // the iterator below could throw on a missing directory.
  if (!std::filesystem::is_directory(corpus)) {
    GTEST_SKIP() << "no compose corpus at " << corpus;
  }
  int files = 0;
  for (const auto& folder : std::filesystem::directory_iterator(corpus)) {
    // Looks one level down only. A folder holding several of these names has each of them checked.
    for (const char* name : {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"}) {
      std::filesystem::path file = folder.path() / name;
      // Most folders will lack some of the names, so a missing file is passed over and not
      // counted.
      if (!std::filesystem::is_regular_file(file)) {
        continue;
      }
      SCOPED_TRACE(file.string());
      std::ifstream in(file);
      std::stringstream text;
      // Copies the whole file at once. An empty file leaves the text empty, which the schema
      // accepts.
      text << in.rdbuf();
      util::Status status = ValidateSchema(FromYaml(text.str()));
      // Does not stop the loop, so one run lists all the files that are refused, each with its
      // path from the trace.
      EXPECT_TRUE(status.Ok()) << status.Err().Message();
      ++files;
    }
  }
  // Without this, a folder that exists but holds no matching file would pass without anything
  // having been validated.
  EXPECT_GT(files, 0);
}

} // namespace
} // namespace nubo::compose
