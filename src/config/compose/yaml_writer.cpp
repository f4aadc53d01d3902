// The YAML writer: one document in two-space block style, entries in the order the mappings hold
// them. Each string takes the lightest style that reads back as the same string: plain unless it
// would resolve to another type or holds indicators, breaks or unprintable characters; then single
// quotes; then double quotes with escapes (util::Quote's YAML style). Text whose only breaks are
// line feeds becomes a "|" block where it can (never a key). The analysis follows the usual
// emitter's, so strings are quoted where other writers of the format quote them.
#include "config/compose/yaml_writer.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

#include "config/compose/yaml_scalar.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace nubo::compose {
namespace {

constexpr int kIndent = 2;
constexpr std::size_t kMaxImplicitKey = 1024;
// Stands for a malformed byte among the runes of a scalar: not a character, so never printable.
constexpr char32_t kInvalidRune = 0xFFFFFFFF;

enum class Style { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral };

bool isBreak(char32_t r) { return r == '\r' || r == '\n' || r == 0x85 || r == 0x2028 || r == 0x2029; }

bool isBlank(char32_t r) { return r == ' ' || r == '\t' || isBreak(r); }

// The rune at byte `at`, kInvalidRune for a malformed byte.
struct Rune {
  char32_t value;
  std::size_t length;
};

Rune runeAt(std::string_view s, std::size_t at) {
  const util::Utf8Char c = util::DecodeUtf8(s, at);
  return {c.valid ? c.rune : kInvalidRune, c.length};
}

// Which styles can carry the text, following the usual emitter analysis of a scalar.
struct Analysis {
  bool plainAllowed = true;
  bool singleAllowed = true;
  bool blockAllowed = true;
  bool anyBreak = false;
};

Analysis analyze(std::string_view text) {
  Analysis a;
  if (text.empty()) {
    a.plainAllowed = false;
    a.blockAllowed = false;
    return a;
  }
  bool indicators = text.substr(0, 3) == "---" || text.substr(0, 3) == "...";
  bool leadingSpace = false;
  bool leadingBreak = false;
  bool trailingSpace = false;
  bool trailingBreak = false;
  bool breakSpace = false;
  bool spaceBreak = false;
  bool special = false;
  bool previousSpace = false;
  bool previousBreak = false;
  bool precededByBlank = true;
  // Runes are decoded as the walk goes, one ahead for what follows the current one.
  Rune next = runeAt(text, 0);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next.value;
    const bool first = at == 0;
    at += next.length;
    const bool last = at >= text.size();
    if (!last) {
      next = runeAt(text, at);
    }
    const bool followedByBlank = last || isBlank(next.value);
    if (first) {
      if (std::u32string_view(U"#,[]{}&*!|>'\"%@`").find(c) != std::u32string_view::npos ||
          ((c == '?' || c == ':' || c == '-') && followedByBlank)) {
        indicators = true;
      }
    } else if ((c == ':' && followedByBlank) || (c == '#' && precededByBlank)) {
      indicators = true;
    }
    if (c == kInvalidRune || (!util::IsYamlPrintable(c) && c != '\n')) {
      special = true;
    }
    if (isBreak(c)) {
      a.anyBreak = true;
    }
    if (c == ' ') {
      leadingSpace = leadingSpace || first;
      trailingSpace = trailingSpace || last;
      breakSpace = breakSpace || previousBreak;
      previousSpace = true;
      previousBreak = false;
    } else if (isBreak(c)) {
      leadingBreak = leadingBreak || first;
      trailingBreak = trailingBreak || last;
      spaceBreak = spaceBreak || previousSpace;
      previousBreak = true;
      previousSpace = false;
    } else {
      previousSpace = false;
      previousBreak = false;
    }
    precededByBlank = isBlank(c);
  }
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak || a.anyBreak || indicators) {
    a.plainAllowed = false;
  }
  if (trailingSpace) {
    a.blockAllowed = false;
  }
  if (breakSpace) {
    a.singleAllowed = false;
  }
  if (spaceBreak || special) {
    a.plainAllowed = a.singleAllowed = a.blockAllowed = false;
  }
  return a;
}

// Most keys and names ("image", "svc12", "read_only") need no analysis: a letter, then letters,
// digits, '_' or '-'. Words of up to five letters may be booleans or null in some spelling and are
// read back to see.
bool isSimpleWord(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(text.front())) {
    return false;
  }
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

Style chooseStyle(std::string_view text, bool isKey) {
  if (isSimpleWord(text)) {
    // Nothing in such a word needs quotes; only what it reads back as can.
    if (text.size() > 5 || (ResolvePlainScalar(text).IsString() && !IsAmbiguousPlainText(text))) {
      return Style::kPlain;
    }
    return Style::kDoubleQuoted;
  }
  Analysis a = analyze(text);
  if (text.find('\n') != std::string_view::npos) {
    // Block scalars cannot be keys; breaks other than "\n" are kept safe in double quotes.
    bool onlyNewlines = text.find('\r') == std::string_view::npos &&
                        text.find("\xC2\x85") == std::string_view::npos &&
                        text.find("\xE2\x80\xA8") == std::string_view::npos &&
                        text.find("\xE2\x80\xA9") == std::string_view::npos;
    return a.blockAllowed && !isKey && onlyNewlines ? Style::kLiteral : Style::kDoubleQuoted;
  }
  if (!ResolvePlainScalar(text).IsString() || IsAmbiguousPlainText(text) || a.anyBreak) {
    return Style::kDoubleQuoted;
  }
  if (a.plainAllowed) {
    return Style::kPlain;
  }
  return a.singleAllowed ? Style::kSingleQuoted : Style::kDoubleQuoted;
}

