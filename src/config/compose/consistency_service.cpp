/*
 * Checks one service of a compose project against itself and against the project's other sections,
 * and returns the first problem as an error. CheckService runs the checks in a fixed order: image
 * or build, references (build included), agreement with deploy, scaling, then mount targets. Each
 * check reads the shared node tree through small helpers that turn a missing node into an empty
 * text, an empty list or a null pointer, so an absent attribute needs no special case. Mappings
 * are walked in sorted order and lists in their own order, which keeps the first problem
 * predictable.
 */
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/compose/consistency_parts.h"

namespace nubo::compose::consistency {
namespace {

// An absent attribute and an empty one read the same, so callers test both with a single
// `empty()`.
std::string text(const Node* node) { return node != nullptr ? node->ScalarText() : std::string(); }

// A key that is present with a null value counts as not given.
bool isSet(const Node* node) { return node != nullptr && !node->IsNull(); }

// The walk stops at the first missing key, so a chain such as deploy, resources, limits, cpus
// needs one null test at the end. The result points into the tree of `node` and lives no longer
// than it.
const Node* findPath(const Node& node, std::initializer_list<std::string_view> keys) {
  const Node* current = &node;
  for (std::string_view key : keys) {
    current = current->Find(key);
    if (current == nullptr) {
      return nullptr;
    }
  }
  return current;
}

// Keys of a mapping (sorted) or the items of a list of names.
std::vector<std::string> names(const Node* node) {
  std::vector<std::string> result;
  if (node == nullptr) {
    return result;
  }
  if (node->IsSeq()) {
    for (const Node& item : node->Items()) {
      result.push_back(item.ScalarText());
    }
  }
  // SortedEntries gives nothing for a list, so names come from one of the two loops, never from
  // both.
  for (const MapEntry* entry : SortedEntries(*node)) {
    result.push_back(entry->key);
  }
  return result;
}

const std::vector<Node>& items(const Node* node) {
  // Static, because the function returns a reference: an empty list made per call would be gone
  // before the caller reads it.
  static const std::vector<Node> kNone;
  return node != nullptr && node->IsSeq() ? node->Items() : kNone;
}

bool hasEntries(const Node* node) {
  return node != nullptr &&
         ((node->IsMap() && !node->Entries().empty()) || (node->IsSeq() && !node->Items().empty()));
}

bool defined(const Node& project, std::string_view section, std::string_view name) {
  const Node* objects = project.Find(section);
  // Presence of the key is enough: a volume declared by name with a null value is defined, which
  // is why isSet is not used here.
  return objects != nullptr && objects->Find(name) != nullptr;
}

// Secret and config references: long syntax {source: ...} or a bare name.
std::string referenceSource(const Node& reference) {
  return reference.IsMap() ? text(reference.Find("source")) : reference.ScalarText();
}

std::optional<double> number(const Node& node) {
  switch (node.Kind()) {
  case NodeKind::kInt:
    return static_cast<double>(node.AsInt());
  case NodeKind::kFloat:
    return node.AsFloat();
  case NodeKind::kString: {
    const std::string& s = node.AsString();
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be a number: "0.5" gives 0.5, while for "512m" parsing stops at the "m"
    // and the result is empty, leaving sameValue to compare texts.
    if (ec == std::errc() && end == s.data() + s.size()) {
      return value;
    }
    return std::nullopt;
  }
  default:
    return std::nullopt;
  }
}

// Numbers written differently are equal, so the integer 2 matches the string "2.0". When either
// side is not a number the texts must match exactly.
bool sameValue(const Node& a, const Node& b) {
  std::optional<double> x = number(a);
  std::optional<double> y = number(b);
  if (x && y) {
    return *x == *y;
  }
  return a.ScalarText() == b.ScalarText();
}

util::Status checkBuild(const std::string& name, const Node& service, const Node& project) {
  const Node* build = service.Find("build");
  if (!isSet(build)) {
    return {};
  }
  if (isSet(build->Find("dockerfile")) && isSet(build->Find("dockerfile_inline"))) {
    return Invalid(
        fmt::format("service \"{}\" declares mutually exclusive `dockerfile` and `dockerfile_inline`", name));
  }
  if (const Node* contexts = build->Find("additional_contexts")) {
    for (const MapEntry* entry : SortedEntries(*contexts)) {
      std::string value = entry->value.ScalarText();
      // Other kinds of context are not references to a service and are left alone here.
      if (!value.starts_with("service:")) {
        continue;
      }
      // "service:base" leaves "base", which must name a service that has a build of its own.
      std::string target = value.substr(std::string_view("service:").size());
      const Node* other = findPath(project, {"services", target});
      if (other == nullptr) {
        return util::Error(
            fmt::format("service \"{}\" declares unknown service \"{}\" as additional context {}", name,
                        target, entry->key));
      }
      if (!isSet(other->Find("build"))) {
        return util::Error(
            fmt::format("service \"{}\" declares non-buildable service \"{}\" as additional context {}", name,
                        target, entry->key));
      }
    }
  }
  std::string platform = text(service.Find("platform"));
  std::vector<std::string> platforms = names(build->Find("platforms"));
  // The two are compared only when both are given; a service platform without a build list, or the
  // reverse, passes.
  if (!platform.empty() && !platforms.empty() &&
      std::find(platforms.begin(), platforms.end(), platform) == platforms.end()) {
    return Invalid(
        fmt::format("services.{}.build.platforms must include the service platform \"{}\"", name, platform));
  }
  for (const Node& secret : items(build->Find("secrets"))) {
    if (std::string source = referenceSource(secret); !defined(project, "secrets", source)) {
      return Invalid(fmt::format("service \"{}\" refers to undefined build secret {}", name, source));
    }
  }
  return {};
}

util::Status checkReferences(const std::string& name, const Node& service, const Node& project) {
  const Node* dependsOn = service.Find("depends_on");
  for (const MapEntry* dependency :
       dependsOn != nullptr ? SortedEntries(*dependsOn) : std::vector<const MapEntry*>{}) {
    const Node* required = dependency->value.Find("required");
    // Only an explicit boolean false makes a dependency optional. A missing `required`, or one of
    // another kind, still demands that the service exists.
    bool optional = required != nullptr && required->Kind() == NodeKind::kBool && !required->AsBool();
    if (!optional && !defined(project, "services", dependency->key)) {
      return Invalid(
          fmt::format("service \"{}\" depends on undefined service \"{}\"", name, dependency->key));
    }
  }
  const Node* networks = service.Find("networks");
  // An empty `networks` beside `network_mode` is accepted, hence hasEntries rather than isSet.
  if (!text(service.Find("network_mode")).empty() && hasEntries(networks)) {
    return Invalid(fmt::format("service {} declares mutually exclusive `network_mode` and `networks`", name));
  }
  for (const std::string& network : names(networks)) {
    // The "default" network may be used without being declared.
    if (network != "default" && !defined(project, "networks", network)) {
      return Invalid(fmt::format("service \"{}\" refers to undefined network {}", name, network));
    }
  }
  // Only a list that is not empty has a leading keyword to check; a test given as a plain string
  // passes through.
  if (const Node* test = findPath(service, {"healthcheck", "test"});
      test != nullptr && test->IsSeq() && !test->Items().empty()) {
    std::string first = test->Items().front().ScalarText();
    if (first != "CMD" && first != "CMD-SHELL" && first != "NONE") {
      return util::Error(R"(healthcheck.test must start either by "CMD", "CMD-SHELL" or "NONE")");
    }
  }
  for (const Node& volume : items(service.Find("volumes"))) {
    std::string source = text(volume.Find("source"));
    // Mounts of other types, and volumes without a source, name nothing in the project's `volumes`
    // section.
    if (text(volume.Find("type")) == "volume" && !source.empty() && !defined(project, "volumes", source)) {
      return Invalid(fmt::format("service \"{}\" refers to undefined volume {}", name, source));
    }
  }
  if (auto status = checkBuild(name, service, project); !status) {
    return status;
  }
  for (std::string_view section : {"configs", "secrets"}) {
    for (const Node& reference : items(service.Find(section))) {
      if (std::string source = referenceSource(reference); !defined(project, section, source)) {
        // The section name loses its last letter for the message: "configs" becomes "config",
        // "secrets" becomes "secret".
        return Invalid(fmt::format("service \"{}\" refers to undefined {} {}", name,
                                   section.substr(0, section.size() - 1), source));
      }
    }
  }
  return {};
}

// Attributes that exist both on the service and under deploy must agree when both are given.
util::Status checkDeployAgreement(const std::string& name, const Node& service) {
  const Node* deploy = service.Find("deploy");
  if (!isSet(deploy)) {
    return {};
  }
  const Node* scale = service.Find("scale");
  const Node* replicas = deploy->Find("replicas");
  // Zero gets no exemption here, unlike in the loop below: a scale of 0 with 3 replicas is a
  // conflict.
  if (isSet(scale) && isSet(replicas) && !sameValue(*scale, *replicas)) {
    return Invalid(
        fmt::format("services.{}: can't set distinct values on 'scale' and 'deploy.replicas'", name));
  }
  struct Pair {
    std::string_view attribute;
    std::string_view resources;
    std::string_view field;
  };
  // For example, `cpus` 0.5 agrees with a limit of "0.50", `pids_limit` 100 against 200 is
  // refused, and `mem_limit` 0 passes beside any limit. A value that is not a number, such as
  // "512m", never equals 0.0 and so goes on to the comparison.
  for (const Pair& pair :
       {Pair{"cpus", "limits", "cpus"}, Pair{"mem_limit", "limits", "memory"},
        Pair{"mem_reservation", "reservations", "memory"}, Pair{"pids_limit", "limits", "pids"}}) {
    const Node* own = service.Find(pair.attribute);
    const Node* deployed = findPath(*deploy, {"resources", pair.resources, pair.field});
    // Zero stands for unset on the service side.
    if (!isSet(own) || !isSet(deployed) || number(*own) == 0.0 || sameValue(*own, *deployed)) {
      continue;
    }
    return Invalid(fmt::format("services.{}: can't set distinct values on '{}' and 'deploy.resources.{}.{}'",
                               name, pair.attribute, pair.resources, pair.field));
  }
  return {};
}

util::Status checkScaling(const std::string& name, const Node& service) {
  const Node* scale = service.Find("scale");
  std::string_view attribute = "scale";
  // `deploy.replicas` counts only when `scale` is not given. When both are, checkDeployAgreement
  // has already made sure they are equal, so the choice affects just the attribute named in the
  // message.
  if (!isSet(scale)) {
    scale = findPath(service, {"deploy", "replicas"});
    attribute = "deploy.replicas";
  }
  std::optional<double> count = isSet(scale) ? number(*scale) : std::nullopt;
  // Counts of 0 and 1 may keep a fixed container name, and a count that is not a number is not
  // judged here.
  if (count && *count > 1 && !text(service.Find("container_name")).empty()) {
    return Invalid(fmt::format(
        "services.{}: can't set container_name and {} as container name must be unique", name, attribute));
  }
  for (const Node& trigger : items(findPath(service, {"develop", "watch"}))) {
    std::string action = text(trigger.Find("action"));
    // A trigger with no action at all also needs a target, since its empty action matches neither
    // exception.
    if (text(trigger.Find("target")).empty() && action != "rebuild" && action != "restart") {
      return Invalid(
          fmt::format("services.{}.develop.watch: target is required for non-rebuild actions", name));
    }
  }
  return {};
}

// No two tmpfs or volume mounts may share a target; tmpfs entries are "path[:options]".
util::Status checkMountTargets(const std::string& name, const Node& service) {
  // Maps each target to the place that claimed it first, so that a clash can name both places.
  std::map<std::string, std::string, std::less<>> mounted;
  auto claim = [&](const std::string& target, std::string location) -> util::Status {
    if (auto it = mounted.find(target); it != mounted.end()) {
      return util::Error(fmt::format("{}: target {} already mounted as {}", location, target, it->second));
    }
    mounted.emplace(target, std::move(location));
    return {};
  };
  if (const Node* tmpfs = service.Find("tmpfs")) {
    // A single string is treated as a list of one, reported as tmpfs[0]. For a list, `names` keeps
    // the order of the items, so `i` is the position in it.
    std::vector<std::string> entries =
        tmpfs->IsSeq() ? names(tmpfs) : std::vector<std::string>{tmpfs->ScalarText()};
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // "/run:size=64m" claims "/run"; without a colon `find` returns npos and the whole entry is
      // the path.
      std::string path = entries[i].substr(0, entries[i].find(':'));
      if (auto status = claim(path, fmt::format("services.{}.tmpfs[{}]", name, i)); !status) {
        return status;
      }
    }
  }
  const std::vector<Node>& volumes = items(service.Find("volumes"));
  // The tmpfs targets are already claimed, so a volume on the same path is the one reported:
  // "services.web.volumes[0]: target /run already mounted as services.web.tmpfs[0]".
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const Node* target = volumes[i].Find("target");
    if (target == nullptr) {
      continue;
    }
    if (auto status = claim(target->ScalarText(), fmt::format("services.{}.volumes[{}]", name, i)); !status) {
      return status;
    }
  }
  return {};
}

} // namespace

util::Status CheckService(const std::string& name, const Node& service, const Node& project) {
  // An empty image text counts as no image, whereas `build` and `provider` need only be something
  // other than null.
  if (text(service.Find("image")).empty() && !isSet(service.Find("build")) &&
      !isSet(service.Find("provider"))) {
    return Invalid(fmt::format("service \"{}\" has neither an image nor a build context specified", name));
  }
  // The order matters when a service has several problems, since the first failing check decides
  // the error; checkScaling also relies on checkDeployAgreement having passed.
  if (auto status = checkReferences(name, service, project); !status) {
    return status;
  }
  if (auto status = checkDeployAgreement(name, service); !status) {
    return status;
  }
  if (auto status = checkScaling(name, service); !status) {
    return status;
  }
  return checkMountTargets(name, service);
}

} // namespace nubo::compose::consistency
