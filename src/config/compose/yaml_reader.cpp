// The YAML reader. The event layer (yaml_events.cpp) drives a TreeBuilder that makes our Nodes
// directly, not through a library's tree, so that lines, keys as written, local tags (!reset,
// !override) and entry order stay as the text has them, and the limits are charged as nodes appear.
// Open collections sit on a stack of frames; a mapping's entries go in as they come, and once all
// are known its duplicate keys are refused and its merge keys (`<<`) resolved. An alias copies its
// anchor's finished node. A fault found in a document is reported once the document has been
// read to its end, so a syntax error later in the same document wins, as it always has. Size,
// UTF-8 and NUL bytes are checked before the parser sees the text.
#include "config/compose/yaml_reader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "config/compose/yaml_events.h"
#include "config/compose/yaml_scalar.h"
#include "util/utf8.h"

namespace nubo::compose {
namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Mappings up to this size look for duplicate keys pairwise, without hashing.
constexpr std::size_t kSmallMapping = 8;
// Room made for a mapping's entries at its start: most hold a few.
constexpr std::size_t kFirstEntries = 4;

std::size_t countNodes(const Node& node) {
  std::size_t n = 1;
  for (const MapEntry& e : node.Entries()) {
    n += 1 + countNodes(e.value);
  }
  for (const Node& item : node.Items()) {
    n += countNodes(item);
  }
  return n;
}

// A finished node kept under its anchor, for the aliases that copy it.
struct Anchored {
  Node node;
  std::size_t count = 1; // nodes in the subtree, keys included
  std::string keyText;   // a scalar's text as written, for use as a key
  bool mergeKey = false;
};

// A `<<` entry of a mapping being read: its place among the entries and its value's line.
struct MergeAt {
  std::size_t index = 0;
  int line = 0;
};

// A mapping or sequence still being read. Mapping entries go straight into the node as their
// values arrive; the duplicate check and the merge keys wait for the end of the mapping.
struct Frame {
  Node node;
  std::string anchor;
  std::size_t count = 1;
  bool haveKey = false; // a mapping's key read, its value not yet
  std::string key;
  NodeKind keyKind = NodeKind::kString;
  int keyLine = 0;
  bool keyMerges = false;
  std::vector<MergeAt> merges;
};

NodeTag localTag(std::string_view tag) {
  if (tag == "!reset") {
    return NodeTag::kReset;
  }
  if (tag == "!override") {
    return NodeTag::kOverride;
  }
  return NodeTag::kNone;
}

// Whether plain text is a string under the core rules by its first character alone: every null,
// bool, int and float starts with one of these (most keys and values do not).
bool plainIsString(std::string_view text) {
  return !text.empty() &&
         std::string_view("~nNtTfF+-.0123456789").find(text.front()) == std::string_view::npos;
}

// Whether a scalar is a string without looking further: not under a core tag, and quoted, block,
// tagged "!" or plain text that no other type starts like.
bool plainlyString(const YamlEvent& e) {
  if (!e.tag.empty() && e.tag.substr(0, kCoreTag.size()) == kCoreTag) {
    return false;
  }
  return e.tag == "!" || e.style != YamlScalarStyle::kPlain || plainIsString(e.text);
}

// Our typing of a scalar: untagged plain text by the YAML 1.2 core rules, quoted and block text
// as strings, the core tags checked, local tags leaving the value typed as written.
util::Result<Node> typeScalar(const YamlEvent& e) {
  const std::string_view value = e.text;
  if (plainlyString(e)) {
    return Node::String(std::string(value));
  }
  if (e.tag.empty() || e.tag.substr(0, kCoreTag.size()) != kCoreTag) {
    return ResolvePlainScalar(value);
  }
  const std::string_view kind = e.tag.substr(kCoreTag.size());
  auto invalid = [&] {
    return util::Error(fmt::format("yaml: line {}: cannot decode `{}` as a !!{}", e.line, value, kind));
  };
  if (kind == "int") {
    auto i = ParseYamlInt(value);
    return i ? util::Result<Node>(Node::Int(*i)) : invalid();
  }
  if (kind == "float") {
    if (auto f = ParseYamlFloat(value)) {
      return Node::Float(*f);
    }
    auto i = ParseYamlInt(value);
    return i ? util::Result<Node>(Node::Float(static_cast<double>(*i))) : invalid();
  }
  if (kind == "bool") {
    Node b = ResolvePlainScalar(value);
    return b.Kind() == NodeKind::kBool ? util::Result<Node>(std::move(b)) : invalid();
  }
  if (kind == "null") {
    return Node();
  }
  return Node::String(std::string(value));
}

class TreeBuilder {
public:
  TreeBuilder(const YamlLimits& limits, std::size_t maxNodes) : limits_(limits), maxNodes_(maxNodes) {}

