/*
 * Substitutes variables in the string values of a document tree and turns strings at known paths
 * into numbers or booleans. Interpolator walks the tree depth first and keeps the path from the
 * root to the current node. For each string, that path is checked against a table built at compile
 * time, then the text is substituted and, where a rule matches, cast. The first error stops the
 * walk, with the strings before it already replaced.
 */
#include "config/compose/interpolation.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/compose/interpolation_cast.h"

namespace nubo::compose {
namespace {

// Typed attributes whose interpolated strings become numbers or booleans. Patterns are dotted
// path components: `*` matches any one key, `[]` any sequence item. They are split once, when
// compiled, since every string of a file is checked against all of them.
struct CastRule {
  // Six is the length of the longest patterns, such as services.*.deploy.resources.limits.cpus.
  // The views point into string literals, so they stay valid for the whole run.
  std::array<std::string_view, 6> parts{};
  // Number of parts in use; the slots after it are empty and not compared.
  std::size_t size = 0;
  CastKind kind = CastKind::kInt;
};

// Runs only at compile time. A pattern with more than six parts makes at() throw, which a constant
// expression cannot do, so it fails to build.
consteval CastRule rule(std::string_view pattern, CastKind kind) {
  CastRule r;
  r.kind = kind;
  while (true) {
    // The last component has no dot after it, and substr with npos then takes all that is left.
    const std::size_t dot = pattern.find('.');
    r.parts.at(r.size++) = pattern.substr(0, dot);
    if (dot == std::string_view::npos) {
      return r;
    }
    pattern.remove_prefix(dot + 1);
  }
}

// Rules of different length cannot match the same path: ulimits.nofile fits the four-part rule,
// and ulimits.nofile.soft the five-part one.
constexpr CastRule kCastRules[] = {
    rule("services.*.deploy.replicas", CastKind::kInt),
    rule("services.*.deploy.update_config.parallelism", CastKind::kInt),
    rule("services.*.deploy.update_config.max_failure_ratio", CastKind::kFloat),
    rule("services.*.deploy.rollback_config.parallelism", CastKind::kInt),
    rule("services.*.deploy.rollback_config.max_failure_ratio", CastKind::kFloat),
    rule("services.*.deploy.restart_policy.max_attempts", CastKind::kInt),
    rule("services.*.deploy.placement.max_replicas_per_node", CastKind::kInt),
    rule("services.*.deploy.resources.limits.cpus", CastKind::kFloat32),
    rule("services.*.deploy.resources.reservations.cpus", CastKind::kFloat32),
    rule("services.*.healthcheck.retries", CastKind::kInt),
    rule("services.*.healthcheck.disable", CastKind::kBool),
    rule("services.*.ports.[].target", CastKind::kInt),
    rule("services.*.scale", CastKind::kInt),
    rule("services.*.ulimits.*", CastKind::kInt),
    rule("services.*.ulimits.*.soft", CastKind::kInt),
    rule("services.*.ulimits.*.hard", CastKind::kInt),
    rule("services.*.cpu_count", CastKind::kInt64),
    rule("services.*.cpu_period", CastKind::kInt64),
    rule("services.*.cpu_quota", CastKind::kInt64),
    rule("services.*.cpu_rt_period", CastKind::kInt64),
    rule("services.*.cpu_rt_runtime", CastKind::kInt64),
    rule("services.*.cpu_shares", CastKind::kInt64),
    rule("services.*.oom_score_adj", CastKind::kInt64),
    rule("services.*.pids_limit", CastKind::kInt64),
    rule("services.*.cpu_percent", CastKind::kFloat),
    rule("services.*.cpus", CastKind::kFloat32),
    rule("services.*.init", CastKind::kBool),
    rule("services.*.privileged", CastKind::kBool),
    rule("services.*.read_only", CastKind::kBool),
    rule("services.*.stdin_open", CastKind::kBool),
    rule("services.*.tty", CastKind::kBool),
    rule("services.*.oom_kill_disable", CastKind::kBool),
    rule("services.*.depends_on.*.required", CastKind::kBool),
    rule("services.*.depends_on.*.restart", CastKind::kBool),
    rule("services.*.volumes.[].read_only", CastKind::kBool),
    rule("services.*.volumes.[].volume.nocopy", CastKind::kBool),
    rule("networks.*.external", CastKind::kBool),
    rule("networks.*.internal", CastKind::kBool),
    rule("networks.*.attachable", CastKind::kBool),
    rule("networks.*.enable_ipv4", CastKind::kBool),
    rule("networks.*.enable_ipv6", CastKind::kBool),
    rule("volumes.*.external", CastKind::kBool),
    rule("secrets.*.external", CastKind::kBool),
    rule("configs.*.external", CastKind::kBool),
};

// Path components are compared one by one, so a key that contains dots is still one component.
// Most paths differ from a pattern in length or at the end, so those are checked first.
bool matches(const CastRule& rule, const std::vector<std::string_view>& path) {
  if (rule.size != path.size()) {
    return false;
  }
  // Testing before the decrement lets an unsigned index count down through 0 without wrapping:
  // size 4 visits 3, 2, 1, 0.
  for (std::size_t i = rule.size; i-- > 0;) {
    if (rule.parts[i] != "*" && rule.parts[i] != path[i]) {
      return false;
    }
  }
  return true;
}

// The first matching rule wins; no match means the value remains a string.
std::optional<CastKind> castFor(const std::vector<std::string_view>& path) {
  for (const CastRule& rule : kCastRules) {
    if (matches(rule, path)) {
      return rule.kind;
    }
  }
  return std::nullopt;
}

// Used for error messages. Sequence items appear as [] without their index, as in
// services.web.ports.[].target.
std::string joinPath(const std::vector<std::string_view>& path) {
  std::string joined;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) {
      joined.push_back('.');
    }
    joined += path[i];
  }
  return joined;
}

