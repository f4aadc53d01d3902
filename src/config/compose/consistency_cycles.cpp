#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/compose/consistency_parts.h"

namespace nubo::compose::consistency {
namespace {

class CycleSearch {
public:
  explicit CycleSearch(const Node& services) : services_(services) {}

  // Depth first along every path from `path.back()`; the path holds the services being visited.
  util::Status Visit(std::vector<std::string>& path) {
    const Node* service = services_.Find(path.back());
    const Node* dependsOn = service != nullptr ? service->Find("depends_on") : nullptr;
    for (const std::string& next : dependencies(dependsOn)) {
      if (services_.Find(next) == nullptr || acyclic_.contains(next)) {
        continue;
      }
      if (auto seen = std::find(path.begin(), path.end(), next); seen != path.end()) {
        return util::Error(
            fmt::format("dependency cycle detected: {} -> {}", fmt::join(seen, path.end(), " -> "), next));
      }
      path.push_back(next);
      auto status = Visit(path);
      path.pop_back();
      if (!status) {
        return status;
      }
    }
    // Nothing reachable from here leads back into a path through here, so it need not be walked again.
    acyclic_.insert(path.back());
    return {};
  }

private:
  static std::vector<std::string> dependencies(const Node* dependsOn) {
    std::vector<std::string> names;
    if (dependsOn == nullptr) {
      return names;
    }
    if (dependsOn->IsSeq()) {
      for (const Node& item : dependsOn->Items()) {
        names.push_back(item.ScalarText());
      }
      std::stable_sort(names.begin(), names.end(),
                       [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
      return names;
    }
    for (const MapEntry* entry : SortedEntries(*dependsOn)) {
      names.push_back(entry->key);
    }
    return names;
  }

  const Node& services_;
  std::set<std::string, std::less<>> acyclic_;
};

} // namespace

util::Status CheckDependencyCycles(const Node& services) {
  CycleSearch search(services);
  for (const MapEntry* entry : SortedEntries(services)) {
    std::vector<std::string> path{entry->key};
    if (auto status = search.Visit(path); !status) {
      return status;
    }
  }
  return {};
}

} // namespace nubo::compose::consistency