  // Whether reading should stop: a fault that ends the stream at once, or a document with a fault
  // read to its end.
  bool Stopped() const { return stopped_; }
  const std::optional<util::Error>& Failure() const { return error_; }
  std::vector<Node>& Documents() { return documents_; }

  void Handle(const YamlEvent& e) {
    if (e.type == YamlEventType::kDocumentEnd) {
      onDocumentEnd();
      return;
    }
    if (error_) {
      return;
    }
    switch (e.type) {
    case YamlEventType::kDocumentStart:
      onDocumentStart();
      break;
    case YamlEventType::kScalar:
      onScalar(e);
      break;
    case YamlEventType::kAlias:
      onAlias(e);
      break;
    case YamlEventType::kSequenceStart:
      startCollection(Node::Seq(), e);
      break;
    case YamlEventType::kMappingStart:
      startCollection(Node::Map(), e);
      break;
    case YamlEventType::kSequenceEnd:
    case YamlEventType::kMappingEnd:
      endCollection();
      break;
    default:
      break;
    }
  }

private:
  void onDocumentStart() {
    stack_.clear();
    anchors_.clear();
    root_ = Node();
    nodes_ = 0;
    aliasNodes_ = 0;
  }

  void onDocumentEnd() {
    if (error_) {
      stopped_ = true;
      return;
    }
    documents_.push_back(std::move(root_));
  }

  // Whether the next node is a mapping's key.
  bool atKey() const { return !stack_.empty() && stack_.back().node.IsMap() && !stack_.back().haveKey; }

  void setKey(std::string text, NodeKind kind, int line, bool merges) {
    Frame& top = stack_.back();
    top.count += 1;
    top.haveKey = true;
    top.key = std::move(text);
    top.keyKind = kind;
    top.keyLine = line;
    top.keyMerges = merges;
  }

  void onScalar(const YamlEvent& e) {
    if (!countNewNode()) {
      return;
    }
    const bool merges = e.text == "<<" && ((e.tag.empty() && e.style == YamlScalarStyle::kPlain) ||
                                           e.tag == std::string(kCoreTag) + "merge");
    if (plainlyString(e)) {
      if (e.anchor.empty() && atKey()) {
        setKey(std::string(e.text), NodeKind::kString, e.line, merges); // the common key: text is all
        return;
      }
      addScalar(Node::String(std::string(e.text)), e, merges);
      return;
    }
    auto typed = typeScalar(e);
    if (!typed) {
      fail(typed.Err().Message());
      return;
    }
    addScalar(std::move(typed.Value()), e, merges);
  }

  void addScalar(Node node, const YamlEvent& e, bool merges) {
    node.Line = e.line;
    node.Tag = localTag(e.tag);
    if (!e.anchor.empty()) {
      anchors_.insert_or_assign(std::string(e.anchor), Anchored{node, 1, std::string(e.text), merges});
    }
    if (atKey()) {
      setKey(std::string(e.text), node.Kind(), e.line, merges);
      return;
    }
    place(std::move(node), 1, e.line);
  }

  void onAlias(const YamlEvent& e) {
    auto it = anchors_.find(std::string(e.text));
    if (it == anchors_.end()) {
      const bool open =
          std::any_of(stack_.begin(), stack_.end(), [&](const Frame& f) { return f.anchor == e.text; });
      if (open) {
        fail(fmt::format("yaml: line {}: anchor '{}' value contains itself", e.line, e.text));
      } else {
        fail(fmt::format("yaml: line {}: the referenced anchor is not defined", e.line));
        stopped_ = true;
      }
      return;
    }
    const Anchored& target = it->second;
    if (!chargeAlias(target.count)) {
      return;
    }
    nodes_ += target.count;
    if (!checkNodeLimit()) {
      return;
    }
    if (atKey() && target.node.IsScalar()) {
      setKey(target.keyText, target.node.Kind(), e.line, target.mergeKey);
      return;
    }
    place(Node(target.node), target.count, e.line);
  }

