// The YAML reader. The library's event parser drives a TreeBuilder that makes our Nodes directly,
// not through the library's own tree, so that lines, keys as written, local tags (!reset,
// !override) and entry order stay as the text has them, and the limits are charged as nodes appear.
// Open collections sit on a stack of frames; a mapping is built only once all its entries are
// known, which is where duplicate keys are refused and merge keys (`<<`) resolved. An alias copies
// its anchor's finished node. Size, UTF-8 and NUL bytes are checked before the parser sees the
// text: a NUL among the first bytes would make it read the text as UTF-16 or UTF-32.
#include "config/compose/yaml_reader.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "config/compose/yaml_scalar.h"
#include "util/utf8.h"

namespace nubo::compose {
namespace {

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

int lineOf(const YAML::Mark& mark) { return mark.line + 1; }

// The parser decodes the escapes "\N" and "\_" to the single bytes 0x85 and 0xA0 instead of their
// UTF-8 forms. The input is valid UTF-8, so a byte that is not can only have come from them.
std::string withEscapesAsUtf8(const std::string& value) {
  if (!util::FindInvalidUtf8(value)) {
    return value;
  }
  std::string out;
  std::size_t pos = 0;
  while (pos < value.size()) {
    const util::Utf8Char c = util::DecodeUtf8(value, pos);
    if (!c.valid) {
      out += '\xC2';
    }
    out.append(value, pos, c.length);
    pos += c.length;
  }
  return out;
}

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

// A node as it is handed to its parent: mappings need the key text as written.
struct Built {
  Node node;
  std::size_t count = 1; // nodes in the subtree, keys included
  std::string keyText;
  bool mergeKey = false;
  int line = 0;
};

struct PendingEntry {
  std::string key;
  NodeKind keyKind = NodeKind::kString;
  int keyLine = 0;
  bool merge = false;
  Node value;
  int valueLine = 0;
};

// A mapping or sequence still being read. Mapping entries are collected first so that merge
// keys and duplicates can be resolved once the whole mapping is known.
struct Frame {
  Node node;
  YAML::anchor_t anchor = YAML::NullAnchor;
  std::size_t count = 1;
  std::vector<PendingEntry> entries;
  std::optional<PendingEntry> key;
};

class TreeBuilder : public YAML::EventHandler {
public:
  TreeBuilder(std::string_view source, const YamlLimits& limits) : source_(source), limits_(limits) {}

  const std::optional<util::Error>& Failure() const { return error_; }
  std::vector<Node>& Documents() { return documents_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    // After a stray "," outside any flow collection the parser starts empty documents at the same
    // place forever; every real document starts past the one before it.
    if (documentStart_ && *documentStart_ == mark.pos) {
      fail(fmt::format("yaml: line {}: did not find expected node content", lineOf(mark)));
      return;
    }
    documentStart_ = mark.pos;
    stack_.clear();
    anchors_.clear();
    anchorNames_.clear();
    root_ = Node();
    nodes_ = 0;
    aliasNodes_ = 0;
  }

  void OnDocumentEnd() override {
    if (!error_) {
      documents_.push_back(std::move(root_));
    }
  }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (error_ || !countNewNode()) {
      return;
    }
    Built b;
    b.node.Line = lineOf(mark);
    b.line = b.node.Line;
    b.keyText = nullSpelling(mark);
    nameAnchor(anchor);
    finish(std::move(b), anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& decoded) override {
    if (error_ || !countNewNode()) {
      return;
    }
    const std::string value = withEscapesAsUtf8(decoded);
    nameAnchor(anchor);
    auto typed = typeScalar(mark, tag, value);
    if (!typed) {
      fail(typed.Err().Message());
      return;
    }
    Built b;
    b.node = std::move(typed.Value());
    b.node.Line = lineOf(mark);
    b.line = b.node.Line;
    b.node.Tag = localTag(tag);
    b.keyText = value;
    b.mergeKey = value == "<<" && (tag == "?" || tag.empty() || tag == std::string(kCoreTag) + "merge");
    finish(std::move(b), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (error_) {
      return;
    }
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      fail(fmt::format("yaml: line {}: anchor '{}' value contains itself", lineOf(mark),
                       anchorNames_[anchor]));
      return;
    }
    const Built& target = it->second;
    if (!chargeAlias(target.count)) {
      return;
    }
    nodes_ += target.count;
    if (!checkNodeLimit()) {
      return;
    }
    Built copy = target;
    copy.line = lineOf(mark);
    finish(std::move(copy), YAML::NullAnchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value /*style*/) override {
    startCollection(Node::Seq(), mark, tag, anchor);
  }

  void OnSequenceEnd() override {
    if (error_) {
      return;
    }
    Frame frame = popFrame();
    Built b{std::move(frame.node), frame.count, {}, false, 0};
    b.line = b.node.Line;
    finish(std::move(b), frame.anchor);
  }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value /*style*/) override {
    startCollection(Node::Map(), mark, tag, anchor);
  }

