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
  n.scalar_.boolean = value;
  return n;
}

Node Node::Int(std::int64_t value) {
  Node n;
  n.kind_ = NodeKind::kInt;
  n.scalar_.integer = value;
  return n;
}

Node Node::Float(double value) {
  Node n;
  n.kind_ = NodeKind::kFloat;
  n.scalar_.real = value;
  return n;
}

Node Node::String(std::string value) {
  Node n;
  n.kind_ = NodeKind::kString;
  n.payload_.emplace<std::string>(std::move(value));
  return n;
}

Node Node::Map() {
  Node n;
  n.kind_ = NodeKind::kMap;
  n.payload_.emplace<MapData>();
  return n;
}

Node Node::Seq() {
  Node n;
  n.kind_ = NodeKind::kSeq;
  n.payload_.emplace<std::vector<Node>>();
  return n;
}

std::string Node::ScalarText() const {
  switch (kind_) {
  case NodeKind::kBool:
    return AsBool() ? "true" : "false";
  case NodeKind::kInt:
    return std::to_string(AsInt());
  case NodeKind::kFloat:
    return FormatGoFloat(AsFloat());
  case NodeKind::kString:
    return AsString();
  default:
    return {};
  }
}

std::vector<MapEntry>& Node::otherEntries() {
  if (std::holds_alternative<std::monostate>(payload_)) {
    return payload_.emplace<MapData>().entries;
  }
  thread_local std::vector<MapEntry> scratch;
  scratch.clear();
  return scratch;
}

std::vector<Node>& Node::otherItems() {
  if (std::holds_alternative<std::monostate>(payload_)) {
    return payload_.emplace<std::vector<Node>>();
  }
  thread_local std::vector<Node> scratch;
  scratch.clear();
  return scratch;
}

std::size_t Node::position(const MapData& map, std::string_view key) const {
  const std::vector<MapEntry>& entries = map.entries;
  auto scan = [&] {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const MapEntry& e) { return e.key == key; });
    return static_cast<std::size_t>(it - entries.begin());
  };
  if (entries.size() <= kScanned) {
    return scan();
  }
  detail::KeyIndex* index = map.index.Get();
  if (index == nullptr) {
    index = map.index.Publish(std::make_unique<detail::KeyIndex>(entries).release());
  } else if (index->Covered() != entries.size()) {
    // Entries were changed through a reference kept across an earlier Find; a const lookup may not
    // replace an index other threads may be reading, so it scans.
    return scan();
  }
  return index->Find(entries, key);
}

const Node* Node::Find(std::string_view key) const {
  const MapData* map = mapData();
  if (kind_ != NodeKind::kMap || map == nullptr) {
    return nullptr;
  }
  const std::size_t at = position(*map, key);
  return at == map->entries.size() ? nullptr : &map->entries[at].value;
}

Node* Node::Find(std::string_view key) {
  if (MapData* map = mapData()) {
    if (detail::KeyIndex* index = map->index.Get();
        index != nullptr && index->Covered() != map->entries.size()) {
      map->index.Reset();
    }
  }
  return const_cast<Node*>(std::as_const(*this).Find(key));
}

Node& Node::Set(std::string_view key, Node value) {
  if (Node* existing = Find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  MapData* map = mapData();
  if (map == nullptr) {
    std::vector<MapEntry>& entries = otherEntries();
    entries.push_back(MapEntry{std::string(key), std::move(value)});
    return entries.back().value;
  }
  map->entries.push_back(MapEntry{std::string(key), std::move(value)});
  if (detail::KeyIndex* index = map->index.Get()) {
    index->Update(map->entries);
  }
  return map->entries.back().value;
}

bool Node::Erase(std::string_view key) {
  MapData* map = mapData();
  if (kind_ != NodeKind::kMap || map == nullptr) {
    return false;
  }
  const std::size_t at = position(*map, key);
  if (at == map->entries.size()) {
    return false;
  }
  map->entries.erase(map->entries.begin() + static_cast<std::ptrdiff_t>(at));
  // Every later entry moved up one place.
  map->index.Reset();
  return true;
}

Node& Node::Append(Node value) {
  std::vector<Node>& items = Items();
  items.push_back(std::move(value));
  return items.back();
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
