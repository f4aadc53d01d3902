/*
 * Orders mappings by sorting a list of positions and then rebuilding the entries from it once.
 * OrderRecord ranks keys by a table and passes each value to its row's function or to SortDeep,
 * while SortKeys compares keys alone. Sequences keep their item order throughout.
 */
#include "config/compose/output_order_record.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace nubo::compose::output_order {
namespace {

bool isExtension(std::string_view key) { return key.starts_with("x-"); }

bool keyLess(const MapEntry& a, const MapEntry& b) { return NaturalLess(a.key, b.key); }

// With 3 fields, known keys rank 0 to 2, unknown ones 3 and x-* ones 4. The table is searched
// first, so a listed x-* key would count as known.
std::size_t rankOf(std::string_view key, std::span<const Field> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) {
      return i;
    }
  }
  return isExtension(key) ? fields.size() + 1 : fields.size();
}

// Puts the entries in the order given as positions, moving each once.
void arrange(std::vector<MapEntry>& entries, const std::vector<std::size_t>& order) {
  std::vector<MapEntry> arranged;
  arranged.reserve(entries.size());
  // The order must name each position exactly once, since an entry is moved out when it is taken.
  for (std::size_t position : order) {
    arranged.push_back(std::move(entries[position]));
  }
  entries = std::move(arranged);
}

} // namespace

void OrderRecord(Node& node, std::span<const Field> fields) {
  if (!node.IsMap()) {
    return;
  }
  std::vector<MapEntry>& entries = node.Entries();
  // Each key's rank is looked up once; the positions are sorted, and the entries moved once.
  std::vector<std::size_t> rank(entries.size());
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    rank[i] = rankOf(entries[i].key, fields);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rank[a] != rank[b]) {
      return rank[a] < rank[b];
    }
    // Two entries of equal known rank compare as equal, so the stable sort keeps their given
    // order.
    return rank[a] >= fields.size() && keyLess(entries[a], entries[b]);
  });
  arrange(entries, order);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The entries have moved but rank still uses the old positions, so order[i] leads back to the
    // right one.
    const std::size_t r = rank[order[i]];
    if (r >= fields.size()) {
      SortDeep(entries[i].value);
    } else if (fields[r].order != nullptr) {
      fields[r].order(entries[i].value);
    }
  }
}

void SortKeys(Node& node) {
  if (!node.IsMap()) {
    return;
  }
  std::vector<MapEntry>& entries = node.Entries();
  if (std::is_sorted(entries.begin(), entries.end(), keyLess)) {
    return;
  }
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keyLess(entries[a], entries[b]); });
  arrange(entries, order);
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
