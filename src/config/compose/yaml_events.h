#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::compose {

enum class YamlEventType {
  kStreamStart,
  kStreamEnd,
  kDocumentStart,
  kDocumentEnd,
  kMappingStart,
  kMappingEnd,
  kSequenceStart,
  kSequenceEnd,
  kScalar,
  kAlias,
};

enum class YamlScalarStyle { kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

// One parse event. The texts belong to the reader and stay valid until its next call to Next.
struct YamlEvent {
  YamlEventType type = YamlEventType::kStreamStart;
  std::string_view text;   // a scalar's value (escapes decoded), an alias's anchor name
  std::string_view tag;    // resolved ("tag:yaml.org,2002:str", "!reset", "!"); empty when untagged
  std::string_view anchor; // empty when none
  YamlScalarStyle style = YamlScalarStyle::kPlain;
  bool flow = false;         // a collection written in [] or {}
  bool explicitMark = false; // a document begun by "---" or ended by "..."
  // 1-based line where the node starts, its anchor or tag included; an empty scalar takes the line
  // of what follows it. 0 for events without a place (an implicit document start).
  int line = 0;
};

// Where and why the parser stopped.
struct YamlSyntaxError {
  int line = 0;           // 1-based; 0 when unknown
  std::size_t offset = 0; // into the text, of the token at fault (the text's size when unknown)
  std::string message;    // the parser's own words
};

// Pulls the events of a YAML stream from the event parser, one at a time, without building a
// tree. Nothing is printed: the parser's diagnostics are collected into Error(). Where libfyaml
// 0.7.12 is known to read a scalar wrongly, the reader corrects it.
class YamlEventReader {
public:
  // `text` must outlive the reader.
  explicit YamlEventReader(std::string_view text);
  ~YamlEventReader();
  YamlEventReader(const YamlEventReader&) = delete;
  YamlEventReader& operator=(const YamlEventReader&) = delete;

  // The next event; nullptr after the stream's end or at a syntax error (Error() then tells).
  const YamlEvent* Next();
  const std::optional<YamlSyntaxError>& Error() const;
  // The text as parsed, which error offsets index: the given one, with CR LF and CR made LF.
  std::string_view Text() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The events of `text` in the notation of the YAML test suite, one a line ("+STR", "+DOC ---",
// "+MAP {} &a <tag>", "=VAL :text", "=ALI *a", "-DOC ..."); the parser's error when the text is
// not YAML. Only the parser speaks here: documents are not built, so duplicate keys pass.
util::Result<std::string> YamlEventNotation(std::string_view text);

} // namespace nubo::compose
