#include "config/compose/node.h"

#include <algorithm>
#include <utility>

namespace nubo::compose {

Node Node::Bool(bool value) {
  Node n;
  n.kind_ = NodeKind::kBool;
  n.bool_ = value;
  return n;
}

Node Node::Int(std::int64_t value) {
  Node n;
  n.kind_ = NodeKind::kInt;
  n.int_ = value;
  return n;
}

Node Node::Float(double value) {
  Node n;
  n.kind_ = NodeKind::kFloat;
  n.float_ = value;
  return n;
}

Node Node::String(std::string value) {
  Node n;
  n.kind_ = NodeKind::kString;
  n.text_ = std::move(value);
  return n;
}

Node Node::Map() {
  Node n;
  n.kind_ = NodeKind::kMap;
  return n;
}

Node Node::Seq() {
  Node n;
  n.kind_ = NodeKind::kSeq;
  return n;
}

std::string Node::ScalarText() const {
  switch (kind_) {
  case NodeKind::kBool:
    return bool_ ? "true" : "false";
  case NodeKind::kInt:
    return std::to_string(int_);
  case NodeKind::kFloat:
    return FormatGoFloat(float_);
  case NodeKind::kString:
    return text_;
  default:
    return {};
  }
}

const Node* Node::Find(std::string_view key) const {
  if (kind_ != NodeKind::kMap) {
    return nullptr;
  }
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const MapEntry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &it->value;
}

Node* Node::Find(std::string_view key) { return const_cast<Node*>(std::as_const(*this).Find(key)); }

Node& Node::Set(std::string_view key, Node value) {
  if (Node* existing = Find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.push_back(MapEntry{std::string(key), std::move(value)});
  return entries_.back().value;
}

bool Node::Erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const MapEntry& e) { return e.key == key; });
  if (it == entries_.end()) {
    return false;
  }
  entries_.erase(it);
  return true;
}

Node& Node::Append(Node value) {
  items_.push_back(std::move(value));
  return items_.back();
}

bool operator==(const Node& a, const Node& b) {
  if (a.Kind() != b.Kind()) {
    return false;
  }
  switch (a.Kind()) {
  case NodeKind::kNull:
    return true;
  case NodeKind::kBool:
    return a.AsBool() == b.AsBool();
  case NodeKind::kInt:
    return a.AsInt() == b.AsInt();
  case NodeKind::kFloat:
    return a.AsFloat() == b.AsFloat() || (a.AsFloat() != a.AsFloat() && b.AsFloat() != b.AsFloat());
  case NodeKind::kString:
    return a.AsString() == b.AsString();
  case NodeKind::kSeq:
    return a.Items() == b.Items();
  case NodeKind::kMap:
    return std::equal(
        a.Entries().begin(), a.Entries().end(), b.Entries().begin(), b.Entries().end(),
        [](const MapEntry& x, const MapEntry& y) { return x.key == y.key && x.value == y.value; });
  }
  return false;
}

} // namespace nubo::compose