  void OnMapEnd() override {
    if (error_) {
      return;
    }
    Frame frame = popFrame();
    if (!resolveEntries(frame)) {
      return;
    }
    Built b{std::move(frame.node), frame.count, {}, false, 0};
    b.line = b.node.Line;
    finish(std::move(b), frame.anchor);
  }

  void OnAnchor(const YAML::Mark& /*mark*/, const std::string& name) override { pendingAnchorName_ = name; }

private:
  void fail(std::string message) {
    if (!error_) {
      error_ = util::Error(std::move(message));
    }
  }

  bool checkNodeLimit() {
    if (nodes_ > limits_.maxNodes) {
      fail(fmt::format("compose file exceeds maximum node visit limit ({})", limits_.maxNodes));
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

  void nameAnchor(YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      anchorNames_[anchor] = pendingAnchorName_;
    }
  }

  void startCollection(Node node, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    if (error_ || !countNewNode()) {
      return;
    }
    nameAnchor(anchor);
    node.Line = lineOf(mark);
    node.Tag = localTag(tag);
    Frame frame;
    frame.node = std::move(node);
    frame.anchor = anchor;
    stack_.push_back(std::move(frame));
  }

  Frame popFrame() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    return frame;
  }

  void finish(Built b, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      anchors_[anchor] = b;
    }
    if (stack_.empty()) {
      root_ = std::move(b.node);
      return;
    }
    Frame& top = stack_.back();
    top.count += b.count;
    if (top.node.IsSeq()) {
      top.node.Append(std::move(b.node));
      return;
    }
    if (!top.key) {
      if (!b.node.IsScalar()) {
        fail(fmt::format("yaml: line {}: mapping key must be a scalar, not a {}", b.line,
                         b.node.IsMap() ? "mapping" : "sequence"));
        return;
      }
      PendingEntry key;
      key.key = std::move(b.keyText);
      key.keyKind = b.node.Kind();
      key.keyLine = b.line;
      key.merge = b.mergeKey;
      top.key = std::move(key);
      return;
    }
    top.key->value = std::move(b.node);
    top.key->valueLine = b.line;
    top.entries.push_back(std::move(*top.key));
    top.key.reset();
  }