  void startCollection(Node node, const YamlEvent& e) {
    if (stack_.size() >= limits_.maxDepth) {
      fail(fmt::format("yaml: line {}: document nests too deeply", e.line));
      stopped_ = true;
      return;
    }
    if (!countNewNode()) {
      return;
    }
    node.Line = e.line;
    node.Tag = localTag(e.tag);
    if (node.IsMap()) {
      node.Entries().reserve(kFirstEntries);
    }
    Frame& frame = stack_.emplace_back();
    frame.node = std::move(node);
    frame.anchor = std::string(e.anchor);
    if (!frame.anchor.empty()) {
      // A redefined anchor names this node from here on, so an alias inside it is a cycle.
      anchors_.erase(frame.anchor);
    }
  }

  void endCollection() {
    Frame& frame = stack_.back();
    if (frame.node.IsMap() && !resolveEntries(frame)) {
      return;
    }
    if (!frame.anchor.empty()) {
      anchors_.insert_or_assign(frame.anchor, Anchored{frame.node, frame.count, {}, false});
    }
    Node node = std::move(frame.node);
    const std::size_t count = frame.count;
    stack_.pop_back();
    const int line = node.Line;
    place(std::move(node), count, line);
  }

  // Puts a finished node in its place: the document's root, a sequence's item or a mapping's value
  // (a collection read where a key belongs is refused).
  void place(Node node, std::size_t count, int line) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& top = stack_.back();
    top.count += count;
    if (top.node.IsSeq()) {
      top.node.Items().push_back(std::move(node));
      return;
    }
    if (!top.haveKey) {
      fail(fmt::format("yaml: line {}: mapping key must be a scalar, not a {}", line,
                       node.IsMap() ? "mapping" : "sequence"));
      return;
    }
    std::vector<MapEntry>& entries = top.node.Entries();
    if (top.keyMerges) {
      top.merges.push_back(MergeAt{entries.size(), line});
    }
    MapEntry& entry = entries.emplace_back();
    entry.key = std::move(top.key);
    entry.value = std::move(node);
    entry.keyLine = top.keyLine;
    entry.keyKind = top.keyKind;
    top.haveKey = false;
  }

  void fail(std::string message) {
    if (!error_) {
      error_ = util::Error(std::move(message));
    }
  }

  bool checkNodeLimit() {
    if (nodes_ > maxNodes_) {
      fail(fmt::format("compose file exceeds maximum node visit limit ({})", maxNodes_));
      return false;
    }
    return true;
  }

  bool countNewNode() {
    ++nodes_;
    return checkNodeLimit();
  }

  // Nodes copied by aliases and merge keys are charged before copying, so a document built to
  // explode fails before it takes memory.
  bool chargeAlias(std::size_t count) {
    aliasNodes_ += count;
    if (aliasNodes_ > limits_.maxAliasNodes) {
      fail("yaml: document contains excessive aliasing");
      return false;
    }
    return true;
  }

  // Refuses a key written twice in the mapping (merge entries aside). Small mappings, the common
  // case, are scanned pairwise; larger ones through a hash of the keys.
  bool refuseDuplicates(const Frame& frame) {
    const std::vector<MapEntry>& entries = frame.node.Entries();
    std::vector<bool> merge(entries.size(), false);
    for (const MergeAt& m : frame.merges) {
      merge[m.index] = true;
    }
    auto refuse = [&](const MapEntry& again, int first) {
      fail(fmt::format("line {}: mapping key \"{}\" already defined at line {}", again.keyLine, again.key,
                       first));
      return false;
    };
    if (entries.size() <= kSmallMapping) {
      for (std::size_t i = 1; i < entries.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (!merge[i] && !merge[j] && entries[i].key == entries[j].key) {
            return refuse(entries[i], entries[j].keyLine);
          }
        }
      }
      return true;
    }
    std::unordered_map<std::string_view, int> seen;
    seen.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (merge[i]) {
        continue;
      }
      auto [it, inserted] = seen.emplace(entries[i].key, entries[i].keyLine);
      if (!inserted) {
        return refuse(entries[i], it->second);
      }
    }
    return true;
  }

  // Finishes a mapping: duplicates are refused, `<<` entries are replaced by the entries they bring
  // in, at their place, unless the mapping (or an earlier merged mapping) has the key already.
  bool resolveEntries(Frame& frame) {
    if (!refuseDuplicates(frame)) {
      return false;
    }
    if (frame.merges.empty()) {
      return true;
    }
    std::vector<MapEntry> written = std::move(frame.node.Entries());
    std::unordered_set<std::string> own;
    std::size_t next = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (next < frame.merges.size() && frame.merges[next].index == i) {
        ++next;
      } else {
        own.insert(written[i].key);
      }
    }
    std::unordered_set<std::string> merged;
    std::vector<MapEntry>& out = frame.node.Entries();
    out.clear();
    out.reserve(written.size());
    next = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (next >= frame.merges.size() || frame.merges[next].index != i) {
        out.push_back(std::move(written[i]));
        continue;
      }
      const int valueLine = frame.merges[next++].line;
      Node& value = written[i].value;
      std::vector<Node*> sources;
      if (value.IsMap()) {
        sources.push_back(&value);
      } else if (value.IsSeq() && std::all_of(value.Items().begin(), value.Items().end(),
                                              [](const Node& n) { return n.IsMap(); })) {
        for (Node& item : value.Items()) {
          sources.push_back(&item);
        }
      } else {
        fail(
            fmt::format("yaml: line {}: map merge requires map or sequence of maps as the value", valueLine));
        return false;
      }
      for (Node* source : sources) {
        for (MapEntry& m : source->Entries()) {
          if (own.contains(m.key) || !merged.insert(m.key).second) {
            continue;
          }
          if (!chargeAlias(1 + countNodes(m.value))) {
            return false;
          }
          out.push_back(std::move(m));
        }
      }
    }
    return true;
  }

  const YamlLimits& limits_;
  std::size_t maxNodes_;
  std::optional<util::Error> error_;
  bool stopped_ = false;
  std::vector<Node> documents_;
  std::vector<Frame> stack_;
  Node root_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t nodes_ = 0;
  std::size_t aliasNodes_ = 0;
};

