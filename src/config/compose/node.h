#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nubo::compose {

enum class NodeKind { kNull, kBool, kInt, kFloat, kString, kMap, kSeq };

// YAML tags that change how a value combines with an earlier one (merge keys, later files).
enum class NodeTag { kNone, kReset, kOverride };

struct MapEntry;

namespace detail {

class KeyIndex;

// Owns the key index of a mapping. Copies start without one; a move takes it along with the
// entries. The index is published atomically, so that const lookups that build it may run at once
// on several threads, as const access may on any container.
class KeyIndexSlot {
public:
  KeyIndexSlot() = default;
  KeyIndexSlot(const KeyIndexSlot& /*other*/) noexcept {}
  KeyIndexSlot(KeyIndexSlot&& other) noexcept : index_(other.release()) {}
  KeyIndexSlot& operator=(const KeyIndexSlot& other) noexcept {
    if (this != &other) {
      Reset();
    }
    return *this;
  }
  KeyIndexSlot& operator=(KeyIndexSlot&& other) noexcept {
    if (this != &other) {
      Reset(other.release());
    }
    return *this;
  }
  ~KeyIndexSlot() { Reset(); }

  KeyIndex* Get() const { return index_.load(std::memory_order_acquire); }
  // Installs `index` unless another thread did first; the index in place either way.
  KeyIndex* Publish(KeyIndex* index) const;
  // Only under exclusive access, as any change to the mapping is.
  void Reset(KeyIndex* index = nullptr) noexcept {
    KeyIndex* old = index_.load(std::memory_order_relaxed);
    if (old != index) {
      index_.store(index, std::memory_order_relaxed);
      destroy(old);
    }
  }

private:
  KeyIndex* release() noexcept {
    KeyIndex* index = index_.load(std::memory_order_relaxed);
    index_.store(nullptr, std::memory_order_relaxed);
    return index;
  }
  static void destroy(KeyIndex* index) noexcept;

  mutable std::atomic<KeyIndex*> index_{nullptr};
};

} // namespace detail

// A generic YAML value as the loader works on it: typed scalars, mappings that keep their key
// order, and sequences. Keys are always text. `Line` is the 1-based source line (0 when made
// by the loader). A mapping of more than a few entries keeps a hash index from key to position,
// so that Find and Set take constant time whatever its size. A node holds only the storage of its
// own kind, so that trees of many small values stay compact.
class Node {
public:
  Node() = default; // null
  static Node Bool(bool value);
  static Node Int(std::int64_t value);
  static Node Float(double value);
  static Node String(std::string value);
  static Node Map();
  static Node Seq();

  NodeKind Kind() const { return kind_; }
  bool IsNull() const { return kind_ == NodeKind::kNull; }
  bool IsMap() const { return kind_ == NodeKind::kMap; }
  bool IsSeq() const { return kind_ == NodeKind::kSeq; }
  bool IsString() const { return kind_ == NodeKind::kString; }
  bool IsScalar() const { return kind_ != NodeKind::kMap && kind_ != NodeKind::kSeq; }

  // The value of a node of that kind; false, 0 or "" for any other.
  bool AsBool() const { return kind_ == NodeKind::kBool && scalar_.boolean; }
  std::int64_t AsInt() const { return kind_ == NodeKind::kInt ? scalar_.integer : 0; }
  double AsFloat() const { return kind_ == NodeKind::kFloat ? scalar_.real : 0; }
  const std::string& AsString() const;
  // The plain printed form of a scalar: text as is, decimal numbers (floats in their shortest
  // form, as Go's %v prints them), "true"/"false", "" for null. Empty for collections.
  std::string ScalarText() const;

  // Mapping access; calling these on a non-mapping is a programming error (except Find, which
  // returns nullptr; Entries gives an empty list). Changes made through the mutable Entries() are
  // seen by the next Find: the index is dropped there and built again when needed. So keep no
  // reference from it across a Find and then add, remove, reorder or rename entries through that
  // reference; take it again.
  const std::vector<MapEntry>& Entries() const;
  std::vector<MapEntry>& Entries();
  const Node* Find(std::string_view key) const;
  Node* Find(std::string_view key);
  // Replaces the value of `key` in place, or appends the entry.
  Node& Set(std::string_view key, Node value);
  bool Erase(std::string_view key);

  // Sequence access; an empty list on a non-sequence.
  const std::vector<Node>& Items() const;
  std::vector<Node>& Items();
  Node& Append(Node value);

  int Line = 0;
  NodeTag Tag = NodeTag::kNone;

private:
  struct MapData {
    std::vector<MapEntry> entries;
    detail::KeyIndexSlot index;
  };

  const MapData* mapData() const { return std::get_if<MapData>(&payload_); }
  MapData* mapData() { return std::get_if<MapData>(&payload_); }
  // Mutable access on a node of another kind: storage of its own where it holds none, which
  // leaves it of its kind, else a scratch list whose changes are dropped.
  std::vector<MapEntry>& otherEntries();
  std::vector<Node>& otherItems();
  // The position of the first entry with `key`, or the number of entries.
  std::size_t position(const MapData& map, std::string_view key) const;

  NodeKind kind_ = NodeKind::kNull;
  union Scalar {
    bool boolean;
    std::int64_t integer = 0;
    double real;
  } scalar_;
  // Text of a string, entries of a mapping or items of a sequence; nothing for the rest.
  std::variant<std::monostate, std::string, MapData, std::vector<Node>> payload_;
};

struct MapEntry {
  std::string key;
  Node value;
  int keyLine = 0;
  // The YAML type the key was written as (123 is an Int key, "123" a String key); the key text is
  // its plain printed form either way.
  NodeKind keyKind = NodeKind::kString;
};

inline const std::string& Node::AsString() const {
  static const std::string kNone;
  const std::string* text = std::get_if<std::string>(&payload_);
  return text != nullptr ? *text : kNone;
}

inline const std::vector<MapEntry>& Node::Entries() const {
  static const std::vector<MapEntry> kNone;
  const MapData* map = mapData();
  return map != nullptr ? map->entries : kNone;
}

inline std::vector<MapEntry>& Node::Entries() {
  if (MapData* map = mapData()) {
    map->index.Reset();
    return map->entries;
  }
  return otherEntries();
}

inline const std::vector<Node>& Node::Items() const {
  static const std::vector<Node> kNone;
  const std::vector<Node>* items = std::get_if<std::vector<Node>>(&payload_);
  return items != nullptr ? *items : kNone;
}

inline std::vector<Node>& Node::Items() {
  if (std::vector<Node>* items = std::get_if<std::vector<Node>>(&payload_)) {
    return *items;
  }
  return otherItems();
}

// Deep equality of kind and value (mapping order included); lines and tags are ignored.
bool operator==(const Node& a, const Node& b);

// Go's strconv.FormatFloat(v, 'g', -1, 64): shortest digits that read back exactly, exponent
// form when the decimal exponent is below -4 or at least 6 ("1e+06", "123456", "1e-05", "0.0001"),
// "+Inf", "-Inf", "NaN".
std::string FormatGoFloat(double value);

// Key order of YAML mappings written from Go maps: runs of digits compare as numbers ("a9"
// before "a10"), otherwise byte order, except that a non-letter sorts before a letter at the
// first difference ("_X" before "A").
bool NaturalLess(std::string_view a, std::string_view b);

} // namespace nubo::compose
