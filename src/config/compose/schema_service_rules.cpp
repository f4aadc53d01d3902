/*
 * Describes the attributes of one service as a tree of rules. The helpers build the larger or
 * repeated shapes, and ServiceRule() puts them in a single table of attribute names, which the
 * document rule applies to each entry under `services`. Many attributes have a short and a long
 * form, expressed as alternatives of different kinds, so the kind of the value decides which form
 * it is checked against. The rules look at kinds, keys, fixed words and a few ranges; the inner
 * syntax of strings such as durations, sizes or port mappings is not examined here.
 */
#include <utility>

#include "config/compose/schema_rule.h"

namespace nubo::compose::schema {
namespace {

// Shared by `command` and `entrypoint`. Null is a kind of its own here, so the key may be written
// with nothing after it.
RulePtr command() { return AnyOf({Scalar(kNull), String(), StringList()}); }

// configs and secrets of a service: `name` or `{source, target, uid, gid, mode}`.
RulePtr fileGrants() {
  // Also used for the secrets of a build. `uid` and `gid` take strings only, so an unquoted 103
  // read as an integer fails with "must be a string" after a path like services.web.secrets.0.uid;
  // `mode` may be a number or a string.
  return ListOf(AnyOf({String(), Object({
                                     {"source", String()},
                                     {"target", String()},
                                     {"uid", String()},
                                     {"gid", String()},
                                     {"mode", Number()},
                                 })}));
}

// The options come from the caller because the two uses differ: device reservations under `deploy`
// require `capabilities`, entries of `gpus` do not. Giving both `count` and `device_ids` passes
// this rule and is refused later by CheckSemantics.
RulePtr deviceRequest(ObjectOptions options) {
  return Object(
      {
          {"capabilities", StringList()},
          {"count", Scalar(kString | kInteger)},
          {"device_ids", StringList()},
          {"driver", String()},
          {"options", ListOrDict()},
      },
      std::move(options));
}

// The short form is a single string, the long form a mapping in which no key is required. A list
// matches neither and fails with "must be a mapping or string".
RulePtr build() {
  return AnyOf({String(), Object({
                              {"context", String()},
                              {"dockerfile", String()},
                              {"dockerfile_inline", String()},
                              {"entitlements", StringList()},
                              {"args", ListOrDict()},
                              {"ssh", ListOrDict()},
                              {"labels", ListOrDict()},
                              {"cache_from", StringList()},
                              {"cache_to", StringList()},
                              {"no_cache", Flag()},
                              {"no_cache_filter", StringOrList()},
                              {"additional_contexts", ListOrDict()},
                              {"network", String()},
                              {"provenance", Scalar(kString | kBoolean)},
                              {"sbom", Scalar(kString | kBoolean)},
                              {"pull", Flag()},
                              {"target", String()},
                              {"shm_size", Scalar(kInteger | kString)},
                              {"extra_hosts", ExtraHosts()},
                              {"isolation", String()},
                              {"privileged", Flag()},
                              {"secrets", fileGrants()},
                              {"tags", StringList()},
                              {"ulimits", Ulimits()},
                              {"platforms", StringList()},
                          })});
}

RulePtr blkioConfig() {
  // One rule node serves all four device limits; a change to it changes each of them.
  RulePtr limits = ListOf(Object({{"path", String()}, {"rate", Integer()}}));
  return Object({
      {"device_read_bps", limits},
      {"device_read_iops", limits},
      {"device_write_bps", limits},
      {"device_write_iops", limits},
      {"weight", Integer()},
      {"weight_device", ListOf(Object({{"path", String()}, {"weight", Integer()}}))},
  });
}

// Nullable, so an empty `deploy:` is accepted; code that reads it has to expect null as well as a
// mapping.
RulePtr deploy() {
  // Shared by `update_config` and `rollback_config`, which therefore accept the same keys and the
  // same two values of `order`.
  RulePtr rollout = Object({
      {"parallelism", Integer()},
      {"delay", String()},
      {"failure_action", String()},
      {"monitor", String()},
      {"max_failure_ratio", Number()},
      {"order", Enum({"start-first", "stop-first"})},
  });
  // Each element wraps its `kind` and `value` in `discrete_resource_spec`, so those two keys
  // written directly in the element are refused as unknown.
  RulePtr genericResources = ListOf(Object({
      {"discrete_resource_spec", Object({{"kind", String()}, {"value", Number()}})},
  }));
  // `limits` and `reservations` look alike but are separate rules: `pids` is known only under
  // `limits`, `generic_resources` and `devices` only under `reservations`. Using one on the wrong
  // side is reported as an additional property.
  return Object(
      {
          {"mode", String()},
          {"endpoint_mode", String()},
          {"replicas", Integer()},
          {"labels", ListOrDict()},
          {"rollback_config", rollout},
          {"update_config", rollout},
          {"resources",
           Object({
               {"limits", Object({
                              {"cpus", Number()},
                              {"memory", Number()},
                              {"pids", Integer()},
                          })},
               {"reservations", Object({
                                    {"cpus", Number()},
                                    {"memory", Number()},
                                    {"generic_resources", genericResources},
                                    {"devices", ListOf(deviceRequest({.required = {"capabilities"}}))},
                                })},
           })},
          {"restart_policy", Object({
                                 {"condition", String()},
                                 {"delay", String()},
                                 {"max_attempts", Integer()},
                                 {"window", String()},
                             })},
          {"placement", Object({
                            {"constraints", StringList()},
                            {"preferences", ListOf(Object({{"spread", String()}}))},
                            {"max_replicas_per_node", Integer()},
                        })},
      },
      {.nullable = true});
}

// Each watch entry needs both `path` and `action`: with `path` alone the message is
// "services.web.develop.watch.0 missing property 'action'". An `exec` block, when given, follows
// the hook rule and so needs its own `command`. Whether `exec` or `target` suits the chosen action
// is not compared here.
RulePtr develop() {
  return Object({
      {"watch", ListOf(Object(
                    {
                        {"path", String()},
                        {"action", Enum({"rebuild", "sync", "restart", "sync+restart", "sync+exec"})},
                        {"ignore", StringOrList()},
                        {"include", StringOrList()},
                        {"target", String()},
                        {"exec", ServiceHook()},
                        {"initial_sync", Flag()},
                    },
                    {.required = {"path", "action"}}))},
  });
}

// The list form gives service names only. In the mapping form each entry must be a mapping with a
// `condition`, so `db:` with nothing after it is refused, unlike an empty entry under a service's
// `networks`.
RulePtr dependsOn() {
  return AnyOf(
      {StringList(), MapOf(Keys::kName, Object(
                                            {
                                                {"condition", Enum({"service_started", "service_healthy",
                                                                    "service_completed_successfully"})},
                                                {"restart", Flag()},
                                                {"required", Flag()},
                                            },
                                            {.required = {"condition"}}))});
}

// Two levels of alternatives: the value is a string or a list, and each list element is a string
// or a mapping. A mapping outside a list is not accepted, so even a single entry with `path` has
// to be written as a list element.
RulePtr envFile() {
  return AnyOf({String(), ListOf(AnyOf({String(), Object(
                                                      {
                                                          {"path", String()},
                                                          {"format", String()},
                                                          {"required", Flag()},
                                                      },
                                                      {.required = {"path"}})}))});
}

// The times are strings: `interval: 30s` passes, while a bare 30 read as an integer fails with
// "must be a string". `retries` accepts a number or a string.
RulePtr healthcheck() {
  return Object({
      {"disable", Flag()},
      {"interval", String()},
      {"retries", Number()},
      {"test", AnyOf({String(), StringList()})},
      {"timeout", String()},
      {"start_period", String()},
      {"start_interval", String()},
  });
}

// The list form attaches to networks by name. In the mapping form an entry may be null, so
// `front:` alone means the same network without further settings.
RulePtr serviceNetworks() {
  RulePtr attachment = Object(
      {
          {"aliases", StringList()},
          {"interface_name", String()},
          {"ipv4_address", String()},
          {"ipv6_address", String()},
          {"link_local_ips", StringList()},
          {"mac_address", String()},
          {"driver_opts", DriverOptions()},
          {"priority", Number()},
          {"gw_priority", Number()},
      },
      {.nullable = true});
  return AnyOf({StringList(), MapOf(Keys::kName, attachment)});
}

// Three short or long forms may be mixed in one list: 80 as a number, "8080:80" as a string, or a
// mapping. A number is listed apart from strings because YAML reads an unquoted port as an
// integer. The mapping form requires no key here, not even `target`.
RulePtr ports() {
  return ListOf(AnyOf({Scalar(kNumber), String(),
                       Object({
                           {"name", String()},
                           {"mode", String()},
                           {"host_ip", String()},
                           {"target", Integer()},
                           {"published", Scalar(kString | kInteger)},
                           {"protocol", String()},
                           {"app_protocol", String()},
                       })}));
}

// The mapping form must name its `type`, but the type does not select which of the nested blocks
// may appear; each block is checked only for its own shape. A tmpfs `size` given as an integer
// must be at least 0, so -1 fails with "must be greater than or equal to 0", while a string passes
// by its kind.
RulePtr volumeMounts() {
  RulePtr mount = Object(
      {
          {"type", Enum({"bind", "volume", "tmpfs", "cluster", "npipe", "image"})},
          {"source", String()},
          {"target", String()},
          {"read_only", Flag()},
          {"consistency", String()},
          {"bind", Object({
                       {"propagation", String()},
                       {"create_host_path", Flag()},
                       {"recursive", Enum({"enabled", "disabled", "writable", "readonly"})},
                       {"selinux", Enum({"z", "Z"})},
                   })},
          {"volume", Object({{"nocopy", Flag()}, {"subpath", String()}})},
          {"tmpfs", Object({
                        {"size", AnyOf({Ranged(kInteger, 0, std::nullopt), String()})},
                        {"mode", Number()},
                    })},
          {"image", Object({{"subpath", String()}})},
      },
      {.required = {"type"}});
  return ListOf(AnyOf({String(), mount}));
}

// Options here may be null but not boolean: an unquoted `true` is refused and has to be written as
// a string.
RulePtr logging() {
  return Object({
      {"driver", String()},
      {"options", MapOf(Keys::kNonEmpty, Scalar(kString | kNumber | kNull))},
  });
}

} // namespace

// Builds a new tree on each call. The document rule calls it once, while filling its static, so
// callers that need the rule repeatedly should keep the pointer.
RulePtr ServiceRule() {
  // Sizes may be a byte count or a string with a unit, such as "512m"; the unit is not parsed
  // here.
  RulePtr size = Number();
  // The three lifecycle lists take the same hook entries, each with a required `command`.
  RulePtr hooks = ListOf(ServiceHook());
  // The table is the complete list of accepted attributes: apart from `x-*` keys, a name that is
  // not in it is refused as an additional property, so a new attribute needs an entry here. No
  // attribute is required, which means a service without `image` or `build` passes this stage.
  // Ranges are inclusive and apply to numbers: `cpu_percent: 100` passes, 101 fails with "must be
  // less than or equal to 100". `storage_opt` is only required to be a mapping; its members are
  // not checked.
  return Object({
      {"develop", develop()},
      {"deploy", deploy()},
      {"annotations", ListOrDict()},
      {"attach", Flag()},
      {"build", build()},
      {"blkio_config", blkioConfig()},
      {"cap_add", StringList()},
      {"cap_drop", StringList()},
      {"cgroup", Enum({"host", "private"})},
      {"cgroup_parent", String()},
      {"command", command()},
      {"configs", fileGrants()},
      {"container_name", String()},
      {"cpu_count", Ranged(kString | kInteger, 0, std::nullopt)},
      {"cpu_percent", Ranged(kString | kInteger, 0, 100)},
      {"cpu_shares", Number()},
      {"cpu_quota", Number()},
      {"cpu_period", Number()},
      {"cpu_rt_period", Number()},
      {"cpu_rt_runtime", Number()},
      {"cpus", Number()},
      {"cpuset", String()},
      {"credential_spec", Object({{"config", String()}, {"file", String()}, {"registry", String()}})},
      {"depends_on", dependsOn()},
      {"device_cgroup_rules", StringList()},
      {"devices", ListOf(AnyOf({String(), Object(
                                              {
                                                  {"source", String()},
                                                  {"target", String()},
                                                  {"permissions", String()},
                                              },
                                              {.required = {"source"}})}))},
      {"dns", StringOrList()},
      {"dns_opt", StringList()},
      {"dns_search", StringOrList()},
      {"domainname", String()},
      {"entrypoint", command()},
      {"env_file", envFile()},
      {"label_file", StringOrList()},
      {"environment", ListOrDict()},
      {"expose", ListOf(Scalar(kString | kNumber))},
      {"extends",
       AnyOf({String(), Object({{"service", String()}, {"file", String()}}, {.required = {"service"}})})},
      {"provider",
       Object({{"type", String()},
               {"options", MapOf(Keys::kNonEmpty, AnyOf({Scalar(kString | kNumber | kBoolean),
                                                         ListOf(Scalar(kString | kNumber | kBoolean))}))}},
              {.required = {"type"}})},
      {"external_links", StringList()},
      {"extra_hosts", ExtraHosts()},
      {"gpus", AnyOf({Enum({"all"}), ListOf(deviceRequest({}))})},
      {"group_add", ListOf(Scalar(kString | kNumber))},
      {"healthcheck", healthcheck()},
      {"hostname", String()},
      {"image", String()},
      {"init", Flag()},
      {"ipc", String()},
      {"isolation", String()},
      {"labels", ListOrDict()},
      {"links", StringList()},
      {"logging", logging()},
      {"mac_address", String()},
      {"mem_limit", size},
      {"mem_reservation", size},
      {"mem_swappiness", Integer()},
      {"memswap_limit", size},
      {"models", AnyOf({StringList(),
                        MapOf(Keys::kName, Object({{"endpoint_var", String()}, {"model_var", String()}}))})},
      {"network_mode", String()},
      {"networks", serviceNetworks()},
      {"oom_kill_disable", Flag()},
      {"oom_score_adj", Ranged(kString | kInteger, -1000, 1000)},
      {"pid", Scalar(kString | kNull)},
      {"pids_limit", Number()},
      {"platform", String()},
      {"ports", ports()},
      {"pre_start", hooks},
      {"post_start", hooks},
      {"pre_stop", hooks},
      {"privileged", Flag()},
      {"profiles", StringList()},
      {"pull_policy", String()},
      {"pull_refresh_after", String()},
      {"read_only", Flag()},
      {"restart", String()},
      {"runtime", String()},
      {"scale", Integer()},
      {"security_opt", StringList()},
      {"shm_size", size},
      {"secrets", fileGrants()},
      {"sysctls", ListOrDict()},
      {"stdin_open", Flag()},
      {"stop_grace_period", String()},
      {"stop_signal", String()},
      {"storage_opt", Scalar(kMapping)},
      {"tmpfs", StringOrList()},
      {"tty", Flag()},
      {"ulimits", Ulimits()},
      {"use_api_socket", Flag()},
      {"user", String()},
      {"uts", String()},
      {"userns_mode", String()},
      {"volumes", volumeMounts()},
      {"volumes_from", StringList()},
      {"working_dir", String()},
  });
}

} // namespace nubo::compose::schema
