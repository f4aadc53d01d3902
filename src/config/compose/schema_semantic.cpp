/*
 * Checks the rules that tie several attributes of a document together, on a document whose shape
 * has already been accepted. CheckSemantics makes two passes over the top-level resources, first
 * for conflicting names and then for attributes next to `external`, and afterwards looks at the
 * device requests of each service. The first error ends the whole check. Values that are absent,
 * null or of another form are skipped, since the shape rules allow several forms for the same
 * attribute.
 */
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/compose/schema_rule.h"
#include "util/text.h"

namespace nubo::compose::schema {
namespace {

constexpr std::array<std::string_view, 4> kResourceSections = {"networks", "volumes", "secrets", "configs"};

bool isResourceSection(std::string_view key) {
  return std::find(kResourceSections.begin(), kResourceSections.end(), key) != kResourceSections.end();
}

// The older `external: {name: x}` form means external too.
bool isExternal(const Node& resource) {
  const Node* external = resource.Find("external");
  if (external == nullptr) {
    return false;
  }
  switch (external->Kind()) {
  case NodeKind::kBool:
    return external->AsBool();
  case NodeKind::kString:
    // The shape rules let a flag be written as a string, so "true" in any letter case counts;
    // other strings mean not external.
    return util::EqualsIgnoreCase(external->AsString(), "true");
  case NodeKind::kMap:
    return true;
  default:
    return false;
  }
}

// Only the older mapping form can conflict: `name: a` with `external: {name: b}` is an error,
// while equal names pass. The comparison is made on the scalar text.
util::Status checkExternalName(const Node& resource, const std::string& path) {
  const Node* external = resource.Find("external");
  const Node* name = resource.Find("name");
  if (external == nullptr || !external->IsMap() || name == nullptr) {
    return {};
  }
  const Node* externalName = external->Find("name");
  if (externalName != nullptr && externalName->ScalarText() != name->ScalarText()) {
    return util::Error(fmt::format("{}: name and external.name conflict; only use name", path));
  }
  return {};
}

// An external resource is made elsewhere: only its name may be given here.
util::Status checkExternalAlone(const Node& resource, const std::string& path) {
  if (!isExternal(resource)) {
    return {};
  }
  // Stops at the first extra key in document order: a volume `data` with `external: true` and
  // `labels` gives `volumes.data: conflicting parameters "external" and "labels" specified`.
  for (const MapEntry& entry : resource.Entries()) {
    if (entry.key != "name" && entry.key != "external" && !entry.key.starts_with("x-")) {
      return util::Error(
          fmt::format("{}: conflicting parameters \"external\" and \"{}\" specified", path, entry.key));
    }
  }
  return {};
}

// Accepts a null pointer and values that are not lists, so callers can pass a lookup result
// directly; `gpus: all`, for example, has nothing to compare. Presence of both keys is enough for
// the error, whatever their values.
util::Status checkDeviceRequests(const Node* devices) {
  if (devices == nullptr || !devices->IsSeq()) {
    return {};
  }
  for (const Node& device : devices->Items()) {
    if (device.IsMap() && device.Find("count") != nullptr && device.Find("device_ids") != nullptr) {
      return util::Error("\"count\" and \"device_ids\" attributes are exclusive");
    }
  }
  return {};
}

// Returns null as soon as a step is missing or its parent is not a mapping, as with an empty
// `deploy:`. The kind of the final value is not checked; that is up to the caller.
const Node* findPath(const Node& node, std::initializer_list<std::string_view> keys) {
  const Node* current = &node;
  for (std::string_view key : keys) {
    if (!current->IsMap()) {
      return nullptr;
    }
    current = current->Find(key);
    if (current == nullptr) {
      return nullptr;
    }
  }
  return current;
}

// Device requests can stand in two places, under `deploy` and in `gpus`, and both follow the same
// rule.
util::Status checkService(const Node& service) {
  if (!service.IsMap()) {
    return {};
  }
  if (auto status =
          checkDeviceRequests(findPath(service, {"deploy", "resources", "reservations", "devices"}));
      !status) {
    return status;
  }
  return checkDeviceRequests(service.Find("gpus"));
}

// Calls `check` with each resource and its path, such as "networks.front", in document order, and
// returns the first error. Resources without a mapping, like a network declared by its key alone,
// are passed over, so `check` can rely on getting a mapping.
template <typename Check> util::Status forEachResource(const Node& document, Check check) {
  for (const MapEntry& section : document.Entries()) {
    if (!isResourceSection(section.key) || !section.value.IsMap()) {
      continue;
    }
    for (const MapEntry& resource : section.value.Entries()) {
      if (!resource.value.IsMap()) {
        continue;
      }
      if (auto status = check(resource.value, section.key + "." + resource.key); !status) {
        return status;
      }
    }
  }
  return {};
}

} // namespace

util::Status CheckSemantics(const Node& document) {
  if (!document.IsMap()) {
    return {};
  }
  // The older external form is resolved before anything else looks at external resources.
  if (auto status = forEachResource(document, checkExternalName); !status) {
    return status;
  }
  // A separate pass, so a name conflict in any section is reported ahead of an extra attribute on
  // an earlier resource.
  if (auto status = forEachResource(document, checkExternalAlone); !status) {
    return status;
  }
  if (const Node* services = document.Find("services"); services != nullptr && services->IsMap()) {
    for (const MapEntry& service : services->Entries()) {
      if (auto status = checkService(service.value); !status) {
        return status;
      }
    }
  }
  return {};
}

} // namespace nubo::compose::schema
