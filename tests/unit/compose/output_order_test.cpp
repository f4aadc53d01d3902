/*
 * Checks that OrderForOutput puts a Compose tree into its fixed output order, working on the tree
 * in place. Each case holds a scrambled document and the expected one, and expectOrdered compares
 * them twice: first as text listing the keys of each mapping, then as whole trees. The expected
 * document is not passed through OrderForOutput, so it has to be written exactly as the result
 * should be.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/compose/normalize.h"
#include "yaml_fixture.h"

namespace nubo::compose {
namespace {

using testing::FromYaml;

// One line per mapping, "path: key key ...", so a failure shows which mapping is out of order.
void keyOrder(const Node& node, const std::string& path, std::string& out) {
  if (node.IsMap()) {
    // A mapping writes its own line before its children, so parents come first: {a: {b: 1}} gives
    // ": a" and then ".a: b". Scalars write nothing, so value changes do not show here.
    out += path + ":";
    for (const MapEntry& entry : node.Entries()) {
      out += " " + entry.key;
    }
    out += "\n";
    for (const MapEntry& entry : node.Entries()) {
      keyOrder(entry.value, path + "." + entry.key, out);
    }
  } else if (node.IsSeq()) {
    // Sequences get no line of their own; the index only extends the path, as in
    // .services.web.ports[0].
    for (std::size_t i = 0; i < node.Items().size(); ++i) {
      keyOrder(node.Items()[i], path + "[" + std::to_string(i) + "]", out);
    }
  }
}

// Starts with an empty path, so the line of the root mapping begins with its colon.
std::string keyOrder(const Node& node) {
  std::string out;
  keyOrder(node, "", out);
  return out;
}

// The two documents may differ in more than order, because OrderForOutput also drops empty
// top-level sections and adds some defaults.
struct Case {
  std::string name;
  std::string scrambled;
  std::string ordered;
};

// Relies on FromYaml keeping keys in written order; otherwise both sides would lose the order
// under test.
void expectOrdered(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node got = FromYaml(c.scrambled);
    OrderForOutput(got);
    Node want = FromYaml(c.ordered);
    EXPECT_EQ(keyOrder(got), keyOrder(want));
    // Catches what the key listing leaves out: scalar values and the order of scalar list items.
    EXPECT_TRUE(got == want) << "same order, different values";
  }
}

// Services is inserted when missing, but name is not. Other top-level sections that are empty or
// null disappear, while an empty services section stays. Extension keys go last, sorted among
// themselves.
TEST(OrderForOutput, TopLevel) {
  expectOrdered({
      {"known keys then x- keys sorted",
       "x-b: 1\nconfigs: {c: {file: /c}}\nx-a: 2\nservices: {}\nname: p\nnetworks: {n: {}}\nsecrets: {s: "
       "{file: /s}}\n"
       "volumes: {v: {}}",
       "name: p\nservices: {}\nnetworks: {n: {}}\nvolumes: {v: {}}\nsecrets: {s: {file: /s}}\n"
       "configs: {c: {file: /c}}\nx-a: 2\nx-b: 1"},
      {"services inserted, empty sections dropped",
       "volumes: {}\nname: p\nnetworks: null\nsecrets: {}\nconfigs: {}\nmodels: {}", "name: p\nservices: {}"},
      {"resource names sorted", "networks: {b: {}, a: {}, default: {}}",
       "services: {}\nnetworks: {a: {}, b: {}, default: {}}"},
  });
}

// Runs of digits compare by value. Plain text order would compare 1 with 9 and put web10 first.
TEST(OrderForOutput, ServiceNamesInNaturalOrder) {
  // Needs NaturalLess: web10 after web9.
  expectOrdered(
      {{"digit runs", "services: {web10: {image: x}, web9: {image: x}, api: {image: x}, _w: {image: x}}",
        "services: {_w: {image: x}, api: {image: x}, web9: {image: x}, web10: {image: x}}"}});
}

// Unknown attributes are kept, after the known ones and before the x- keys, and mappings inside
// them are sorted as well. Lists keep their order, since [c, b, a] is a command line. Unlike
// top-level sections, empty ports and volumes stay. Environment names sort with capitals first and
// digit runs by value: A, B, a9, a10. In depends_on, restart: false is dropped and a missing
// required becomes true.
TEST(OrderForOutput, ServiceAttributes) {
  expectOrdered({
      {"attribute order, unknown then x- keys last", R"(
services:
  web:
    x-z: 1
    volumes: []
    zzz: {b: 1, a: 2}
    image: nginx
    x-a: {y: 1, x: 2}
    build: {context: .}
    environment: {B: "1", A: "2", a10: "3", a9: "4"}
    command: [c, b, a]
    ports: []
)",
       R"(
services:
  web:
    build: {context: .}
    command: [c, b, a]
    environment: {A: "2", B: "1", a9: "4", a10: "3"}
    image: nginx
    ports: []
    volumes: []
    zzz: {a: 2, b: 1}
    x-a: {x: 2, y: 1}
    x-z: 1
)"},
      {"depends_on: restart only when true, required always", R"(
services:
  web:
    depends_on:
      db: {required: false, restart: false, condition: service_healthy}
      cache: {restart: true, required: true, condition: service_started}
      auth: {condition: service_started}
)",
       R"(
services:
  web:
    depends_on:
      auth: {condition: service_started, required: true}
      cache: {condition: service_started, restart: true, required: true}
      db: {condition: service_healthy, required: false}
)"},
  });
}

// Records with known fields follow a fixed order rather than the alphabet: context comes before
// args in build, and soft before hard in a ulimit. Mappings keyed by user-chosen names, such as
// args, labels and options, are sorted by name.
TEST(OrderForOutput, NestedRecords) {
  // Absent fields are skipped, not filled in: the second port has only mode and target. List items
  // stay in place while the keys inside each are reordered, also deep down, as with subnet before
  // gateway in the ipam config. A null network body stays null, and the last case gains an empty
  // services mapping.
  expectOrdered({
      {"build, healthcheck, ports, mounts", R"(
services:
  web:
    build: {args: {B: b, A: a}, dockerfile: Dockerfile, unknown: 1, context: ., target: prod}
    healthcheck: {retries: 3, interval: 10s, test: [CMD, "true"], timeout: 1s}
    ports:
      - {published: "8080", protocol: tcp, target: 80, mode: ingress}
      - {target: 81, mode: host}
    volumes:
      - {bind: {propagation: rprivate, create_host_path: true}, target: /t, type: bind, source: /s, read_only: true}
      - {volume: {subpath: sub, nocopy: true}, type: volume, target: /v}
    secrets: [{mode: 0400, target: /run/secrets/s, source: s}]
    ulimits: {nproc: 65535, nofile: {hard: 40000, soft: 20000}}
)",
       R"(
services:
  web:
    build: {context: ., dockerfile: Dockerfile, args: {A: a, B: b}, target: prod, unknown: 1}
    healthcheck: {test: [CMD, "true"], timeout: 1s, interval: 10s, retries: 3}
    ports:
      - {mode: ingress, target: 80, published: "8080", protocol: tcp}
      - {mode: host, target: 81}
    secrets: [{source: s, target: /run/secrets/s, mode: 0400}]
    ulimits: {nofile: {soft: 20000, hard: 40000}, nproc: 65535}
    volumes:
      - {type: bind, source: /s, target: /t, read_only: true, bind: {propagation: rprivate, create_host_path: true}}
      - {type: volume, target: /v, volume: {nocopy: true, subpath: sub}}
)"},
      {"deploy and logging", R"(
services:
  web:
    logging: {options: {max-size: 1m, max-file: "3"}, driver: json-file}
    deploy:
      resources: {reservations: {memory: "1024"}, limits: {memory: "2048", cpus: "0.5"}}
      labels: {b: "1", a: "2"}
      restart_policy: {max_attempts: 3, condition: on-failure}
      replicas: 2
      mode: replicated
)",
       R"(
services:
  web:
    deploy:
      mode: replicated
      replicas: 2
      labels: {a: "2", b: "1"}
      resources: {limits: {cpus: "0.5", memory: "2048"}, reservations: {memory: "1024"}}
      restart_policy: {condition: on-failure, max_attempts: 3}
    logging: {driver: json-file, options: {max-file: "3", max-size: 1m}}
)"},
      {"service networks", R"(
services:
  web:
    networks:
      front: {ipv4_address: 10.0.0.2, aliases: [w], priority: 1}
      back: null
)",
       R"(
services:
  web:
    networks:
      back: null
      front: {priority: 1, aliases: [w], ipv4_address: 10.0.0.2}
)"},
      {"top-level resources", R"(
networks:
  n: {labels: {z: "1", a: "2"}, ipam: {config: [{gateway: 10.0.0.1, subnet: 10.0.0.0/24}], driver: default}, name: p_n, driver: bridge}
volumes:
  v: {external: true, name: v}
secrets:
  s: {file: /s, name: p_s, x-k: 1}
)",
       R"(
services: {}
networks:
  n: {name: p_n, driver: bridge, ipam: {driver: default, config: [{subnet: 10.0.0.0/24, gateway: 10.0.0.1}]}, labels: {a: "2", z: "1"}}
volumes:
  v: {name: v, external: true}
secrets:
  s: {name: p_s, file: /s, x-k: 1}
)"},
  });
}

} // namespace
} // namespace nubo::compose
