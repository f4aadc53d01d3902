// The depends_on cycle search: a depth-first walk from every service in sorted order, each
// service's dependencies in sorted order too, so that the cycle reported does not depend on how
// the file was written. The walk keeps its own stack (a long chain of dependencies must not
// exhaust the thread's), the services on the current path by position, and the services already
// known to lead to no cycle, which are not walked again: each service is left once, so the search
// is linear in services and dependencies.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "config/compose/consistency_parts.h"

namespace nubo::compose::consistency {
namespace {

std::vector<std::string> dependencies(const Node& service) {
  std::vector<std::string> names;
  const Node* dependsOn = service.Find("depends_on");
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

// A service on the current path and the dependencies it has yet to walk.
struct Step {
  std::string name;
  const Node* service = nullptr;
  std::vector<std::string> next;
  std::size_t done = 0;
};

} // namespace

util::Status CheckDependencyCycles(const Node& services) {
  // Services are told apart by their node: one per name.
  std::unordered_set<const Node*> acyclic;
  std::unordered_map<const Node*, std::size_t> onPath;
  std::vector<Step> path;
  auto enter = [&](const std::string& name, const Node* service) {
    onPath.emplace(service, path.size());
    path.push_back(Step{name, service, dependencies(*service)});
  };
  for (const MapEntry* entry : SortedEntries(services)) {
    const Node* root = services.Find(entry->key);
    if (acyclic.contains(root)) {
      continue;
    }
    enter(entry->key, root);
    while (!path.empty()) {
      Step& top = path.back();
      if (top.done == top.next.size()) {
        // Nothing reachable from here leads back into a path through here.
        acyclic.insert(top.service);
        onPath.erase(top.service);
        path.pop_back();
        continue;
      }
      const std::string next = top.next[top.done++];
      const Node* service = services.Find(next);
      if (service == nullptr || acyclic.contains(service)) {
        continue;
      }
      if (auto seen = onPath.find(service); seen != onPath.end()) {
        std::string cycle;
        for (std::size_t i = seen->second; i < path.size(); ++i) {
          cycle += path[i].name + " -> ";
        }
        return util::Error(fmt::format("dependency cycle detected: {}{}", cycle, next));
      }
      enter(next, service);
    }
  }
  return {};
}

} // namespace nubo::compose::consistency
