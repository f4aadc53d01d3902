/*
 * Feeds small compose projects to CheckConsistency and compares the outcome with the exact error
 * text, or with success. Most projects are YAML text that FromYaml turns into a node tree, and the
 * long dependency chain is built from nodes directly. The cases cover references to undefined
 * names, attributes that contradict each other, dependency cycles and the order in which services
 * are checked. That order matters because one error is returned even when several services are
 * faulty.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "config/compose/normalize.h"
#include "yaml_fixture.h"

namespace nubo::compose {
namespace {

using testing::FromYaml;

// The name appears in the trace of a failing case, which is how a failure inside the shared loop
// is matched to its row.
struct Case {
  std::string name;
  std::string yaml;
  std::string wantError; // empty: the project is consistent
};

// The whole message is compared, so wording, quotes and the ending ": invalid compose project",
// which some errors do not have, are all fixed. If a faulty project is accepted, ASSERT leaves
// this function and the remaining rows of that call are not run.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Status status = CheckConsistency(FromYaml(c.yaml));
    if (c.wantError.empty()) {
      EXPECT_TRUE(status.Ok()) << status.Err().Message();
    } else {
      ASSERT_FALSE(status.Ok());
      EXPECT_EQ(status.Err().Message(), c.wantError);
    }
  }
}

// The large project puts the permitted exceptions next to ordinary references. The network
// `default` needs no definition, `cache` is missing but not required, a volume without a source is
// anonymous, and a bind source is a host path and not a volume name. The service with a provider
// needs neither image nor build. Doubled settings are fine while they agree: scale 2 with replicas
// 2, and the number 0.5 with the text "0.5". A cpus value of 0 counts as unset, so it does not
// clash with a limit of 1.
TEST(CheckConsistency, AcceptsEveryKindOfValidReference) {
  expectCases({{"full project", R"(
services:
  web:
    build: {context: .}
    depends_on:
      db: {condition: service_healthy, required: true}
      cache: {condition: service_started, required: false}
    networks: {default: null, front: {aliases: [w]}}
    volumes:
      - {type: volume, source: data, target: /data}
      - {type: volume, target: /anonymous}
      - {type: bind, source: /host, target: /host}
      - {type: tmpfs, target: /scratch}
    secrets: [{source: token, target: /run/secrets/token}]
    configs: [{source: settings}]
    healthcheck: {test: [CMD-SHELL, "curl -f localhost"]}
    tmpfs: ["/run:size=64k"]
    scale: 2
    deploy: {replicas: 2, resources: {limits: {cpus: "0.5", memory: "536870912"}}}
    cpus: 0.5
    mem_limit: 536870912
  db:
    image: postgres
    networks: [front]
  model-runner:
    provider: {type: model}
networks:
  front: {}
volumes:
  data: {}
secrets:
  token: {external: true}
configs:
  settings: {content: "x=1"}
)",
                ""},
               {"no services", "name: empty\n", ""},
               {"network_mode without networks", "services: {a: {image: x, network_mode: host}}", ""},
               {"zero cpus means unset",
                "services: {a: {image: x, cpus: 0, deploy: {resources: {limits: {cpus: 1}}}}}", ""}});
}

// Each row breaks one reference. Networks are checked in both the map and the list form. Names are
// looked up by kind, so the config `c` stays undefined although a secret `c` exists. An additional
// context refers to a service when its value starts with "service:", as in 'service:base'.
TEST(CheckConsistency, ReportsUndefinedReferences) {
  expectCases({
      {"no image nor build", "services: {web: {command: [true]}}",
       R"(service "web" has neither an image nor a build context specified: invalid compose project)"},
      {"empty image", "services: {web: {image: ''}}",
       R"(service "web" has neither an image nor a build context specified: invalid compose project)"},
      {"undefined dependency",
       "services: {web: {image: x, depends_on: {db: {condition: service_started, required: true}}}}",
       R"(service "web" depends on undefined service "db": invalid compose project)"},
      {"undefined network", "services: {web: {image: x, networks: {back: null}}}",
       R"(service "web" refers to undefined network back: invalid compose project)"},
      {"undefined network in a list", "services: {web: {image: x, networks: [default, back]}}",
       R"(service "web" refers to undefined network back: invalid compose project)"},
      {"undefined volume", "services: {web: {image: x, volumes: [{type: volume, source: data, target: /d}]}}",
       R"(service "web" refers to undefined volume data: invalid compose project)"},
      {"undefined secret", "services: {web: {image: x, secrets: [{source: s}]}}",
       R"(service "web" refers to undefined secret s: invalid compose project)"},
      {"undefined config", "services: {web: {image: x, configs: [{source: c}]}}\nsecrets: {c: {file: /c}}",
       R"(service "web" refers to undefined config c: invalid compose project)"},
      {"undefined build secret", "services: {web: {build: {context: ., secrets: [{source: npm}]}}}",
       R"(service "web" refers to undefined build secret npm: invalid compose project)"},
      {"additional context of an unknown service",
       "services: {web: {build: {context: ., additional_contexts: {base: 'service:base'}}}}",
       R"(service "web" declares unknown service "base" as additional context base)"},
  });
}

// Each setting here is valid alone and fails through its combination with another, apart from the
// healthcheck and watch rows, which break a rule of their own. A network entry of null still
// counts as an entry, so `default: null` conflicts with network_mode.
TEST(CheckConsistency, ReportsConflictingAttributes) {
  // Mount targets are compared across lists. The tmpfs entry '/p:size=1k' is cut at the colon, so
  // its target /p collides with the second bind mount, and the error names the later mount first:
  // volumes[1], then tmpfs[0]. Volumes of different types collide too, as /d shows. For cpus the
  // number 1.5 and the text '0.5' are compared as amounts.
  expectCases({
      {"network_mode and networks",
       "services: {web: {image: x, network_mode: host, networks: {default: null}}}",
       "service web declares mutually exclusive `network_mode` and `networks`: invalid compose project"},
      {"healthcheck test", "services: {web: {image: x, healthcheck: {test: [curl, localhost]}}}",
       R"(healthcheck.test must start either by "CMD", "CMD-SHELL" or "NONE")"},
      {"scale and replicas", "services: {web: {image: x, scale: 2, deploy: {replicas: 3}}}",
       "services.web: can't set distinct values on 'scale' and 'deploy.replicas': invalid compose project"},
      {"cpus", "services: {web: {image: x, cpus: 1.5, deploy: {resources: {limits: {cpus: '0.5'}}}}}",
       "services.web: can't set distinct values on 'cpus' and 'deploy.resources.limits.cpus': invalid "
       "compose project"},
      {"mem_reservation",
       "services: {web: {image: x, mem_reservation: '1024', deploy: {resources: {reservations: {memory: "
       "'2048'}}}}}",
       "services.web: can't set distinct values on 'mem_reservation' and "
       "'deploy.resources.reservations.memory': "
       "invalid compose project"},
      {"container_name with replicas",
       "services: {web: {image: x, container_name: w, deploy: {replicas: 2}}}",
       "services.web: can't set container_name and deploy.replicas as container name must be unique: invalid "
       "compose "
       "project"},
      {"dockerfile and dockerfile_inline",
       "services: {web: {build: {context: ., dockerfile: Dockerfile, dockerfile_inline: 'FROM x'}}}",
       "service \"web\" declares mutually exclusive `dockerfile` and `dockerfile_inline`: invalid compose "
       "project"},
      {"volume on a tmpfs target",
       "services: {web: {image: x, tmpfs: ['/p:size=1k'], volumes: [{type: bind, source: /a, target: /a}, "
       "{type: bind, source: /b, target: /p}]}}",
       "services.web.volumes[1]: target /p already mounted as services.web.tmpfs[0]"},
      {"two volumes on one target",
       "services: {web: {image: x, volumes: [{type: volume, target: /d}, {type: tmpfs, target: /d}]}}",
       "services.web.volumes[1]: target /d already mounted as services.web.volumes[0]"},
      {"watch without target", "services: {web: {image: x, develop: {watch: [{path: ., action: sync}]}}}",
       "services.web.develop.watch: target is required for non-rebuild actions: invalid compose project"},
  });
}

// The counterpart of the undefined dependency above: the same kind of missing service is accepted
// once `required` is false.
TEST(CheckConsistency, SkipsOptionalDependencyOnMissingService) {
  expectCases(
      {{"required false",
        "services: {web: {image: x, depends_on: {gone: {condition: service_started, required: false}}}}",
        ""}});
}

// The walk starts from the first service by name and not by position, so the project listed as c,
// b, a reports a -> b -> c -> a. The report holds the loop alone: in the second case the walk
// enters from a, but a is not part of the cycle and is left out. A service reached twice is no
// cycle unless it is still on the current path, as with d, which both b and c depend on.
TEST(CheckConsistency, ReportsTheFirstDependencyCycleInSortedOrder) {
  // Builds one indented line of the services map. Empty `targets` give an empty depends_on, which
  // ends a path.
  auto dependsOn = [](const std::string& name, const std::string& targets) {
    return "  " + name + ": {image: x, depends_on: {" + targets + "}}\n";
  };
  expectCases({
      {"three services",
       "services:\n" + dependsOn("c", "a: {}") + dependsOn("b", "c: {}") + dependsOn("a", "b: {}"),
       "dependency cycle detected: a -> b -> c -> a"},
      {"cycle further down the walk",
       "services:\n" + dependsOn("a", "b: {}") + dependsOn("b", "d: {}, c: {}") + dependsOn("c", "b: {}") +
           dependsOn("d", ""),
       "dependency cycle detected: b -> c -> b"},
      {"self dependency", "services:\n" + dependsOn("solo", "solo: {}"),
       "dependency cycle detected: solo -> solo"},
      {"shared dependency is no cycle",
       "services:\n" + dependsOn("a", "b: {}, c: {}") + dependsOn("b", "d: {}") + dependsOn("c", "d: {}") +
           dependsOn("d", ""),
       ""},
  });
}

// A chain far deeper than one call per service could walk on a thread's stack.
TEST(CheckConsistency, LongDependencyChain) {
  constexpr int kChain = 50'000;
  auto name = [](int i) { return "s" + std::to_string(i); };
  // Service i depends on service i + 1. With `closed` set, the last one also gets a link, and
  // (49999 + 1) % 50000 leads back to s0; otherwise its depends_on stays empty and the chain is
  // valid.
  auto chain = [&](bool closed) {
    Node services = Node::Map();
    for (int i = 0; i < kChain; ++i) {
      // Created anew in each round, because the map is moved into its service below and must not
      // be used after that.
      Node dependsOn = Node::Map();
      if (i + 1 < kChain || closed) {
        dependsOn.Set(name((i + 1) % kChain), Node::Map());
      }
      Node service = Node::Map();
      service.Set("image", Node::String("x"));
      service.Set("depends_on", std::move(dependsOn));
      services.Set(name(i), std::move(service));
    }
    Node document = Node::Map();
    document.Set("services", std::move(services));
    return document;
  };
  EXPECT_TRUE(CheckConsistency(chain(false)).Ok());
  util::Status cycle = CheckConsistency(chain(true));
  ASSERT_FALSE(cycle.Ok());
  const std::string& message = cycle.Err().Message();
  // The expected text is exactly 42 characters long, including the space at its end. Only the two
  // ends of the message are compared, since it lists all 50,000 services.
  EXPECT_EQ(message.substr(0, 42), "dependency cycle detected: s0 -> s1 -> s2 ");
  // On failure just the last 60 characters are printed, to keep the output readable.
  EXPECT_TRUE(message.ends_with(" -> s49998 -> s49999 -> s0")) << message.substr(message.size() - 60);
}

// Both services in each project lack an image, so the one named in the error shows which was
// checked first. In the first row that is a, although b is listed before it.
TEST(CheckConsistency, ChecksServicesInSortedOrder) {
  expectCases(
      {{"first by name", "services: {b: {}, a: {}}",
        R"(service "a" has neither an image nor a build context specified: invalid compose project)"},
       // Digit runs compare as numbers, so web9 comes before web10.
       {"natural order", "services: {web10: {}, web9: {}}",
        R"(service "web9" has neither an image nor a build context specified: invalid compose project)"}});
}

} // namespace
} // namespace nubo::compose