  // Builds the mapping from its collected entries: duplicates are refused, `<<` entries are
  // replaced by the entries they bring in, at their place, unless the mapping (or an earlier
  // merged mapping) has the key already.
  bool resolveEntries(Frame& frame) {
    std::unordered_map<std::string, int> own;
    for (const PendingEntry& e : frame.entries) {
      if (e.merge) {
        continue;
      }
      auto [it, inserted] = own.emplace(e.key, e.keyLine);
      if (!inserted) {
        fail(fmt::format("line {}: mapping key \"{}\" already defined at line {}", e.keyLine, e.key,
                         it->second));
        return false;
      }
    }
    std::unordered_set<std::string> merged;
    std::vector<MapEntry>& out = frame.node.Entries();
    out.reserve(frame.entries.size());
    for (PendingEntry& e : frame.entries) {
      if (!e.merge) {
        out.push_back(MapEntry{std::move(e.key), std::move(e.value), e.keyLine, e.keyKind});
        continue;
      }
      std::vector<Node*> sources;
      if (e.value.IsMap()) {
        sources.push_back(&e.value);
      } else if (e.value.IsSeq() && std::all_of(e.value.Items().begin(), e.value.Items().end(),
                                                [](const Node& n) { return n.IsMap(); })) {
        for (Node& item : e.value.Items()) {
          sources.push_back(&item);
        }
      } else {
        fail(fmt::format("yaml: line {}: map merge requires map or sequence of maps as the value",
                         e.valueLine));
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

  // Offset just past the tag and anchor written before the node at `mark`.
  std::size_t skipProperties(const YAML::Mark& mark) const {
    std::size_t i = mark.pos < 0 ? source_.size() : static_cast<std::size_t>(mark.pos);
    while (i < source_.size()) {
      char c = source_[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i;
      } else if (c == '#') {
        while (i < source_.size() && source_[i] != '\n') {
          ++i;
        }
      } else if (c == '!' || c == '&') {
        while (i < source_.size() && source_[i] != ' ' && source_[i] != '\t' && source_[i] != '\n') {
          ++i;
        }
      } else {
        break;
      }
    }
    return i;
  }

  // The text of a null node, for when it is a mapping key (`~: x` has the key "~").
  std::string nullSpelling(const YAML::Mark& mark) const {
    std::string_view rest = source_.substr(std::min(skipProperties(mark), source_.size()));
    for (std::string_view form : {"~", "null", "Null", "NULL"}) {
      if (rest.substr(0, form.size()) == form &&
          (rest.size() == form.size() ||
           std::string_view(" \t\r\n:,]}#").find(rest[form.size()]) != std::string_view::npos)) {
        return std::string(form);
      }
    }
    return {};
  }

  bool quotedInSource(const YAML::Mark& mark) const {
    std::size_t i = skipProperties(mark);
    return i < source_.size() && std::string_view("\"'|>").find(source_[i]) != std::string_view::npos;
  }

  static NodeTag localTag(const std::string& tag) {
    if (tag == "!reset") {
      return NodeTag::kReset;
    }
    if (tag == "!override") {
      return NodeTag::kOverride;
    }
    return NodeTag::kNone;
  }

  util::Result<Node> typeScalar(const YAML::Mark& mark, const std::string& tag,
                                const std::string& value) const {
    if (tag == "!") {
      return Node::String(value);
    }
    if (tag == "?" || tag.empty()) {
      return ResolvePlainScalar(value);
    }
    if (tag.rfind(kCoreTag, 0) != 0) {
      // Local tags (!reset, !override, anything else) leave the value typed as written.
      return quotedInSource(mark) ? Node::String(value) : ResolvePlainScalar(value);
    }
    std::string_view kind = std::string_view(tag).substr(kCoreTag.size());
    auto invalid = [&] {
      return util::Error(
          fmt::format("yaml: line {}: cannot decode `{}` as a !!{}", lineOf(mark), value, kind));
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
    return Node::String(value);
  }

  std::string_view source_;
  const YamlLimits& limits_;
  std::optional<util::Error> error_;
  std::vector<Node> documents_;
  std::optional<int> documentStart_;
  std::vector<Frame> stack_;
  Node root_;
  std::unordered_map<YAML::anchor_t, Built> anchors_;
  std::unordered_map<YAML::anchor_t, std::string> anchorNames_;
  std::string pendingAnchorName_;
  std::size_t nodes_ = 0;
  std::size_t aliasNodes_ = 0;
};

std::size_t lineAtOffset(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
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
  // YAML allows no NUL anywhere, and the parser would take one among the first four bytes as the
  // sign of UTF-16 or UTF-32 and read the UTF-8 text as garbage.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return util::Error(
        fmt::format("yaml: control characters are not allowed at line {}", lineAtOffset(text, nul)));
  }
  std::istringstream input{std::string(text)};
  TreeBuilder builder(text, limits);
  try {
    YAML::Parser parser(input);
    while (parser.HandleNextDocument(builder)) {
      if (builder.Failure()) {
        return *builder.Failure();
      }
    }
  } catch (const YAML::DeepRecursion& e) {
    return util::Error(fmt::format("yaml: line {}: document nests too deeply", e.mark.line + 1));
  } catch (const YAML::Exception& e) {
    // A syntax error wins over a fault found earlier in the same document, as the whole
    // document would be parsed before its content is judged.
    if (e.mark.is_null()) {
      return util::Error("yaml: " + e.msg);
    }
    return util::Error(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
  } catch (const std::exception& e) {
    return util::Error(fmt::format("yaml: {}", e.what()));
  }
  if (builder.Failure()) {
    return *builder.Failure();
  }
  return std::move(builder.Documents());
}

} // namespace nubo::compose