void appendSingleQuoted(std::string& out, std::string_view text) {
  out += '\'';
  for (char c : text) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  out += '\'';
}

// "|" with an indentation indicator when the text starts with a space or a line break, and a
// chomping indicator that keeps exactly the final line breaks the text has.
void appendLiteral(std::string& out, std::string_view text, int indent) {
  out += '|';
  if (text.front() == ' ' || text.front() == '\n') {
    out += static_cast<char>('0' + kIndent);
  }
  std::string_view body = text;
  if (body.back() != '\n') {
    out += '-';
  } else {
    body.remove_suffix(1);
    if (body.empty() || body.back() == '\n') {
      out += '+';
    }
  }
  out += '\n';
  std::size_t start = 0;
  while (true) {
    std::size_t end = body.find('\n', start);
    std::string_view line =
        body.substr(start, end == std::string_view::npos ? body.size() - start : end - start);
    if (!line.empty()) {
      out.append(static_cast<std::size_t>(indent), ' ');
      out += line;
    }
    out += '\n';
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
}

void appendString(std::string& out, std::string_view text, bool isKey, int indent) {
  switch (chooseStyle(text, isKey)) {
  case Style::kPlain:
    out += text;
    break;
  case Style::kSingleQuoted:
    appendSingleQuoted(out, text);
    break;
  case Style::kDoubleQuoted:
    out += util::Quote(text, util::QuoteStyle::kYaml);
    break;
  case Style::kLiteral:
    appendLiteral(out, text, indent);
    return; // the block ends with its own line break
  }
  if (!isKey) {
    out += '\n';
  }
}

std::string doubledDollars(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '$') {
      out += '$';
    }
  }
  return out;
}

// A value that fits on the current line (scalars, empty collections), with its line break;
// `indent` is where the lines of a block scalar go.
void appendInline(std::string& out, const Node& node, int indent, const WriteOptions& options) {
  switch (node.Kind()) {
  case NodeKind::kNull:
    out += "null\n";
    return;
  case NodeKind::kBool:
    out += node.AsBool() ? "true\n" : "false\n";
    return;
  case NodeKind::kInt:
    fmt::format_to(std::back_inserter(out), "{}\n", node.AsInt());
    return;
  case NodeKind::kFloat: {
    std::string text = FormatGoFloat(node.AsFloat());
    out += text == "+Inf" ? ".inf" : text == "-Inf" ? "-.inf" : text == "NaN" ? ".nan" : text;
    out += '\n';
    return;
  }
  case NodeKind::kString:
    if (options.doubleDollars && node.AsString().find('$') != std::string::npos) {
      appendString(out, doubledDollars(node.AsString()), false, indent);
    } else {
      appendString(out, node.AsString(), false, indent);
    }
    return;
  case NodeKind::kMap:
    out += "{}\n";
    return;
  case NodeKind::kSeq:
    out += "[]\n";
    return;
  }
}

bool isBlockCollection(const Node& node) {
  return (node.IsMap() && !node.Entries().empty()) || (node.IsSeq() && !node.Items().empty());
}

void appendSeq(std::string& out, const Node& seq, int indent, bool firstInline, const WriteOptions& options);

// Block mapping at `indent`; with `firstInline` the first entry continues the current line
// (after "- ").
void appendMap(std::string& out, const Node& map, int indent, bool firstInline, const WriteOptions& options) {
  bool first = true;
  for (const MapEntry& e : map.Entries()) {
    if (!first || !firstInline) {
      out.append(static_cast<std::size_t>(indent), ' ');
    }
    first = false;
    const std::size_t keyStart = out.size();
    appendString(out, e.key, true, indent);
    // YAML limits an implicit key to 1024 characters; a longer one takes the explicit "? " form.
    if (out.size() - keyStart > kMaxImplicitKey) {
      out.insert(keyStart, "? ");
      out += '\n';
      out.append(static_cast<std::size_t>(indent), ' ');
    }
    out += ':';
    if (e.value.IsMap() && isBlockCollection(e.value)) {
      out += '\n';
      appendMap(out, e.value, indent + kIndent, false, options);
    } else if (isBlockCollection(e.value)) {
      out += '\n';
      appendSeq(out, e.value, indent + kIndent, false, options);
    } else {
      out += ' ';
      appendInline(out, e.value, indent + kIndent, options);
    }
  }
}

void appendSeq(std::string& out, const Node& seq, int indent, bool firstInline, const WriteOptions& options) {
  bool first = true;
  for (const Node& item : seq.Items()) {
    if (!first || !firstInline) {
      out.append(static_cast<std::size_t>(indent), ' ');
    }
    first = false;
    out += "- ";
    if (item.IsMap() && isBlockCollection(item)) {
      appendMap(out, item, indent + kIndent, true, options);
    } else if (isBlockCollection(item)) {
      appendSeq(out, item, indent + kIndent, true, options);
    } else {
      appendInline(out, item, indent + kIndent, options);
    }
  }
}

} // namespace

std::string WriteYaml(const Node& root, const WriteOptions& options) {
  std::string out;
  if (root.IsMap() && isBlockCollection(root)) {
    appendMap(out, root, 0, false, options);
  } else if (isBlockCollection(root)) {
    appendSeq(out, root, 0, false, options);
  } else {
    appendInline(out, root, kIndent, options);
  }
  return out;
}

} // namespace nubo::compose
