#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/compose/consistency_parts.h"
#include "config/compose/normalize.h"

namespace nubo::compose {
namespace consistency {

std::vector<const MapEntry*> SortedEntries(const Node& map) {
  std::vector<const MapEntry*> entries;
  if (!map.IsMap()) {
    return entries;
  }
  for (const MapEntry& entry : map.Entries()) {
    entries.push_back(&entry);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MapEntry* a, const MapEntry* b) { return NaturalLess(a->key, b->key); });
  return entries;
}

util::Error Invalid(const std::string& message) { return util::Error(message + ": invalid compose project"); }

} // namespace consistency

namespace {

bool isSet(const Node* node) { return node != nullptr && !node->IsNull() && !node->ScalarText().empty(); }

bool isExternal(const Node& object) {
  const Node* external = object.Find("external");
  return external != nullptr && ((external->Kind() == NodeKind::Bool && external->AsBool()) || external->IsMap());
}

// A secret or config needs somewhere to take its content from, unless the platform already has it.
util::Status checkFileObjects(const Node* objects, std::string_view kind, std::string_view sources) {
  if (objects == nullptr) {
    return {};
  }
  for (const MapEntry* entry : consistency::SortedEntries(*objects)) {
    const Node& object = entry->value;
    if (isExternal(object) || isSet(object.Find("file")) || isSet(object.Find("environment")) ||
        isSet(object.Find("content"))) {
      continue;
    }
    return consistency::Invalid(fmt::format("{} \"{}\" must declare either {}", kind, entry->key, sources));
  }
  return {};
}

} // namespace

util::Status CheckConsistency(const Node& document) {
  const Node* services = document.Find("services");
  if (services != nullptr) {
    for (const MapEntry* entry : consistency::SortedEntries(*services)) {
      if (auto status = consistency::CheckService(entry->key, entry->value, document); !status) {
        return status;
      }
    }
  }
  if (auto status = checkFileObjects(document.Find("secrets"), "secret", "`file` or `environment`"); !status) {
    return status;
  }
  if (auto status = checkFileObjects(document.Find("configs"), "config", "`file`, `environment` or `content`");
      !status) {
    return status;
  }
  if (services != nullptr) {
    return consistency::CheckDependencyCycles(*services);
  }
  return {};
}

} // namespace nubo::compose
