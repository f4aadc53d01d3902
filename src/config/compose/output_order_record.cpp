#include "config/compose/output_order_record.h"

#include <algorithm>
#include <cstddef>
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
  std::stable_sort(entries.begin(), entries.end(), [&](const MapEntry& a, const MapEntry& b) {
    std::size_t ra = rankOf(a.key, fields);
    std::size_t rb = rankOf(b.key, fields);
    if (ra != rb) {
      return ra < rb;
    }
    return ra >= fields.size() && keyLess(a, b);
  });
  for (MapEntry& entry : entries) {
    std::size_t rank = rankOf(entry.key, fields);
    if (rank >= fields.size()) {
      SortDeep(entry.value);
    } else if (fields[rank].order != nullptr) {
      fields[rank].order(entry.value);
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
