/*
 * Checks that variables in a parsed compose document are replaced in place and that certain
 * attributes are then cast to numbers or booleans. Each test builds a tree from YAML text, runs
 * InterpolateDocument on it with a fixed lookup, and inspects the changed tree, the warnings or
 * the error message. Casting depends on where a value sits in the document, so the tables pair
 * small documents with the path of the attribute under test.
 */
#include "config/compose/interpolation.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "yaml_fixture.h"

namespace nubo::compose {
namespace {

using testing::FromYaml;

// EMPTY is set but blank, which separates the "unset" forms of a substitution from the "unset or
// empty" ones. YES and EXT hold words for the boolean casts: the first is accepted with a warning,
// the second is refused.
const VariableLookup kEnvironment = [](std::string_view name) -> std::optional<std::string> {
  static const std::map<std::string, std::string, std::less<>> kValues = {
      {"PROJECT", "demo"}, {"TAG", "1.2"}, {"OWNER", "ops"}, {"N", "3"},
      {"YES", "Yes"},      {"EMPTY", ""},  {"EXT", "nah"}};
  const auto found = kValues.find(name);
  return found == kValues.end() ? std::nullopt : std::optional<std::string>(found->second);
};

// The node at a dotted path; digits select sequence items.
const Node* at(const Node& root, std::string_view path) {
  // Takes one path part per turn. For services.web.ports.0.target it finds three map keys, takes
  // item 0 of the list and then finds target. A missing key ends the walk with null.
  const Node* node = &root;
  while (node != nullptr && !path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string part(path.substr(0, dot));
    // An index past the end or a part that isn't a number throws here, unlike a missing map key. A
    // key that contains a dot can't be reached, as the path is split at every dot.
    node = node->IsSeq() ? &node->Items().at(std::stoul(part)) : node->Find(part);
    // Without a further dot the path becomes empty, which ends the loop after this part.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return node;
}

TEST(InterpolateDocumentTest, SubstitutesStringValuesOnly) {
  // The key ${KEY} must survive as written, because values are substituted and map keys are not.
  // TAG is set, so the default latest goes unused, and $$HOME becomes the literal $HOME.
  Node doc = FromYaml(R"(
name: ${PROJECT}
services:
  ${KEY}:
    image: "app:${TAG:-latest}"
    command: ["echo", "$$HOME", "$TAG"]
    environment:
      COUNT: 5
      FLAG: true
      LEVEL: "$N"
x-meta:
  owner: $OWNER
  list: [{who: "${OWNER}"}]
)");
  std::vector<std::string> warnings;
  ASSERT_TRUE(
      InterpolateDocument(doc, kEnvironment, [&](const std::string& w) { warnings.push_back(w); }).Ok());
  // LEVEL is wanted as the string "3", since environment entries are not among the cast
  // attributes. COUNT and FLAG were never strings and keep their types.
  Node want = FromYaml(R"(
name: demo
services:
  ${KEY}:
    image: "app:1.2"
    command: ["echo", "$HOME", "1.2"]
    environment:
      COUNT: 5
      FLAG: true
      LEVEL: "3"
x-meta:
  owner: ops
  list: [{who: ops}]
)");
  EXPECT_EQ(doc, want);
  EXPECT_TRUE(warnings.empty());
}

// path picks the one node to compare with want. warnings must match in full, so a row that leaves
// it out also asserts that nothing was reported.
struct CastCase {
  std::string name;
  std::string yaml;
  std::string path;
  Node want;
  std::vector<std::string> warnings = {};
};

TEST(InterpolateDocumentTest, CastsTypedAttributes) {
  // Casting goes by the whole path, not by the last key: replicas under deploy becomes an integer,
  // while a label called replicas stays a string. The last row goes one level deeper than a port's
  // target and is therefore left alone. Values written without a variable are cast too, so '+7'
  // becomes 7. Booleans ignore case, and the older words Yes, off and n are accepted with a
  // warning that names the replacement.
  const std::vector<CastCase> cases = {
      {"int from variable", "services: {web: {deploy: {replicas: '${N}'}}}", "services.web.deploy.replicas",
       Node::Int(3)},
      {"int without variable", "services: {web: {healthcheck: {retries: '+7'}}}",
       "services.web.healthcheck.retries", Node::Int(7)},
      {"port target in list", "services: {web: {ports: [{target: '80'}]}}", "services.web.ports.0.target",
       Node::Int(80)},
      {"ulimit single value", "services: {web: {ulimits: {nproc: '65535'}}}", "services.web.ulimits.nproc",
       Node::Int(65535)},
      {"ulimit soft", "services: {web: {ulimits: {nofile: {soft: '$N'}}}}",
       "services.web.ulimits.nofile.soft", Node::Int(3)},
      {"int64", "services: {web: {pids_limit: '-1'}}", "services.web.pids_limit", Node::Int(-1)},
      {"float", "services: {web: {cpu_percent: '12.5'}}", "services.web.cpu_percent", Node::Float(12.5)},
      {"single precision float", "services: {web: {cpus: '0.1'}}", "services.web.cpus", Node::Float(0.1)},
      {"limits cpus", "services: {web: {deploy: {resources: {limits: {cpus: '1.5'}}}}}",
       "services.web.deploy.resources.limits.cpus", Node::Float(1.5)},
      {"boolean any case", "services: {web: {init: 'TRUE', tty: 'False'}}", "services.web.init",
       Node::Bool(true)},
      {"yaml 1.1 boolean warns",
       "services: {web: {privileged: '$YES'}}",
       "services.web.privileged",
       Node::Bool(true),
       {"\"Yes\" for boolean is not supported by YAML 1.2, please use `true`"}},
      {"depends_on restart",
       "services: {web: {depends_on: {db: {restart: 'off'}}}}",
       "services.web.depends_on.db.restart",
       Node::Bool(false),
       {"\"off\" for boolean is not supported by YAML 1.2, please use `false`"}},
      {"volume nocopy",
       "services: {web: {volumes: [{volume: {nocopy: 'n'}}]}}",
       "services.web.volumes.0.volume.nocopy",
       Node::Bool(false),
       {"\"n\" for boolean is not supported by YAML 1.2, please use `false`"}},
      {"external network", "networks: {front: {external: 'true'}}", "networks.front.external",
       Node::Bool(true)},
      {"non-string left alone", "services: {web: {deploy: {replicas: 2}}}", "services.web.deploy.replicas",
       Node::Int(2)},
      {"other paths stay strings", "services: {web: {labels: {replicas: '3'}}}",
       "services.web.labels.replicas", Node::String("3")},
      {"pattern length must match", "services: {web: {ports: [{target: {x: '80'}}]}}",
       "services.web.ports.0.target.x", Node::String("80")},
  };
  for (const CastCase& c : cases) {
    SCOPED_TRACE(c.name);
    Node doc = FromYaml(c.yaml);
    std::vector<std::string> warnings;
    const util::Status status =
        InterpolateDocument(doc, kEnvironment, [&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(status.Ok()) << status.Err().Message();
    const Node* got = at(doc, c.path);
    // Guards the dereference below when the path does not exist in the document.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.want);
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(InterpolateDocumentTest, ErrorsNameThePath) {
  // This text follows the path when a template itself is malformed, and the offending template
  // comes after it. The other failures use the "error while interpolating" form.
  const std::string hint = ".\nYou may need to escape any $ with another $.\n";
  // List positions show up as [] in these messages, unlike the digits that at() takes. With a
  // nested default the message quotes just the inner ${ x}, not the whole value. '${TAG:?}' passes
  // because TAG is set, so the error comes from the label after it. For cpus, 1e39 would fit a
  // double but is above the largest single-precision value, about 3.4e38, and so counts as out of
  // range.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"services: {web: {command: [ok, 'a ${ x}']}}",
       "invalid interpolation format for services.web.command.[]" + hint + "a ${ x}"},
      {"services: {web: {image: 'a ${NOPE:-${ x}}'}}",
       "invalid interpolation format for services.web.image" + hint + "${ x}"},
      {"services: {web: {image: '${TAG:?}', labels: {com.example.tag: '${NOPE:?tag needed}'}}}",
       "error while interpolating services.web.labels.com.example.tag: required variable NOPE is missing a "
       "value: "
       "tag needed"},
      {"x-extra: [[{deep: '${EMPTY:?}'}]]",
       "error while interpolating x-extra.[].[].deep: required variable EMPTY is missing a value"},
      {"services: {web: {deploy: {replicas: x}}}", "error while interpolating services.web.deploy.replicas: "
                                                   "failed to cast to expected type: strconv.Atoi: "
                                                   "parsing \"x\": invalid syntax"},
      {"services: {web: {scale: '99999999999999999999'}}",
       "error while interpolating services.web.scale: failed to cast to expected type: strconv.Atoi: parsing "
       "\"99999999999999999999\": value out of range"},
      {"services: {web: {cpu_shares: '1.5'}}", "error while interpolating services.web.cpu_shares: failed to "
                                               "cast to expected type: strconv.ParseInt: "
                                               "parsing \"1.5\": invalid syntax"},
      {"services: {web: {cpus: '${EMPTY}'}}", "error while interpolating services.web.cpus: failed to cast "
                                              "to expected type: strconv.ParseFloat: parsing "
                                              "\"\": invalid syntax"},
      {"services: {web: {cpus: '1e39'}}", "error while interpolating services.web.cpus: failed to cast to "
                                          "expected type: strconv.ParseFloat: parsing "
                                          "\"1e39\": value out of range"},
      {"volumes: {data: {external: '$EXT'}}", "error while interpolating volumes.data.external: failed to "
                                              "cast to expected type: invalid boolean: nah"},
  };
  for (const auto& [yaml, want] : cases) {
    SCOPED_TRACE(yaml);
    Node doc = FromYaml(yaml);
    // These cases look at the error alone, so no warning callback is passed.
    const util::Status status = InterpolateDocument(doc, kEnvironment, nullptr);
    ASSERT_FALSE(status.Ok());
    EXPECT_EQ(status.Err().Message(), want);
  }
}

} // namespace
} // namespace nubo::compose
