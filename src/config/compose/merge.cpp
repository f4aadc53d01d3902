/*
 * Lays one compose document over another in place, with the later side winning. MergeDocument
 * walks the top level and passes each service to MergeService; below that, mergeEntries and
 * mergeValue call each other down the tree, the attribute's key deciding how two values combine. A
 * reset tag removes the key from the base and an override tag replaces the value without merging.
 * Tags can survive deeper inside copied values, so DropResetValues has to run once merging is
 * over.
 */
#include "config/compose/merge.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace nubo::compose {
namespace {

bool isOneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Attributes written either as a list of KEY=VALUE or as a mapping; merged as mappings.
bool isKeyValueList(std::string_view key) {
  return isOneOf(key,
                 {"environment", "labels", "annotations", "sysctls", "args", "extra_hosts", "driver_opts"});
}

// Lists whose entries add up across files, each entry once.
bool isUnionList(std::string_view key) {
  return isOneOf(
      key, {"ports",      "expose",       "dns",        "dns_search", "dns_opt",        "cap_add",
            "cap_drop",   "security_opt", "tmpfs",      "group_add",  "external_links", "devices",
            "profiles",   "env_file",     "label_file", "links",      "volumes_from",   "device_cgroup_rules",
            "cache_from", "cache_to",     "tags",       "platforms"});
}

Node keyValueListToMap(const Node& list, std::string_view key) {
  Node map = Node::Map();
  for (const Node& item : list.Items()) {
    if (!item.IsScalar()) {
      continue;
    }
    std::string text = item.ScalarText();
    // Splits at the first "=", so "A=b=c" gives A the value "b=c". A bare "A" gets a null value,
    // which keeps it distinct from "A=" with its empty string.
    std::size_t cut = text.find('=');
    // The colon counts only when there is no "=", and the first one is used: "db:::1" maps db to
    // "::1".
    if (cut == std::string::npos && key == "extra_hosts") {
      cut = text.find(':');
    }
    if (cut == std::string::npos) {
      map.Set(text, Node());
    } else {
      map.Set(text.substr(0, cut), Node::String(text.substr(cut + 1)));
    }
  }
  return map;
}

Node namesToMap(const Node& list, const Node& value) {
  Node map = Node::Map();
  for (const Node& item : list.Items()) {
    if (item.IsScalar()) {
      map.Set(item.ScalarText(), value);
    }
  }
  return map;
}

Node asMapping(std::string_view key, const Node& node) {
  // Anything but a list comes back as it was, scalars included, so callers must still check that
  // they got a mapping.
  if (!node.IsSeq()) {
    return node;
  }
  if (key == "depends_on") {
    Node condition = Node::Map();
    // The short list form of depends_on names services only; this is the condition each of them
    // gets in the long form.
    condition.Set("condition", Node::String("service_started"));
    return namesToMap(node, condition);
  }
  if (key == "networks") {
    return namesToMap(node, Node());
  }
  return keyValueListToMap(node, key);
}

// The identity of a list entry for the lists merged by identity: a mount by its target, a
// secret or config by its source.
std::string entryIdentity(std::string_view key, const Node& item) {
  if (item.IsMap()) {
    const Node* id = item.Find(key == "volumes" ? "target" : "source");
    return id != nullptr ? id->ScalarText() : std::string();
  }
  std::string text = item.ScalarText();
  if (key == "volumes") {
    // source:target[:mode] or just target
    std::size_t first = text.find(':');
    if (first == std::string::npos) {
      return text;
    }
    std::size_t second = text.find(':', first + 1);
    // "data:/var/lib:ro" has its colons at 4 and 13, so 8 characters from 5 are taken: "/var/lib".
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  return text;
}

void mergeByIdentity(std::string_view key, Node& base, const Node& over) {
  for (const Node& item : over.Items()) {
    std::string id = entryIdentity(key, item);
    auto& items = base.Items();
    auto it =
        std::find_if(items.begin(), items.end(), [&](const Node& b) { return entryIdentity(key, b) == id; });
    // A match is replaced where it stands, keeping the order of the base. An entry without an
    // identity is appended, since two such entries cannot be told to be the same.
    if (it != items.end() && !id.empty()) {
      *it = item;
    } else {
      items.push_back(item);
    }
  }
}

void mergeUnion(Node& base, const Node& over) {
  for (const Node& item : over.Items()) {
    // Looks at the base as it grows, so repeats within the later list are dropped too: 80, 443
    // with 443, 8080, 8080 gives 80, 443, 8080.
    if (std::find(base.Items().begin(), base.Items().end(), item) == base.Items().end()) {
      base.Append(item);
    }
  }
}

void mergeValue(std::string_view key, Node& base, const Node& over);

void mergeEntries(Node& base, const Node& over) {
  for (const MapEntry& e : over.Entries()) {
    // Tested before the lookup, so a reset key that the base lacks is not added either.
    if (e.value.Tag == NodeTag::kReset) {
      base.Erase(e.key);
      continue;
    }
    Node* existing = base.Find(e.key);
    if (existing == nullptr || e.value.Tag == NodeTag::kOverride) {
      Node value = e.value;
      // Only the tag of the copied value itself is cleared, as it has now been acted on; tags
      // further inside stay.
      value.Tag = NodeTag::kNone;
      base.Set(e.key, std::move(value));
      continue;
    }
    mergeValue(e.key, *existing, e.value);
  }
}

void mergeValue(std::string_view key, Node& base, const Node& over) {
  const bool mappable = isKeyValueList(key) || key == "depends_on" || key == "networks";
  if (mappable && (base.IsSeq() != over.IsSeq() || (base.IsMap() && over.IsMap()))) {
    // Conversion works on copies, and the base is replaced only once both sides are known to be
    // mappings. A list A=1 under a mapping A: 2 thus becomes the mapping A: 2.
    Node merged = asMapping(key, base);
    if (merged.IsMap()) {
      Node overMap = asMapping(key, over);
      if (overMap.IsMap()) {
        mergeEntries(merged, overMap);
        base = std::move(merged);
        return;
      }
    }
  }
  if (base.IsMap() && over.IsMap()) {
    mergeEntries(base, over);
    return;
  }
  if (base.IsSeq() && over.IsSeq()) {
    if (isOneOf(key, {"volumes", "secrets", "configs"})) {
      mergeByIdentity(key, base, over);
      return;
    }
    if (isUnionList(key) || isKeyValueList(key)) {
      mergeUnion(base, over);
      return;
    }
  }
  // Scalars, values of different shapes and lists without a rule of their own, such as command,
  // are replaced whole.
  base = over;
}

} // namespace

// If either side is not a mapping there is nothing to combine, and the later one is taken.
void MergeService(Node& base, const Node& override) {
  if (!base.IsMap() || !override.IsMap()) {
    base = override;
    return;
  }
  mergeEntries(base, override);
}

void MergeDocument(Node& base, const Node& override) {
  for (const MapEntry& e : override.Entries()) {
    Node* existing = base.Find(e.key);
    if (e.value.Tag == NodeTag::kReset) {
      base.Erase(e.key);
    } else if (existing == nullptr || e.value.Tag == NodeTag::kOverride || !existing->IsMap() ||
               !e.value.IsMap()) {
      Node value = e.value;
      value.Tag = NodeTag::kNone;
      base.Set(e.key, std::move(value));
    } else if (e.key == "services") {
      for (const MapEntry& service : e.value.Entries()) {
        Node* known = existing->Find(service.key);
        if (known == nullptr || service.value.Tag != NodeTag::kNone) {
          // A new or tagged service is wrapped in a mapping of one entry, so that mergeEntries
          // applies its rules for adding, reset and override.
          mergeEntries(*existing, [&] {
            Node one = Node::Map();
            one.Entries().push_back(service);
            return one;
          }());
        } else {
          MergeService(*known, service.value);
        }
      }
    } else {
      // Sections such as volumes merge by resource name, and mergeValue then combines two
      // definitions of the same name.
      mergeEntries(*existing, e.value);
    }
  }
}

void DropResetValues(Node& node) {
  // Clears override tags as well as reset ones. Tagged children are removed before the descent,
  // because this line would wipe the mark they are recognized by.
  node.Tag = NodeTag::kNone;
  if (node.IsMap()) {
    auto& entries = node.Entries();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const MapEntry& e) { return e.value.Tag == NodeTag::kReset; }),
                  entries.end());
    for (MapEntry& e : entries) {
      DropResetValues(e.value);
    }
  } else if (node.IsSeq()) {
    auto& items = node.Items();
    items.erase(
        std::remove_if(items.begin(), items.end(), [](const Node& n) { return n.Tag == NodeTag::kReset; }),
        items.end());
    for (Node& n : items) {
      DropResetValues(n);
    }
  }
}

} // namespace nubo::compose