std::size_t lineAtOffset(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The parser's complaints in the words this reader has always used where one means the other, so
// that what users (and their scripts) read stays the same. An empty `ours` stands for "end of ...
// not found" with the innermost collection open at the fault: the collection met something that
// cannot continue it.
struct SyntaxWording {
  std::string_view parser;
  std::string_view ours;
};
constexpr SyntaxWording kSyntaxWordings[] = {
    {"invalid nested block mapping on the same line", "illegal map value"},
    {"invalid multiline plain key", "illegal map value"},
    {"invalid mapping in plain multiline", "illegal map value"},
    {"invalid multiline double-quoted scalar used as key", "illegal map value"},
    {"invalid multiline single-quoted scalar used as key", "illegal map value"},
    {"Indentation used tabs for ':' indicator", "illegal map value"},
    {"tab character may not be used as indentation", "illegal map value"},
    {"cannot use tab for indentation of block entry", "illegal block entry"},
    {"block sequence on the same line as a mapping key", "illegal block entry"},
    {"block sequence on the same line as a previous item", "illegal block entry"},
    {"illegal block sequence on the same line as anchor", "illegal block entry"},
    {"invalid tab character as indent instead of space", "illegal tab when looking for indentation"},
    {"could not find expected ':'", "illegal map value"},
    {"illegal block sequence on the same line as the tag", "illegal block entry"},
    {"block scalar no linebreak found", "unexpected character in block scalar"},
    {"wrongly indented block scalar in block mode", "unexpected character in block scalar"},
    {"indentation indicator 0", "cannot set zero indentation for a block scalar"},
    {"mismatched flow mapping end", "illegal flow end"},
    {"mismatched flow sequence end", "illegal flow end"},
    {"invalid document-start marker in double-quoted scalar", "illegal document indicator in scalar"},
    {"invalid document-end marker in double-quoted scalar", "illegal document indicator in scalar"},
    {"invalid document-start marker in single-quoted scalar", "illegal document indicator in scalar"},
    {"invalid document-end marker in single-quoted scalar", "illegal document indicator in scalar"},
    {"flow sequence with invalid extra closing bracket", "illegal flow end"},
    {"flow mapping with invalid extra closing brace", "illegal flow end"},
    {"two anchors for a single value while in mapping", "cannot assign multiple anchors to the same node"},
    {"duplicate version directive", "repeated YAML directive"},
    {"invalid alias detected", "alias not found after *"},
    {"invalid anchor detected", "anchor not found after &"},
    {"missing '>' uri terminator", "end of verbatim tag not found"},
    {"invalid indentation in mapping", ""},
    {"invalid value after mapping", ""},
    {"did not find expected key", ""},
    {"wrong indendation in sequence while in mapping", ""},
    {"invalid block mapping key on same line as previous key", ""},
    {"invalid scalar at the end of block sequence", ""},
    {"wrongly indented sequence item", ""},
    {"block scalar with wrongly indented line after spaces only", ""},
    {"invalid trailing content after double-quoted scalar", ""},
    {"invalid trailing content after single-quoted scalar", ""},
    {"unexpected alias", ""},
    {"missing comma in flow mapping", ""},
    {"missing comma in flow sequence", ""},
    {"flow sequence without a closing bracket", ""},
    {"wrongly indented flow mapping", ""},
    {"wrongly indented flow sequence", ""},
    {"Illegal placement of ':' indicator", ""},
    {"invalid document start indicator in a flow sequence", ""},
};

// Line of the first ":" indicator at or after `offset`: where a multi-line key turns out to be one.
int lineOfNextColon(std::string_view text, std::size_t offset) {
  for (std::size_t i = offset; i < text.size(); ++i) {
    if (text[i] == ':' && (i + 1 == text.size() || text[i + 1] == ' ' || text[i + 1] == '\n')) {
      return static_cast<int>(lineAtOffset(text, i));
    }
  }
  return 0;
}

// `innermost` names the innermost collection open at the fault ("map", "sequence flow"...), empty
// at the top level.
std::string syntaxMessage(const YamlSyntaxError& error, std::string_view text, std::string_view innermost) {
  std::string message = error.message;
  int line = error.line;
  constexpr std::string_view kEscape = "invalid escape '";
  constexpr std::string_view kPlainStart = "plain scalar cannot start with '";
  if (error.offset < text.size() && text[error.offset] == ',') {
    // A "," outside any flow collection: the text holds no node where one was looked for.
    message = "did not find expected node content";
  } else if (message.starts_with(kEscape) && message.size() > kEscape.size()) {
    message = fmt::format("unknown escape character: {}", message.substr(kEscape.size(), 1));
  } else if (message.starts_with(kPlainStart) && message.size() == kPlainStart.size() + 2) {
    message = "unknown token"; // a reserved indicator (@, `, %) starting a value
  }
  if ((message.starts_with("invalid multiline") && message.ends_with("key")) ||
      message == "could not find expected ':'") {
    line = std::max(line, lineOfNextColon(text, error.offset));
  }
  for (const SyntaxWording& w : kSyntaxWordings) {
    if (message != w.parser) {
      continue;
    }
    if (!w.ours.empty()) {
      message = w.ours;
    } else if (!innermost.empty()) {
      message = fmt::format("end of {} not found", innermost);
    }
    break;
  }
  if (line <= 0) {
    return fmt::format("yaml: {}", message);
  }
  return fmt::format("yaml: line {}: {}", line, message);
}

} // namespace

