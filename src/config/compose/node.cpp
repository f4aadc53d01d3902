#include "config/compose/node.h"

#include <algorithm>
#include <utility>

namespace nubo::compose {

Node Node::Bool(bool value) {
  Node n;
  n.kind_ = NodeKind::Bool;
  n.bool_ = value;
  return n;
}

Node Node::Int(std::int64_t value) {
  Node n;
  n.kind_ = NodeKind::Int;
  n.int_ = value;
  return n;
}

Node Node::Float(double value) {
  Node n;
  n.kind_ = NodeKind::Float;
  n.float_ = value;
  return n;
}

Node Node::String(std::string value) {
  Node n;
  n.kind_ = NodeKind::String;
  n.text_ = std::move(value);
  return n;
}

Node Node::Map() {
  Node n;
  n.kind_ = NodeKind::Map;
  return n;
}

Node Node::Seq() {
  Node n;
  n.kind_ = NodeKind::Seq;
  return n;
}

std::string Node::ScalarText() const {
  switch (kind_) {
  case NodeKind::Bool:
    return bool_ ? "true" : "false";
  case NodeKind::Int:
    return std::to_string(int_);
  case NodeKind::Float:
    return FormatGoFloat(float_);
  case NodeKind::String:
    return text_;
  default:
    return {};
  }
}

const Node* Node::Find(std::string_view key) const {
  if (kind_ != NodeKind::Map) {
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
  case NodeKind::Null:
    return true;
  case NodeKind::Bool:
    return a.AsBool() == b.AsBool();
  case NodeKind::Int:
    return a.AsInt() == b.AsInt();
  case NodeKind::Float:
    return a.AsFloat() == b.AsFloat() || (a.AsFloat() != a.AsFloat() && b.AsFloat() != b.AsFloat());
  case NodeKind::String:
    return a.AsString() == b.AsString();
  case NodeKind::Seq:
    return a.Items() == b.Items();
  case NodeKind::Map:
    return std::equal(
        a.Entries().begin(), a.Entries().end(), b.Entries().begin(), b.Entries().end(),
        [](const MapEntry& x, const MapEntry& y) { return x.key == y.key && x.value == y.value; });
  }
  return false;
}

} // namespace nubo::compose
