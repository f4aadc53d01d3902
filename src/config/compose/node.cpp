#include "config/compose/node.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace nubo::compose {
namespace detail {

// Positions of a mapping's entries by key: open addressing with linear probing over position + 1
// (0 marks a free slot), kept at most half full. A key written twice is found at its first place,
// as a scan from the front would find it. `Covered` is how many entries it has taken in: fewer
// than the mapping holds means entries were added behind its back.
class KeyIndex {
public:
  explicit KeyIndex(const std::vector<MapEntry>& entries) { rebuild(entries, entries.size()); }

  std::size_t Covered() const { return covered_; }

  // The position of `key`, or entries.size().
  std::size_t Find(const std::vector<MapEntry>& entries, std::string_view key) const {
    for (std::size_t slot = hashOf(key) & mask();; slot = (slot + 1) & mask()) {
      const std::uint32_t stored = slots_[slot];
      if (stored == 0) {
        return entries.size();
      }
      if (entries[stored - 1].key == key) {
        return stored - 1;
      }
    }
  }

  // Takes in the entries appended since the last call.
  void Update(const std::vector<MapEntry>& entries) {
    if (entries.size() * 2 > slots_.size()) {
      rebuild(entries, entries.size());
      return;
    }
    while (covered_ < entries.size()) {
      insert(entries, covered_++);
    }
  }

private:
  static std::size_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

  std::size_t mask() const { return slots_.size() - 1; }

  void rebuild(const std::vector<MapEntry>& entries, std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) {
      capacity *= 2;
    }
    slots_.assign(capacity, 0);
    for (covered_ = 0; covered_ < count; ++covered_) {
      insert(entries, covered_);
    }
  }

  void insert(const std::vector<MapEntry>& entries, std::size_t position) {
    const std::string& key = entries[position].key;
    for (std::size_t slot = hashOf(key) & mask();; slot = (slot + 1) & mask()) {
      std::uint32_t& stored = slots_[slot];
      if (stored == 0) {
        stored = static_cast<std::uint32_t>(position + 1);
        return;
      }
      if (entries[stored - 1].key == key) {
        return;
      }
    }
  }

  std::vector<std::uint32_t> slots_;
  std::size_t covered_ = 0;
};

KeyIndex* KeyIndexSlot::Publish(KeyIndex* index) const {
  KeyIndex* expected = nullptr;
  if (index_.compare_exchange_strong(expected, index, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return index;
  }
  delete index; // NOLINT(cppcoreguidelines-owning-memory): another thread's copy won
  return expected;
}

void KeyIndexSlot::destroy(KeyIndex* index) noexcept {
  delete index; // NOLINT(cppcoreguidelines-owning-memory)
}

} // namespace detail

namespace {

// Up to this many entries a scan is as quick as a lookup and no index is kept.
constexpr std::size_t kScanned = 8;

} // namespace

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

std::size_t Node::position(std::string_view key) const {
  if (entries_.size() <= kScanned) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const MapEntry& e) { return e.key == key; });
    return static_cast<std::size_t>(it - entries_.begin());
  }
  detail::KeyIndex* index = index_.Get();
  if (index == nullptr) {
    index = index_.Publish(std::make_unique<detail::KeyIndex>(entries_).release());
  } else if (index->Covered() != entries_.size()) {
    // Entries were changed through a reference kept across an earlier Find; a const lookup may not
    // replace an index other threads may be reading, so it scans.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const MapEntry& e) { return e.key == key; });
    return static_cast<std::size_t>(it - entries_.begin());
  }
  return index->Find(entries_, key);
}

const Node* Node::Find(std::string_view key) const {
  if (kind_ != NodeKind::kMap) {
    return nullptr;
  }
  const std::size_t at = position(key);
  return at == entries_.size() ? nullptr : &entries_[at].value;
}

Node* Node::Find(std::string_view key) {
  if (detail::KeyIndex* index = index_.Get(); index != nullptr && index->Covered() != entries_.size()) {
    index_.Reset();
  }
  return const_cast<Node*>(std::as_const(*this).Find(key));
}

Node& Node::Set(std::string_view key, Node value) {
  if (Node* existing = Find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  entries_.push_back(MapEntry{std::string(key), std::move(value)});
  if (detail::KeyIndex* index = index_.Get()) {
    index->Update(entries_);
  }
  return entries_.back().value;
}

bool Node::Erase(std::string_view key) {
  if (kind_ != NodeKind::kMap) {
    return false;
  }
  const std::size_t at = position(key);
  if (at == entries_.size()) {
    return false;
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  // Every later entry moved up one place.
  index_.Reset();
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
