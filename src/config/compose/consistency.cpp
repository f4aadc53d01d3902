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
  entries.reserve(map.Entries().size());
  for (const MapEntry& entry : map.Entries()) {
    entries.push_back(&entry);
  }
  auto less = [](const MapEntry* a, const MapEntry* b) { return NaturalLess(a->key, b->key); };
  // Files often list their services in order already; a sort would still compare n log n times.
  if (!std::is_sorted(entries.begin(), entries.end(), less)) {
    std::stable_sort(entries.begin(), entries.end(), less);
  }
  return entries;
}

util::Error Invalid(const std::string& message) { return util::Error(message + ": invalid compose project"); }

} // namespace consistency

util::Status CheckConsistency(const Node& document) {
  const Node* services = document.Find("services");
  if (services != nullptr) {
    for (const MapEntry* entry : consistency::SortedEntries(*services)) {
      if (auto status = consistency::CheckService(entry->key, entry->value, document); !status) {
        return status;
      }
    }
  }
  // Where secrets and configs take their content from is checked when they are made inline.
  if (services != nullptr) {
    return consistency::CheckDependencyCycles(*services);
  }
  return {};
}

} // namespace nubo::compose