class Interpolator {
public:
  Interpolator(const VariableLookup& lookup, const WarningSink& warn) : lookup_(lookup), warn_(warn) {}

  // Calls itself for nested values; path_ must be the same after a call as before it.
  util::Status Walk(Node& node) {
    switch (node.Kind()) {
    case NodeKind::kString:
      return interpolateString(node);
    case NodeKind::kMap:
      for (MapEntry& entry : node.Entries()) {
        path_.push_back(entry.key);
        util::Status status = Walk(entry.value);
        // Popped before the status check so that an early return leaves path_ balanced too. The
        // error text already contains the path by then.
        path_.pop_back();
        if (!status) {
          return status;
        }
      }
      return {};
    case NodeKind::kSeq:
      for (Node& item : node.Items()) {
        // The same marker the patterns use, so an item's position plays no part in the match.
        path_.emplace_back("[]");
        util::Status status = Walk(item);
        path_.pop_back();
        if (!status) {
          return status;
        }
      }
      return {};
    // Values that are not strings, maps or sequences are left as they are, even at a path that has
    // a cast rule.
    default:
      return {};
    }
  }

private:
  util::Status interpolateString(Node& node) {
    const std::optional<CastKind> kind = castFor(path_);
    // A string at a typed path goes on even without a '$', because a quoted "3" for replicas still
    // has to become a number. Elsewhere a '$' is enough, which includes the escaped form $$.
    if (!kind && node.AsString().find('$') == std::string::npos) {
      return {}; // nothing to substitute, and the text stays a string
    }
    util::Result<std::string> text = Substitute(node.AsString(), lookup_, warn_);
    if (!text) {
      // Malformed templates get the hint about escaping; other substitution errors are reported
      // with their own message below.
      if (std::optional<std::string> invalid = InvalidTemplateText(text.Err())) {
        return util::Error(fmt::format(
            "invalid interpolation format for {}.\nYou may need to escape any $ with another $.\n{}",
            joinPath(path_), *invalid));
      }
      return util::Error(
          fmt::format("error while interpolating {}: {}", joinPath(path_), text.Err().Message()));
    }
    Node result = Node::String(std::move(*text));
    if (kind) {
      // The cast has to follow the substitution: ${COUNT} is no number until it has been replaced
      // by, say, 3.
      util::Result<Node> cast = CastScalar(*kind, result.AsString(), warn_);
      if (!cast) {
        return util::Error(fmt::format("error while interpolating {}: failed to cast to expected type: {}",
                                       joinPath(path_), cast.Err().Message()));
      }
      result = std::move(*cast);
    }
    // The result is a new node, so the source line and tag must be carried over before it replaces
    // the old one.
    result.Line = node.Line;
    result.Tag = node.Tag;
    node = std::move(result);
    return {};
  }

  const VariableLookup& lookup_;
  const WarningSink& warn_;
  // Keys of the document being walked: their values change, never the keys.
  std::vector<std::string_view> path_;
};

} // namespace

util::Status InterpolateDocument(Node& document, const VariableLookup& lookup, const WarningSink& warn) {
  return Interpolator(lookup, warn).Walk(document);
}

} // namespace nubo::compose