util::Result<std::vector<Node>> ParseYaml(std::string_view text, const YamlLimits& limits) {
  if (text.size() > limits.maxBytes) {
    return util::Error(
        fmt::format("yaml: input of {} bytes exceeds the limit of {} bytes", text.size(), limits.maxBytes));
  }
  if (text.substr(0, kBom.size()) == kBom) {
    text.remove_prefix(kBom.size());
  }
  if (auto bad = util::FindInvalidUtf8(text)) {
    return util::Error(fmt::format("yaml: invalid UTF-8 at line {}", lineAtOffset(text, *bad)));
  }
  // YAML allows no NUL anywhere; a parser may take one among the first bytes for the sign of
  // UTF-16 or UTF-32.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return util::Error(
        fmt::format("yaml: control characters are not allowed at line {}", lineAtOffset(text, nul)));
  }
  const std::size_t maxNodes =
      std::max(limits.maxNodes, text.size() / std::max<std::size_t>(limits.bytesPerNode, 1));
  TreeBuilder builder(limits, maxNodes);
  YamlEventReader reader(text);
  std::vector<std::string_view> open; // the collections open, for the wording of syntax errors
  while (const YamlEvent* event = reader.Next()) {
    builder.Handle(*event);
    if (builder.Stopped()) {
      return *builder.Failure();
    }
    switch (event->type) {
    case YamlEventType::kMappingStart:
      open.emplace_back(event->flow ? "map flow" : "map");
      break;
    case YamlEventType::kSequenceStart:
      open.emplace_back(event->flow ? "sequence flow" : "sequence");
      break;
    case YamlEventType::kMappingEnd:
    case YamlEventType::kSequenceEnd:
      open.pop_back();
      break;
    default:
      break;
    }
  }
  if (const auto& error = reader.Error()) {
    return util::Error(syntaxMessage(*error, reader.Text(), open.empty() ? std::string_view() : open.back()));
  }
  if (builder.Failure()) {
    return *builder.Failure();
  }
  return std::move(builder.Documents());
}

} // namespace nubo::compose
