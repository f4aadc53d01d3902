/*
 * Describes the project model as constexpr tables, where a row's position is the print position of
 * its key and its function arranges the value. OrderProject starts OrderRecord on the top table,
 * and the functions lead from there through Record, DictOf, ListOf and Dict into the nested
 * tables. A row without a function leaves its value as it stands, so a command keeps its argument
 * order. Keys that no row names are still printed, after the known ones. Only dependsOnEntry adds
 * or removes keys; the rest just reorders.
 */
#include "config/compose/output_order_fields.h"

#include "config/compose/output_order_record.h"

// Attribute orders of the project model, as records are printed. Built bottom-up: a table may
// only name tables defined above it.
namespace nubo::compose::output_order {
namespace {

// Only a true `restart` is printed, and `required` always is (absent means the default, true).
void dependsOnEntry(Node& entry);

// A limit written as a single number passes through unchanged, because OrderRecord returns at once
// for anything but a mapping.
constexpr Field kUlimit[] = {{"soft"}, {"hard"}};
// Shared by a service's configs and secrets and by build secrets, so moving a row here changes the
// output of all three.
constexpr Field kFileReference[] = {{"source"}, {"target"}, {"uid"}, {"gid"}, {"mode"}};
// Reached through dependsOnEntry rather than Record, because those entries are also edited before
// they are ordered.
constexpr Field kDependsOn[] = {{"condition"}, {"restart"}, {"required"}};

// Shared by the three service hook lists and by the exec of a watch rule, so it has to stand above
// kWatch.
constexpr Field kHook[] = {{"command"}, {"user"}, {"privileged"}, {"working_dir"}, {"environment", &Dict}};
// The exec value is one hook, not a list, hence Record without ListOf. A rule given as target,
// action, path prints as path, action, target.
constexpr Field kWatch[] = {{"path"},    {"action"}, {"target"},      {"exec", &Record<kHook>},
                            {"include"}, {"ignore"}, {"initial_sync"}};
// ListOf keeps the rules in their given sequence and arranges only the keys inside each one.
constexpr Field kDevelop[] = {{"watch", &ListOf<&Record<kWatch>>}};

constexpr Field kSsh[] = {{"id"}, {"path"}};
// Dict sorts args, labels and the like when they are mappings and does nothing to a list. Rows
// such as tags, platforms and cache_from have no function, so their items keep the given order.
// For ulimits, DictOf first sorts the limit names and then puts soft before hard in each: nproc,
// nofile {hard, soft} becomes nofile {soft, hard}, nproc.
constexpr Field kBuild[] = {{"context"},
                            {"dockerfile"},
                            {"dockerfile_inline"},
                            {"entitlements"},
                            {"args", &Dict},
                            {"provenance"},
                            {"sbom"},
                            {"ssh", &ListOf<&Record<kSsh>>},
                            {"labels", &Dict},
                            {"cache_from"},
                            {"cache_to"},
                            {"no_cache"},
                            {"no_cache_filter"},
                            {"additional_contexts", &Dict},
                            {"pull"},
                            {"extra_hosts", &Dict},
                            {"isolation"},
                            {"network"},
                            {"target"},
                            {"secrets", &ListOf<&Record<kFileReference>>},
                            {"shm_size"},
                            {"tags"},
                            {"ulimits", &DictOf<&Record<kUlimit>>},
                            {"platforms"},
                            {"privileged"}};

constexpr Field kWeightDevice[] = {{"path"}, {"weight"}};
// One table for the four read and write rate lists of kBlkio, which differ only in their key
// there.
constexpr Field kThrottleDevice[] = {{"path"}, {"rate"}};
constexpr Field kBlkio[] = {{"weight"},
                            {"weight_device", &ListOf<&Record<kWeightDevice>>},
                            {"device_read_bps", &ListOf<&Record<kThrottleDevice>>},
                            {"device_read_iops", &ListOf<&Record<kThrottleDevice>>},
                            {"device_write_bps", &ListOf<&Record<kThrottleDevice>>},
                            {"device_write_iops", &ListOf<&Record<kThrottleDevice>>}};

constexpr Field kCredentialSpec[] = {{"config"}, {"file"}, {"registry"}};

// Used both for devices under deploy resources and for the gpus of a service. The options keys are
// free-form, so they are sorted instead of listed.
constexpr Field kDeviceRequest[] = {
    {"capabilities"}, {"driver"}, {"count"}, {"device_ids"}, {"options", &Dict}};
constexpr Field kDiscreteResource[] = {{"kind"}, {"value"}};
// A wrapper with a single known key; the row is still needed, as its function is what carries the
// ordering down to kind and value.
constexpr Field kGenericResource[] = {{"discrete_resource_spec", &Record<kDiscreteResource>}};
// Serves limits and reservations alike. A row whose key is absent from the node prints nothing, so
// one table can hold the keys of both.
constexpr Field kResource[] = {{"cpus"},
                               {"memory"},
                               {"pids"},
                               {"devices", &ListOf<&Record<kDeviceRequest>>},
                               {"generic_resources", &ListOf<&Record<kGenericResource>>}};
constexpr Field kResources[] = {{"limits", &Record<kResource>}, {"reservations", &Record<kResource>}};
// Shared by update_config and rollback_config, which therefore print their keys in the same order.
constexpr Field kUpdate[] = {{"parallelism"},       {"delay"}, {"failure_action"}, {"monitor"},
                             {"max_failure_ratio"}, {"order"}};
constexpr Field kRestartPolicy[] = {{"condition"}, {"delay"}, {"max_attempts"}, {"window"}};
constexpr Field kPreference[] = {{"spread"}};
// The preferences keep their sequence, since ListOf never moves an item; only the keys within each
// are arranged.
constexpr Field kPlacement[] = {
    {"constraints"}, {"preferences", &ListOf<&Record<kPreference>>}, {"max_replicas_per_node"}};
// The nested tables it names are template arguments, so each must be declared before this line.
constexpr Field kDeploy[] = {{"mode"},
                             {"replicas"},
                             {"labels", &Dict},
                             {"update_config", &Record<kUpdate>},
                             {"rollback_config", &Record<kUpdate>},
                             {"resources", &Record<kResources>},
                             {"restart_policy", &Record<kRestartPolicy>},
                             {"placement", &Record<kPlacement>},
                             {"endpoint_mode"}};

// An item that is still a plain string is left alone, because OrderRecord acts on mappings only.
constexpr Field kDeviceMapping[] = {{"source"}, {"target"}, {"permissions"}};
constexpr Field kProvider[] = {{"type"}, {"options", &Dict}};
constexpr Field kEnvFile[] = {{"path"}, {"required"}, {"format"}};
constexpr Field kExtends[] = {{"file"}, {"service"}};
// The test value has no function: when it is a list, its words must stay in order to remain the
// same command.
constexpr Field kHealthcheck[] = {{"test"},         {"timeout"},        {"interval"}, {"retries"},
                                  {"start_period"}, {"start_interval"}, {"disable"}};
constexpr Field kLogging[] = {{"driver"}, {"options", &Dict}};
constexpr Field kServiceModel[] = {{"endpoint_var"}, {"model_var"}};
// A network attached with a null value keeps that null; DictOf still sorts it by name among the
// others.
constexpr Field kServiceNetwork[] = {{"priority"},     {"gw_priority"},        {"aliases"},
                                     {"ipv4_address"}, {"ipv6_address"},       {"link_local_ips"},
                                     {"mac_address"},  {"driver_opts", &Dict}, {"interface_name"}};
constexpr Field kPort[] = {{"name"},      {"mode"},     {"host_ip"},     {"target"},
                           {"published"}, {"protocol"}, {"app_protocol"}};

// Here selinux comes before propagation, although ParseVolumeSpec sets them the other way round;
// the table decides, not the order of insertion.
constexpr Field kBindOptions[] = {{"selinux"}, {"propagation"}, {"create_host_path"}, {"recursive"}};
constexpr Field kVolumeOptions[] = {{"labels", &Dict}, {"nocopy"}, {"subpath"}};
constexpr Field kTmpfsOptions[] = {{"size"}, {"mode"}};
constexpr Field kImageOptions[] = {{"subpath"}};
// Mounts built by ParseVolumeSpec pass through here too. An empty bind or volume section stays in
// place, as ordering does not prune.
constexpr Field kMount[] = {{"type"},
                            {"source"},
                            {"target"},
                            {"read_only"},
                            {"consistency"},
                            {"bind", &Record<kBindOptions>},
                            {"volume", &Record<kVolumeOptions>},
                            {"tmpfs", &Record<kTmpfsOptions>},
                            {"image", &Record<kImageOptions>}};

// The sequence is fixed by hand and is not alphabetical: cgroup_parent comes before cgroup, and
// the hooks close the list. Dropping a row does not hide its key. The key then prints after
// pre_stop, among the unknown ones, and its value goes through SortDeep instead of its own
// function. Adding a row has the reverse effect, so a key with a nested record needs its function
// named as well.
constexpr Field kService[] = {{"profiles"},
                              {"annotations", &Dict},
                              {"attach"},
                              {"build", &Record<kBuild>},
                              {"develop", &Record<kDevelop>},
                              {"blkio_config", &Record<kBlkio>},
                              {"cap_add"},
                              {"cap_drop"},
                              {"cgroup_parent"},
                              {"cgroup"},
                              {"cpu_count"},
                              {"cpu_percent"},
                              {"cpu_period"},
                              {"cpu_quota"},
                              {"cpu_rt_period"},
                              {"cpu_rt_runtime"},
                              {"cpus"},
                              {"cpuset"},
                              {"cpu_shares"},
                              {"command"},
                              {"configs", &ListOf<&Record<kFileReference>>},
                              {"container_name"},
                              {"credential_spec", &Record<kCredentialSpec>},
                              {"depends_on", &DictOf<&dependsOnEntry>},
                              {"deploy", &Record<kDeploy>},
                              {"device_cgroup_rules"},
                              {"devices", &ListOf<&Record<kDeviceMapping>>},
                              {"dns"},
                              {"dns_opt"},
                              {"dns_search"},
                              {"dockerfile"},
                              {"domainname"},
                              {"entrypoint"},
                              {"provider", &Record<kProvider>},
                              {"environment", &Dict},
                              {"env_file", &ListOf<&Record<kEnvFile>>},
                              {"expose"},
                              {"extends", &Record<kExtends>},
                              {"external_links"},
                              {"extra_hosts", &Dict},
                              {"group_add"},
                              {"gpus", &ListOf<&Record<kDeviceRequest>>},
                              {"hostname"},
                              {"healthcheck", &Record<kHealthcheck>},
                              {"image"},
                              {"init"},
                              {"ipc"},
                              {"isolation"},
                              {"labels", &Dict},
                              {"label_file"},
                              {"links"},
                              {"logging", &Record<kLogging>},
                              {"log_driver"},
                              {"log_opt", &Dict},
                              {"mem_limit"},
                              {"mem_reservation"},
                              {"memswap_limit"},
                              {"mem_swappiness"},
                              {"mac_address"},
                              {"models", &DictOf<&Record<kServiceModel>>},
                              {"net"},
                              {"network_mode"},
                              {"networks", &DictOf<&Record<kServiceNetwork>>},
                              {"oom_kill_disable"},
                              {"oom_score_adj"},
                              {"pid"},
                              {"pids_limit"},
                              {"platform"},
                              {"ports", &ListOf<&Record<kPort>>},
                              {"privileged"},
                              {"pull_policy"},
                              {"read_only"},
                              {"restart"},
                              {"runtime"},
                              {"scale"},
                              {"secrets", &ListOf<&Record<kFileReference>>},
                              {"security_opt"},
                              {"shm_size"},
                              {"stdin_open"},
                              {"stop_grace_period"},
                              {"stop_signal"},
                              {"storage_opt", &Dict},
                              {"sysctls", &Dict},
                              {"tmpfs"},
                              {"tty"},
                              {"ulimits", &DictOf<&Record<kUlimit>>},
                              {"use_api_socket"},
                              {"user"},
                              {"userns_mode"},
                              {"uts"},
                              {"volume_driver"},
                              {"volumes", &ListOf<&Record<kMount>>},
                              {"volumes_from"},
                              {"working_dir"},
                              {"pre_start", &ListOf<&Record<kHook>>},
                              {"post_start", &ListOf<&Record<kHook>>},
                              {"pre_stop", &ListOf<&Record<kHook>>}};

constexpr Field kIpamPool[] = {{"subnet"}, {"gateway"}, {"ip_range"}, {"aux_addresses", &Dict}};
// The address pools stay in their given sequence, while the driver options are sorted by key.
constexpr Field kIpam[] = {{"driver"}, {"config", &ListOf<&Record<kIpamPool>>}, {"options", &Dict}};
constexpr Field kNetwork[] = {
    {"name"},     {"driver"},     {"driver_opts", &Dict}, {"ipam", &Record<kIpam>}, {"external"},
    {"internal"}, {"attachable"}, {"labels", &Dict},      {"enable_ipv4"},          {"enable_ipv6"}};
constexpr Field kVolume[] = {{"name"}, {"driver"}, {"driver_opts", &Dict}, {"external"}, {"labels", &Dict}};
// Shared by top-level secrets and configs. The content row is the value that MarshalYaml can mask
// for secrets.
constexpr Field kFileObject[] = {
    {"name"},          {"file"},   {"environment"},        {"content"},        {"external"},
    {"labels", &Dict}, {"driver"}, {"driver_opts", &Dict}, {"template_driver"}};
// The top-level definition of a model; a service's own models entries use kServiceModel instead.
constexpr Field kModel[] = {{"name"}, {"model"}, {"context_size"}, {"runtime_flags"}};

// Each section is a dictionary, so its names are sorted before the entries are arranged. Top-level
// x-* keys have no row and print after models.
constexpr Field kProject[] = {{"name"},
                              {"services", &DictOf<&Record<kService>>},
                              {"networks", &DictOf<&Record<kNetwork>>},
                              {"volumes", &DictOf<&Record<kVolume>>},
                              {"secrets", &DictOf<&Record<kFileObject>>},
                              {"configs", &DictOf<&Record<kFileObject>>},
                              {"models", &DictOf<&Record<kModel>>}};

void dependsOnEntry(Node& entry) {
  // A null or scalar entry is kept as it is and gets no required key.
  if (!entry.IsMap()) {
    return;
  }
  // Anything but a boolean true is removed, so the string "true" goes as well as false.
  if (const Node* restart = entry.Find("restart");
      restart != nullptr && !(restart->Kind() == NodeKind::kBool && restart->AsBool())) {
    entry.Erase("restart");
  }
  // Added only when the key is absent, so an explicit false survives. An entry with restart false
  // and a condition ends as that condition plus required true.
  if (entry.Find("required") == nullptr) {
    entry.Set("required", Node::Bool(true));
  }
  // Ordering comes after the edits so that an added required takes its place in the table's order.
  OrderRecord(entry, kDependsOn);
}

} // namespace

void OrderProject(Node& project) { OrderRecord(project, kProject); }

} // namespace nubo::compose::output_order
