/*
 * Rewrites a merged compose document in place, so that later steps meet one form of each setting.
 * Normalize handles the services first, then adds the default network if a service uses it, and
 * last gives networks, volumes, secrets and configs their names, string maps and resolved paths.
 * That order matters, because a network added in the middle step still has to pass through the
 * last one. The first error stops the run and is returned, leaving the document partly rewritten.
 */
#include "config/compose/normalize.h"

#include <string>

#include <fmt/format.h>

namespace nubo::compose {
namespace {

// A missing value or the text "true" counts as false; only a real boolean passes.
bool isTrue(const Node* value) {
  return value != nullptr && value->Kind() == NodeKind::kBool && value->AsBool();
}

// The old `external: {name: x}` form becomes `name: x` with `external: true`.
util::Status normalizeExternal(Node& resource, const std::string& path, const NormalizeOptions& options) {
  Node* external = resource.Find("external");
  if (external == nullptr || !external->IsMap()) {
    return {};
  }
  // Copied out because the assignment to *external below destroys the mapping that holds the name.
  Node externalName;
  if (const Node* name = external->Find("name"); name != nullptr) {
    externalName = *name;
  }
  *external = Node::Bool(true);
  // With no name given, external is now plain true and normalizeResource falls back to the key.
  if (externalName.IsNull()) {
    return {};
  }
  if (options.warn) {
    options.warn(fmt::format("{}: external.name is deprecated. Please set name and external: true", path));
  }
  // The same name written in both places is accepted.
  if (const Node* name = resource.Find("name"); name != nullptr && !(*name == externalName)) {
    return util::Error(fmt::format("{}: name and external.name conflict; only use name", path));
  }
  resource.Set("name", std::move(externalName));
  return {};
}

util::Status normalizeResource(std::string_view kind, const std::string& key, Node& resource,
                               const NormalizeOptions& options) {
  // A bare "data:" entry parses as null; as an empty mapping it can take a name.
  if (resource.IsNull()) {
    resource = Node::Map();
  }
  if (!resource.IsMap()) {
    return {};
  }
  const std::string path = fmt::format("{}.{}", kind, key);
  // Runs before the name default, which would otherwise fill in a name and clash with
  // external.name.
  if (auto status = normalizeExternal(resource, path, options); !status) {
    return status;
  }
  // With project "shop", volume "data" becomes "shop_data", or stays "data" when external is true.
  if (resource.Find("name") == nullptr) {
    // Resources of the project are namespaced by it; external ones exist under their own name.
    resource.Set("name", Node::String(isTrue(resource.Find("external"))
                                          ? key
                                          : fmt::format("{}_{}", options.projectName, key)));
  }
  for (std::string_view attribute : {"labels", "driver_opts"}) {
    if (Node* value = resource.Find(attribute); value != nullptr) {
      if (auto status = NormalizeStringMap(*value, PairSyntax::kEquals); !status) {
        return status;
      }
    }
  }
  if (kind == "secrets" || kind == "configs") {
    if (Node* file = resource.Find("file"); file != nullptr && file->IsString()) {
      *file = Node::String(ResolvePath(file->AsString(), options));
    }
  }
  if (kind == "volumes") {
    // A local volume that binds a host folder names that folder in `device`.
    const Node* driver = resource.Find("driver");
    // Already a mapping if it was written as a list of pairs, since the loop above converted it;
    // Find sees nothing in a list.
    Node* driverOpts = resource.Find("driver_opts");
    if (driver != nullptr && driver->IsString() && driver->AsString() == "local" && driverOpts != nullptr) {
      const Node* o = driverOpts->Find("o");
      Node* device = driverOpts->Find("device");
      if (o != nullptr && o->IsString() && o->AsString() == "bind" && device != nullptr &&
          device->IsString()) {
        *device = Node::String(ResolvePath(device->AsString(), options));
      }
    }
  }
  return {};
}

// A "default" key with a null value counts too, as Find returns the entry's node.
bool usesDefaultNetwork(const Node& service) {
  const Node* networks = service.Find("networks");
  return networks != nullptr && networks->Find("default") != nullptr;
}

} // namespace

util::Status Normalize(Node& document, const NormalizeOptions& options) {
  if (!document.IsMap()) {
    return {};
  }
  document.Erase("version");
  if (!options.projectName.empty()) {
    document.Set("name", Node::String(options.projectName));
  }

  bool defaultNetworkUsed = false;
  if (Node* services = document.Find("services"); services != nullptr && services->IsMap()) {
    for (MapEntry& entry : services->Entries()) {
      if (auto status = NormalizeService(entry.value, "services." + entry.key, options); !status) {
        return status;
      }
      // Checked after NormalizeService because Find matches only in a networks mapping, not in a
      // list.
      defaultNetworkUsed = defaultNetworkUsed || usesDefaultNetwork(entry.value);
    }
  }
  if (defaultNetworkUsed) {
    Node* networks = document.Find("networks");
    if (networks == nullptr || !networks->IsMap()) {
      // Also replaces a networks value that is null.
      networks = &document.Set("networks", Node::Map());
    }
    if (networks->Find("default") == nullptr) {
      networks->Set("default", Node::Map());
    }
  }

  for (std::string_view kind : {"networks", "volumes", "secrets", "configs"}) {
    Node* resources = document.Find(kind);
    if (resources == nullptr || !resources->IsMap()) {
      continue;
    }
    for (MapEntry& entry : resources->Entries()) {
      if (auto status = normalizeResource(kind, entry.key, entry.value, options); !status) {
        return status;
      }
    }
  }
  return {};
}

} // namespace nubo::compose
