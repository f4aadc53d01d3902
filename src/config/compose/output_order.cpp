/*
 * Settles which top-level sections a document mapping shows, then hands it to OrderProject; any
 * other kind of node is left as it is.
 */
#include <string_view>

#include "config/compose/normalize.h"
#include "config/compose/output_order_fields.h"

namespace nubo::compose {
namespace {

bool isEmpty(const Node& node) {
  return node.IsNull() || (node.IsMap() && node.Entries().empty()) || (node.IsSeq() && node.Items().empty());
}

} // namespace

void OrderForOutput(Node& document) {
  if (!document.IsMap()) {
    return;
  }
  // A null services section becomes an empty mapping, while the optional sections below are erased
  // when null or empty.
  if (Node* services = document.Find("services"); services == nullptr || services->IsNull()) {
    document.Set("services", Node::Map());
  }
  for (std::string_view key : {"networks", "volumes", "secrets", "configs", "models"}) {
    if (const Node* value = document.Find(key); value != nullptr && isEmpty(*value)) {
      document.Erase(key);
    }
  }
  output_order::OrderProject(document);
}

} // namespace nubo::compose
