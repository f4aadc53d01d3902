#include "config/compose/interpolation.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/compose/interpolation_cast.h"

namespace nubo::compose {
namespace {

// Typed attributes whose interpolated strings become numbers or booleans. Patterns are dotted
// path components: `*` matches any one key, `[]` any sequence item.
struct CastRule {
  std::string_view pattern;
  CastKind kind;
};

constexpr CastRule kCastRules[] = {
    {"services.*.deploy.replicas", CastKind::kInt},
    {"services.*.deploy.update_config.parallelism", CastKind::kInt},
    {"services.*.deploy.update_config.max_failure_ratio", CastKind::kFloat},
    {"services.*.deploy.rollback_config.parallelism", CastKind::kInt},
    {"services.*.deploy.rollback_config.max_failure_ratio", CastKind::kFloat},
    {"services.*.deploy.restart_policy.max_attempts", CastKind::kInt},
    {"services.*.deploy.placement.max_replicas_per_node", CastKind::kInt},
    {"services.*.deploy.resources.limits.cpus", CastKind::kFloat32},
    {"services.*.deploy.resources.reservations.cpus", CastKind::kFloat32},
    {"services.*.healthcheck.retries", CastKind::kInt},
    {"services.*.healthcheck.disable", CastKind::kBool},
    {"services.*.ports.[].target", CastKind::kInt},
    {"services.*.scale", CastKind::kInt},
    {"services.*.ulimits.*", CastKind::kInt},
    {"services.*.ulimits.*.soft", CastKind::kInt},
    {"services.*.ulimits.*.hard", CastKind::kInt},
    {"services.*.cpu_count", CastKind::kInt64},
    {"services.*.cpu_period", CastKind::kInt64},
    {"services.*.cpu_quota", CastKind::kInt64},
    {"services.*.cpu_rt_period", CastKind::kInt64},
    {"services.*.cpu_rt_runtime", CastKind::kInt64},
    {"services.*.cpu_shares", CastKind::kInt64},
    {"services.*.oom_score_adj", CastKind::kInt64},
    {"services.*.pids_limit", CastKind::kInt64},
    {"services.*.cpu_percent", CastKind::kFloat},
    {"services.*.cpus", CastKind::kFloat32},
    {"services.*.init", CastKind::kBool},
    {"services.*.privileged", CastKind::kBool},
    {"services.*.read_only", CastKind::kBool},
    {"services.*.stdin_open", CastKind::kBool},
    {"services.*.tty", CastKind::kBool},
    {"services.*.oom_kill_disable", CastKind::kBool},
    {"services.*.depends_on.*.required", CastKind::kBool},
    {"services.*.depends_on.*.restart", CastKind::kBool},
    {"services.*.volumes.[].read_only", CastKind::kBool},
    {"services.*.volumes.[].volume.nocopy", CastKind::kBool},
    {"networks.*.external", CastKind::kBool},
    {"networks.*.internal", CastKind::kBool},
    {"networks.*.attachable", CastKind::kBool},
    {"networks.*.enable_ipv4", CastKind::kBool},
    {"networks.*.enable_ipv6", CastKind::kBool},
    {"volumes.*.external", CastKind::kBool},
    {"secrets.*.external", CastKind::kBool},
    {"configs.*.external", CastKind::kBool},
};

// Path components are compared one by one, so a key that contains dots is still one component.
bool matches(std::string_view pattern, const std::vector<std::string>& path) {
  std::size_t index = 0;
  while (true) {
    const std::size_t dot = pattern.find('.');
    const std::string_view part = pattern.substr(0, dot);
    if (index >= path.size() || (part != "*" && part != path[index])) {
      return false;
    }
    ++index;
    if (dot == std::string_view::npos) {
      return index == path.size();
    }
    pattern.remove_prefix(dot + 1);
  }
}

std::optional<CastKind> castFor(const std::vector<std::string>& path) {
  for (const CastRule& rule : kCastRules) {
    if (matches(rule.pattern, path)) {
      return rule.kind;
    }
  }
  return std::nullopt;
}

std::string joinPath(const std::vector<std::string>& path) {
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

  util::Status Walk(Node& node) {
    switch (node.Kind()) {
    case NodeKind::kString:
      return interpolateString(node);
    case NodeKind::kMap:
      for (MapEntry& entry : node.Entries()) {
        path_.push_back(entry.key);
        util::Status status = Walk(entry.value);
        path_.pop_back();
        if (!status) {
          return status;
        }
      }
      return {};
    case NodeKind::kSeq:
      for (Node& item : node.Items()) {
        path_.push_back("[]");
        util::Status status = Walk(item);
        path_.pop_back();
        if (!status) {
          return status;
        }
      }
      return {};
    default:
      return {};
    }
  }

private:
  util::Status interpolateString(Node& node) {
    util::Result<std::string> text = Substitute(node.AsString(), lookup_, warn_);
    if (!text) {
      if (std::optional<std::string> invalid = InvalidTemplateText(text.Err())) {
        return util::Error(fmt::format(
            "invalid interpolation format for {}.\nYou may need to escape any $ with another $.\n{}",
            joinPath(path_), *invalid));
      }
      return util::Error(
          fmt::format("error while interpolating {}: {}", joinPath(path_), text.Err().Message()));
    }
    Node result = Node::String(std::move(*text));
    if (const std::optional<CastKind> kind = castFor(path_)) {
      util::Result<Node> cast = CastScalar(*kind, result.AsString(), warn_);
      if (!cast) {
        return util::Error(fmt::format("error while interpolating {}: failed to cast to expected type: {}",
                                       joinPath(path_), cast.Err().Message()));
      }
      result = std::move(*cast);
    }
    result.Line = node.Line;
    result.Tag = node.Tag;
    node = std::move(result);
    return {};
  }

  const VariableLookup& lookup_;
  const WarningSink& warn_;
  std::vector<std::string> path_;
};

} // namespace

util::Status InterpolateDocument(Node& document, const VariableLookup& lookup, const WarningSink& warn) {
  return Interpolator(lookup, warn).Walk(document);
}

} // namespace nubo::compose
