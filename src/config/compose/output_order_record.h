#pragma once

#include <span>
#include <string_view>

#include "config/compose/node.h"

// The generic parts of output ordering: a record is a mapping with a known attribute order,
// a dictionary a mapping whose keys are sorted.
namespace nubo::compose::output_order {

using OrderFn = void (*)(Node&);

// One known attribute of a record; `order` arranges its value (nullptr: nothing inside to order).
struct Field {
  std::string_view key;
  OrderFn order = nullptr;
};

// Known attributes in `fields` order, then unknown ones, then x-* ones, each group sorted with
// NaturalLess; unknown and x-* values are sorted deeply.
void OrderRecord(Node& node, std::span<const Field> fields);

// Sorts the keys of this mapping only.
void SortKeys(Node& node);

// Sorts the keys of every mapping inside `node`, as free-form values are printed.
void SortDeep(Node& node);

template <const auto& Fields> void Record(Node& node) { OrderRecord(node, Fields); }

template <OrderFn Value> void DictOf(Node& node) {
  if (!node.IsMap()) {
    return;
  }
  SortKeys(node);
  for (MapEntry& entry : node.Entries()) {
    Value(entry.value);
  }
}

template <OrderFn Item> void ListOf(Node& node) {
  if (!node.IsSeq()) {
    return;
  }
  for (Node& item : node.Items()) {
    Item(item);
  }
}

// A dictionary of scalars (environment, labels, driver_opts...).
inline void Dict(Node& node) { SortKeys(node); }

} // namespace nubo::compose::output_order
