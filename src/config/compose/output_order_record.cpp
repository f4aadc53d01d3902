#include "config/compose/output_order_record.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace nubo::compose::output_order {
namespace {

bool isExtension(std::string_view key) { return key.starts_with("x-"); }

bool keyLess(const MapEntry& a, const MapEntry& b) { return NaturalLess(a.key, b.key); }

std::size_t rankOf(std::string_view key, std::span<const Field> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) {
      return i;
    }
  }
  return isExtension(key) ? fields.size() + 1 : fields.size();
}

} // namespace

void OrderRecord(Node& node, std::span<const Field> fields) {
  if (!node.IsMap()) {
    return;
  }
  std::vector<MapEntry>& entries = node.Entries();
  // Each key's rank is looked up once, and the entries are moved once, into their place.
  struct Ranked {
    std::size_t rank;
    std::size_t position;
  };
  std::vector<Ranked> order;
  order.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    order.push_back(Ranked{rankOf(entries[i].key, fields), i});
  }
  std::stable_sort(order.begin(), order.end(), [&](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) {
      return a.rank < b.rank;
    }
    return a.rank >= fields.size() && keyLess(entries[a.position], entries[b.position]);
  });
  std::vector<MapEntry> sorted;
  sorted.reserve(entries.size());
  for (const Ranked& r : order) {
    sorted.push_back(std::move(entries[r.position]));
  }
  entries = std::move(sorted);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t rank = order[i].rank;
    if (rank >= fields.size()) {
      SortDeep(entries[i].value);
    } else if (fields[rank].order != nullptr) {
      fields[rank].order(entries[i].value);
    }
  }
}

void SortKeys(Node& node) {
  if (node.IsMap()) {
    std::stable_sort(node.Entries().begin(), node.Entries().end(), keyLess);
  }
}

void SortDeep(Node& node) {
  if (node.IsMap()) {
    SortKeys(node);
    for (MapEntry& entry : node.Entries()) {
      SortDeep(entry.value);
    }
  } else if (node.IsSeq()) {
    for (Node& item : node.Items()) {
      SortDeep(item);
    }
  }
}

} // namespace nubo::compose::output_order
