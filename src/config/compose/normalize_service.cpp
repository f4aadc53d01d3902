// One service's attributes to their canonical form.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/compose/normalize.h"
#include "util/duration.h"

namespace nubo::compose {
namespace {

// Rewrites one service in place so that later code meets a single shape for each attribute handled
// here. NormalizeService runs the steps in turn: environment and key/value maps, command lines,
// durations and sizes, then build, ports, volumes and devices, and finally dependencies, networks
// and local paths. The small converters tolerate absent attributes and leave unexpected shapes
// alone, so callers pass the result of Find directly. A value that does not parse ends the run
// with an error carrying its path in most steps, and the service is then left partly converted.
constexpr std::string_view kServicePrefix = "service:";

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

// Parses a duration and writes it back in one spelling, so "90s" and "1m30s", both 90000000000
// nanoseconds, end up as the same text. A bare number such as 10 fails for lack of a unit, while 0
// is accepted.
util::Status convertDuration(Node* value, const std::string& path) {
  if (value == nullptr || value->IsNull() || !value->IsScalar()) {
    return {};
  }
  auto parsed = ParseGoDuration(value->ScalarText());
  if (!parsed) {
    return util::Error(fmt::format("{}: {}", path, parsed.Err().Message()));
  }
  *value = Node::String(util::FormatGoDuration(std::chrono::nanoseconds(*parsed)));
  return {};
}

// Applies convertDuration to the named children of a map. The parent may be null, and keys it
// lacks are passed over.
util::Status convertDurations(Node* parent, const std::string& path,
                              std::initializer_list<std::string_view> keys) {
  if (parent == nullptr || !parent->IsMap()) {
    return {};
  }
  for (std::string_view key : keys) {
    if (auto status = convertDuration(parent->Find(key), fmt::format("{}.{}", path, key)); !status) {
      return status;
    }
  }
  return {};
}

// Memory sizes travel as a plain number of bytes in text.
util::Status convertBytes(Node* value, const std::string& path) {
  if (value == nullptr || value->IsNull() || !value->IsScalar()) {
    return {};
  }
  // Integers are already bytes and skip the parser, which refuses negative sizes; a memswap_limit
  // of -1 therefore passes as "-1". Text such as "64m" goes through the parser and becomes
  // "67108864".
  if (value->Kind() == NodeKind::kInt) {
    *value = Node::String(value->ScalarText());
    return {};
  }
  auto parsed = ParseByteSize(value->ScalarText());
  if (!parsed) {
    return util::Error(fmt::format("{}: {}", path, parsed.Err().Message()));
  }
  *value = Node::String(std::to_string(*parsed));
  return {};
}

// The byte-size counterpart of convertDurations, with the same tolerance for a null parent and
// absent keys.
util::Status convertBytesIn(Node* parent, const std::string& path,
                            std::initializer_list<std::string_view> keys) {
  if (parent == nullptr || !parent->IsMap()) {
    return {};
  }
  for (std::string_view key : keys) {
    if (auto status = convertBytes(parent->Find(key), fmt::format("{}.{}", path, key)); !status) {
      return status;
    }
  }
  return {};
}

// Each key comes with its own pair syntax because host entries may be split at a colon, while
// labels and the like split at '=' alone.
util::Status convertStringMaps(Node* parent,
                               std::initializer_list<std::pair<std::string_view, PairSyntax>> keys) {
  if (parent == nullptr || !parent->IsMap()) {
    return {};
  }
  for (const auto& [key, syntax] : keys) {
    if (Node* value = parent->Find(key); value != nullptr) {
      if (auto status = NormalizeStringMap(*value, syntax); !status) {
        return status;
      }
    }
  }
  return {};
}

// Wraps a single string in a one-item list. The string is moved out before the node is
// overwritten, as the node itself is the source.
void stringToList(Node* value) {
  if (value != nullptr && value->IsString()) {
    Node list = Node::Seq();
    list.Append(std::move(*value));
    *value = std::move(list);
  }
}

// Numbers and booleans in a list become text, so an exposed port 3000 and "3000" end up alike.
// Nulls and nested nodes stay.
void itemsToText(Node* value) {
  if (value == nullptr || !value->IsSeq()) {
    return;
  }
  for (Node& item : value->Items()) {
    if (item.IsScalar() && !item.IsNull()) {
      item = Node::String(item.ScalarText());
    }
  }
}

// A list counts as already split and is not touched. An empty string becomes an empty list,
// whereas null stays null, so the two remain distinguishable.
util::Status splitCommand(Node* value, const std::string& path) {
  if (value == nullptr || !value->IsString()) {
    return {};
  }
  auto words = SplitShellWords(value->AsString());
  if (!words) {
    return util::Error(fmt::format("{}: {}", path, words.Err().Message()));
  }
  Node list = Node::Seq();
  for (std::string& word : *words) {
    list.Append(Node::String(std::move(word)));
  }
  *value = std::move(list);
  return {};
}

// A build context is a local folder unless it names a remote source or another service.
bool isLocalContext(std::string_view context) {
  return context.find("://") == std::string_view::npos && !startsWith(context, kServicePrefix) &&
         !startsWith(context, "github.com/") && !startsWith(context, "git@");
}

// The short form and the defaults come first, so the path step below can rely on a context being
// present. Build arguments are not handled here, as NormalizeServiceEnvironment has already
// resolved them.
util::Status normalizeBuild(Node& service, const std::string& path, const NormalizeOptions& options) {
  Node* build = service.Find("build");
  if (build == nullptr) {
    return {};
  }
  if (build->IsString()) {
    Node map = Node::Map();
    map.Set("context", std::move(*build));
    *build = std::move(map);
  }
  if (!build->IsMap()) {
    return {};
  }
  // The default "." is resolved further down like a written context and becomes the working
  // directory.
  if (build->Find("context") == nullptr) {
    build->Set("context", Node::String("."));
  }
  // An inline Dockerfile takes the place of a file, so no default name is set beside it. The file
  // name is not resolved to an absolute path here.
  if (build->Find("dockerfile") == nullptr && build->Find("dockerfile_inline") == nullptr) {
    build->Set("dockerfile", Node::String("Dockerfile"));
  }
  // The context is sure to exist by now, but it may be null or another kind, hence the string
  // check without a null check.
  if (Node* context = build->Find("context"); context->IsString() && isLocalContext(context->AsString())) {
    *context = Node::String(ResolvePath(context->AsString(), options));
  }
  if (Node* contexts = build->Find("additional_contexts"); contexts != nullptr) {
    if (auto status = NormalizeStringMap(*contexts, PairSyntax::kEquals); !status) {
      return status;
    }
    if (contexts->IsMap()) {
      // Values here follow the same rule as the main context, so a mix of folders, remote sources
      // and other services is possible.
      for (MapEntry& entry : contexts->Entries()) {
        if (entry.value.IsString() && isLocalContext(entry.value.AsString())) {
          entry.value = Node::String(ResolvePath(entry.value.AsString(), options));
        }
      }
    }
  }
  if (auto status = convertStringMaps(
          build, {{"labels", PairSyntax::kEquals}, {"extra_hosts", PairSyntax::kHostEntry}});
      !status) {
    return status;
  }
  // Short secrets get a source but no default target, unlike the secrets of the service itself.
  if (Node* secrets = build->Find("secrets"); secrets != nullptr && secrets->IsSeq()) {
    for (Node& item : secrets->Items()) {
      if (item.IsString()) {
        Node entry = Node::Map();
        entry.Set("source", std::move(item));
        item = std::move(entry);
      }
    }
  }
  return convertBytesIn(build, path + ".build", {"shm_size"});
}

// Converts labels, the timing of updates, rollbacks and restarts, and the memory amounts. Other
// resource values are left as written.
util::Status normalizeDeploy(Node& service, const std::string& path) {
  Node* deploy = service.Find("deploy");
  if (deploy == nullptr || !deploy->IsMap()) {
    return {};
  }
  const std::string at = path + ".deploy";
  if (auto status = convertStringMaps(deploy, {{"labels", PairSyntax::kEquals}}); !status) {
    return status;
  }
  for (std::string_view key : {"update_config", "rollback_config"}) {
    // Find may return null for either block; convertDurations takes that as nothing to do.
    if (auto status =
            convertDurations(deploy->Find(key), fmt::format("{}.{}", at, key), {"delay", "monitor"});
        !status) {
      return status;
    }
  }
  if (auto status =
          convertDurations(deploy->Find("restart_policy"), at + ".restart_policy", {"delay", "window"});
      !status) {
    return status;
  }
  if (Node* resources = deploy->Find("resources"); resources != nullptr && resources->IsMap()) {
    for (std::string_view key : {"limits", "reservations"}) {
      if (auto status =
              convertBytesIn(resources->Find(key), fmt::format("{}.resources.{}", at, key), {"memory"});
          !status) {
        return status;
      }
    }
  }
  return {};
}

util::Status normalizeBlkio(Node& service, const std::string& path) {
  Node* blkio = service.Find("blkio_config");
  if (blkio == nullptr || !blkio->IsMap()) {
    return {};
  }
  // The same byte parser serves the bps and iops lists, so a textual rate of "1k" becomes "1024"
  // in both.
  for (std::string_view key :
       {"device_read_bps", "device_write_bps", "device_read_iops", "device_write_iops"}) {
    Node* devices = blkio->Find(key);
    if (devices == nullptr || !devices->IsSeq()) {
      continue;
    }
    for (Node& device : devices->Items()) {
      // A device that is not a map is ignored by convertBytesIn rather than reported.
      if (auto status = convertBytesIn(&device, fmt::format("{}.blkio_config.{}", path, key), {"rate"});
          !status) {
        return status;
      }
    }
  }
  return {};
}

util::Status normalizeHealthcheck(Node& service, const std::string& path) {
  Node* healthcheck = service.Find("healthcheck");
  if (healthcheck == nullptr || !healthcheck->IsMap()) {
    return {};
  }
  // A test given as text is a shell command, so it is kept whole behind CMD-SHELL instead of being
  // split into words. A list already names its own form and stays.
  if (Node* test = healthcheck->Find("test"); test != nullptr && test->IsString()) {
    Node list = Node::Seq();
    list.Append(Node::String("CMD-SHELL"));
    list.Append(std::move(*test));
    *test = std::move(list);
  }
  return convertDurations(healthcheck, path + ".healthcheck",
                          {"interval", "timeout", "start_period", "start_interval"});
}

// Short device mappings "src[:dst[:permissions]]" to their long form.
util::Status normalizeDevices(Node& service) {
  Node* devices = service.Find("devices");
  if (devices == nullptr || !devices->IsSeq()) {
    return {};
  }
  for (Node& item : devices->Items()) {
    if (!item.IsString()) {
      continue;
    }
    std::vector<std::string> parts;
    // This is a reference into item, so item may be replaced only after the last use of text,
    // including the error message below.
    const std::string& text = item.AsString();
    for (std::size_t start = 0;;) {
      std::size_t colon = text.find(':', start);
      parts.push_back(text.substr(start, colon == std::string::npos ? colon : colon - start));
      if (colon == std::string::npos) {
        break;
      }
      start = colon + 1;
    }
    // With more than three parts it is unclear which colon belongs to a path, so the mapping is
    // refused.
    if (parts.size() > 3) {
      return util::Error(fmt::format("confusing device mapping, please use long syntax: {}", text));
    }
    Node entry = Node::Map();
    entry.Set("source", Node::String(parts[0]));
    // The target falls back to the source when it is absent or empty: "/dev/fuse" maps to itself
    // with "rwm", and "/dev/sda::r" maps to itself with "r".
    entry.Set("target", Node::String(parts.size() > 1 && !parts[1].empty() ? parts[1] : parts[0]));
    entry.Set("permissions", Node::String(parts.size() > 2 ? parts[2] : "rwm"));
    item = std::move(entry);
  }
  return {};
}

// Services named through another attribute start before this one.
void addImplicitDependencies(Node& service) {
  // Adds a dependency unless one with that name exists, so conditions written by the user win over
  // implied ones. It needs depends_on to be a map, absent or null; with another shape it does
  // nothing.
  auto depend = [&service](const std::string& name, bool restart) {
    Node* dependsOn = service.Find("depends_on");
    if (dependsOn == nullptr || dependsOn->IsNull()) {
      dependsOn = &service.Set("depends_on", Node::Map());
    }
    if (!dependsOn->IsMap() || dependsOn->Find(name) != nullptr) {
      return;
    }
    Node entry = Node::Map();
    entry.Set("condition", Node::String("service_started"));
    // Links and shared namespaces ask for a restart along with the other service; volumes_from
    // does not.
    if (restart) {
      entry.Set("restart", Node::Bool(true));
    }
    entry.Set("required", Node::Bool(true));
    dependsOn->Set(name, std::move(entry));
  };
  if (const Node* links = service.Find("links"); links != nullptr && links->IsSeq()) {
    for (const Node& link : links->Items()) {
      std::string text = link.ScalarText();
      // The name ends at the first colon, so "db:database" depends on "db". Without a colon, find
      // returns npos and substr keeps the whole text.
      depend(text.substr(0, text.find(':')), true);
    }
  }
  // These modes may name another service: "service:vpn" gives a dependency on "vpn". Values such
  // as "host" lack the prefix and add nothing.
  for (std::string_view key : {"network_mode", "ipc", "pid"}) {
    const Node* mode = service.Find(key);
    if (mode != nullptr && mode->IsString() && startsWith(mode->AsString(), kServicePrefix)) {
      depend(mode->AsString().substr(kServicePrefix.size()), true);
    }
  }
  if (const Node* volumesFrom = service.Find("volumes_from");
      volumesFrom != nullptr && volumesFrom->IsSeq()) {
    for (const Node& item : volumesFrom->Items()) {
      std::string text = item.ScalarText();
      // A "container:" source is a container rather than a service of this project, so there is
      // nothing to depend on. For "data:ro" the access mode is cut off and "data" remains.
      if (!startsWith(text, "container:")) {
        depend(text.substr(0, text.find(':')), false);
      }
    }
  }
}

// Turns the list form into a map and completes each entry with the default condition and the
// required flag, leaving written values alone.
void normalizeDependsOn(Node& service) {
  if (Node* dependsOn = service.Find("depends_on"); dependsOn != nullptr) {
    if (dependsOn->IsSeq()) {
      Node map = Node::Map();
      for (const Node& item : dependsOn->Items()) {
        // The null value is a placeholder that the loop below turns into a map and fills, so a
        // listed name and a name with an empty body get the same defaults.
        map.Set(item.ScalarText(), Node());
      }
      *dependsOn = std::move(map);
    }
    if (dependsOn->IsMap()) {
      for (MapEntry& entry : dependsOn->Entries()) {
        if (entry.value.IsNull()) {
          entry.value = Node::Map();
        }
        if (!entry.value.IsMap()) {
          continue;
        }
        if (entry.value.Find("condition") == nullptr) {
          entry.value.Set("condition", Node::String("service_started"));
        }
        if (entry.value.Find("required") == nullptr) {
          entry.value.Set("required", Node::Bool(true));
        }
      }
    }
  }
  // This has to follow the conversion above: implied dependencies are dropped while depends_on is
  // still a list.
  addImplicitDependencies(service);
}

// Expands plain names to maps with a source, for secrets and configs alike. With secretTarget set,
// a missing target is filled in as well: "db_password" is mounted at "/run/secrets/db_password".
void normalizeFileReferences(Node& service, std::string_view key, bool secretTarget) {
  Node* references = service.Find(key);
  if (references == nullptr || !references->IsSeq()) {
    return;
  }
  for (Node& item : references->Items()) {
    if (item.IsString()) {
      Node entry = Node::Map();
      entry.Set("source", std::move(item));
      item = std::move(entry);
    }
    const Node* source = item.Find("source");
    if (secretTarget && item.IsMap() && item.Find("target") == nullptr && source != nullptr) {
      item.Set("target", Node::String("/run/secrets/" + source->ScalarText()));
    }
  }
}

// Turns a list of networks into a map with null settings and puts a service that names none on
// "default".
void normalizeNetworks(Node& service) {
  Node* networks = service.Find("networks");
  if (networks != nullptr && networks->IsSeq()) {
    Node map = Node::Map();
    for (const Node& item : networks->Items()) {
      map.Set(item.ScalarText(), Node());
    }
    *networks = std::move(map);
  }
  // Absent, null and an empty map or list all count as naming no network; the list has already
  // become a map at this point.
  const bool none =
      networks == nullptr || networks->IsNull() || (networks->IsMap() && networks->Entries().empty());
  // A service with a network_mode or a provider gets no default network, because its networking is
  // not chosen through this attribute.
  if (none && service.Find("network_mode") == nullptr && service.Find("provider") == nullptr) {
    Node map = Node::Map();
    map.Set("default", Node());
    service.Set("networks", std::move(map));
  }
}

// Covers the local paths that no earlier step resolved. Build contexts and env_file entries have
// been dealt with by now, the latter being already removed from the service.
void resolveLocalPaths(Node& service, const NormalizeOptions& options) {
  // Accepts null, so results of Find can be passed without a check.
  auto resolve = [&options](Node* value) {
    if (value != nullptr && value->IsString()) {
      *value = Node::String(ResolvePath(value->AsString(), options));
    }
  };
  if (Node* labelFiles = service.Find("label_file"); labelFiles != nullptr) {
    // Wrapping comes first so that a single label file and a list of them share the loop below.
    stringToList(labelFiles);
    if (labelFiles->IsSeq()) {
      for (Node& item : labelFiles->Items()) {
        resolve(&item);
      }
    }
  }
  if (Node* extends = service.Find("extends"); extends != nullptr && extends->IsMap()) {
    resolve(extends->Find("file"));
  }
  if (Node* develop = service.Find("develop"); develop != nullptr && develop->IsMap()) {
    if (Node* watch = develop->Find("watch"); watch != nullptr && watch->IsSeq()) {
      for (Node& rule : watch->Items()) {
        resolve(rule.Find("path"));
      }
    }
  }
}

} // namespace

// Entry point for one service; path is the prefix used in error messages. A node that is not a map
// is accepted unchanged. The first failing step ends the run, and the steps before it are not
// undone.
util::Status NormalizeService(Node& service, const std::string& path, const NormalizeOptions& options) {
  if (!service.IsMap()) {
    return {};
  }
  // Runs ahead of the build step because it also resolves build arguments and puts the contents of
  // env files into the environment.
  if (auto status = NormalizeServiceEnvironment(service, options); !status) {
    return status;
  }
  if (auto status = convertStringMaps(&service, {{"labels", PairSyntax::kEquals},
                                                 {"annotations", PairSyntax::kEquals},
                                                 {"sysctls", PairSyntax::kEquals},
                                                 {"storage_opt", PairSyntax::kEquals},
                                                 {"extra_hosts", PairSyntax::kHostEntry}});
      !status) {
    return status;
  }
  if (Node* logging = service.Find("logging"); logging != nullptr && logging->IsMap()) {
    if (auto status = convertStringMaps(logging, {{"options", PairSyntax::kEquals}}); !status) {
      return status;
    }
  }
  // Both become word lists here, so later code need not split text itself.
  for (std::string_view key : {"command", "entrypoint"}) {
    if (auto status = splitCommand(service.Find(key), fmt::format("{}.{}", path, key)); !status) {
      return status;
    }
  }
  if (auto status = normalizeHealthcheck(service, path); !status) {
    return status;
  }
  if (auto status = convertDurations(&service, path, {"stop_grace_period"}); !status) {
    return status;
  }
  if (auto status =
          convertBytesIn(&service, path, {"mem_limit", "mem_reservation", "memswap_limit", "shm_size"});
      !status) {
    return status;
  }
  if (auto status = normalizeBlkio(service, path); !status) {
    return status;
  }
  if (auto status = normalizeDeploy(service, path); !status) {
    return status;
  }
  if (auto status = normalizeBuild(service, path, options); !status) {
    return status;
  }
  if (auto status = NormalizeServicePorts(service, path); !status) {
    return status;
  }
  if (auto status = NormalizeServiceVolumes(service, path, options); !status) {
    return status;
  }
  if (auto status = normalizeDevices(service); !status) {
    return status;
  }
  // Dependencies are derived from links, network_mode, ipc, pid and volumes_from, none of which is
  // rewritten by the steps around it.
  normalizeDependsOn(service);
  normalizeFileReferences(service, "secrets", true);
  normalizeFileReferences(service, "configs", false);
  normalizeNetworks(service);
  resolveLocalPaths(service, options);

  // Done before the dns filter below, which looks at lists alone.
  for (std::string_view key : {"dns", "dns_search", "tmpfs"}) {
    stringToList(service.Find(key));
  }
  if (Node* dns = service.Find("dns"); dns != nullptr && dns->IsSeq()) {
    // Empty servers are dropped, so a dns of "" first becomes a list with one empty item and then
    // an empty list.
    std::erase_if(dns->Items(), [](const Node& item) { return item.IsString() && item.AsString().empty(); });
  }
  itemsToText(service.Find("expose"));
  itemsToText(service.Find("group_add"));
  // "if_not_present" is another spelling of "missing"; one of them is kept so that later
  // comparisons need a single case.
  if (Node* pullPolicy = service.Find("pull_policy");
      pullPolicy != nullptr && pullPolicy->IsString() && pullPolicy->AsString() == "if_not_present") {
    *pullPolicy = Node::String("missing");
  }
  return {};
}

} // namespace nubo::compose
