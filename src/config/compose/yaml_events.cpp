// The event layer over libfyaml's event parser. Its events are copied into our YamlEvent one at a
// time (texts stay in the parser's tokens until the next event), with the place of each node as the
// rest of the reader wants it: the line of its first property (anchor or tag) or else of its token;
// an empty scalar has no token, so it takes the line of the event after it, read one ahead. The
// parser's diagnostics go to a collecting diag object, never to stderr. libfyaml 0.7.12 (Debian
// 12's) misreads a few scalars, which the reader works around: it is given CR LF breaks as LF,
// single-quoted scalars with escaped quotes and block scalars are decoded here from the source.
// The YAML test suite's events check the whole layer.
#include "config/compose/yaml_events.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libfyaml.h>

#include "config/compose/yaml_source.h"

namespace nubo::compose {
namespace {

std::string_view tokenText(fy_token* token) {
  if (token == nullptr) {
    return {};
  }
  std::size_t length = 0;
  const char* text = fy_token_get_text(token, &length);
  return text == nullptr ? std::string_view() : std::string_view(text, length);
}

// 1-based line of a token's start, 0 when it has none.
int tokenLine(fy_token* token) {
  const fy_mark* mark = token == nullptr ? nullptr : fy_token_start_mark(token);
  return mark == nullptr ? 0 : mark->line + 1;
}

int eventLine(fy_event* event) {
  const fy_mark* mark = fy_event_start_mark(event);
  return mark == nullptr ? 0 : mark->line + 1;
}

YamlScalarStyle scalarStyle(fy_token* value) {
  switch (fy_token_scalar_style(value)) {
  case FYSS_SINGLE_QUOTED:
    return YamlScalarStyle::kSingleQuoted;
  case FYSS_DOUBLE_QUOTED:
    return YamlScalarStyle::kDoubleQuoted;
  case FYSS_LITERAL:
    return YamlScalarStyle::kLiteral;
  case FYSS_FOLDED:
    return YamlScalarStyle::kFolded;
  default:
    return YamlScalarStyle::kPlain;
  }
}

// The earliest of the lines known for a node; 0 when none is.
int firstLine(std::initializer_list<int> lines) {
  int first = 0;
  for (int line : lines) {
    if (line > 0 && (first == 0 || line < first)) {
      first = line;
    }
  }
  return first;
}

// A diag object that prints nothing; what the parser prints instead of collecting goes to
// `printed` when given.
fy_diag* quietDiag(std::string* printed) {
  fy_diag_cfg cfg{};
  fy_diag_cfg_default(&cfg);
  cfg.fp = nullptr;
  cfg.output_fn = [](fy_diag* /*diag*/, void* user, const char* buf, std::size_t len) {
    auto* out = static_cast<std::string*>(user);
    if (out != nullptr && out->empty()) {
      std::string_view line(buf, len);
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.remove_suffix(1);
      }
      *out = line;
    }
  };
  cfg.user = printed;
  cfg.level = FYET_ERROR;
  cfg.colorize = false;
  cfg.show_source = false;
  cfg.show_position = false;
  cfg.show_type = false;
  cfg.show_module = false;
  fy_diag* diag = fy_diag_create(&cfg);
  if (diag != nullptr) {
    fy_diag_set_collect_errors(diag, true);
  }
  return diag;
}

fy_parser* quietParser(fy_diag* diag) {
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_JSON_NONE);
  cfg.diag = diag;
  return fy_parser_create(&cfg);
}

// libfyaml's words for a tab before a block indicator; after a key's colon inside an explicit key it
// frees a simple key twice on the way (see FindTabBeforeBlockEntry, which keeps such text away).
constexpr std::string_view kTabBeforeBlockEntry = "cannot use tab for indentation of block entry";

// Parsers left as they are should FindTabBeforeBlockEntry ever miss a text: after that fault a
// parser cannot be destroyed safely. Kept reachable for the process's life, a few KiB each.
void keepParser(fy_parser* parser) {
  static std::mutex guard;
  static auto* kept = new std::vector<fy_parser*>(); // never destroyed, so never reported as a leak
  const std::lock_guard<std::mutex> lock(guard);
  kept->push_back(parser);
}

} // namespace

struct YamlEventReader::State {
  std::string_view text;
  std::string lineFeeds; // the text with its CR LF and CR breaks made LF, when it has any
  fy_diag* diag = nullptr;
  fy_parser* parser = nullptr;
  fy_event* current = nullptr;
  std::optional<fy_event*> ahead; // read ahead for an empty scalar's line; may hold nullptr
  bool ended = false;
  YamlEvent event;
  std::optional<YamlSyntaxError> error;
  std::string printed; // the first diagnostic the parser printed instead of collecting it
  std::string decoded; // a scalar's text where the parser's own is wrong

  ~State() {
    if (current != nullptr) {
      fy_parser_event_free(parser, current);
    }
    if (ahead && *ahead != nullptr) {
      fy_parser_event_free(parser, *ahead);
    }
    if (parser != nullptr && error && error->message == kTabBeforeBlockEntry &&
        FollowsKeyColon(text, error->offset)) {
      keepParser(parser);
    } else if (parser != nullptr) {
      fy_parser_destroy(parser);
    }
    if (diag != nullptr) {
      fy_diag_destroy(diag);
    }
  }

  fy_event* Pull() {
    if (ahead) {
      fy_event* next = *ahead;
      ahead.reset();
      return next;
    }
    return fy_parser_parse(parser);
  }

  void NoteError() {
    YamlSyntaxError found{0, text.size(), printed.empty() ? "syntax error" : printed};
    void* iterator = nullptr;
    while (const fy_diag_error* e = fy_diag_errors_iterate(diag, &iterator)) {
      if (e->type != FYET_ERROR) {
        continue;
      }
      found.message = e->msg == nullptr ? found.message : std::string(e->msg);
      found.line = std::max(e->line, 0);
      const fy_mark* mark = e->fyt == nullptr ? nullptr : fy_token_start_mark(e->fyt);
      if (mark != nullptr) {
        found.line = mark->line + 1;
        found.offset = std::min(mark->input_pos, text.size());
      } else {
        found.offset = OffsetOf(e->line, e->column);
      }
      break;
    }
    error = std::move(found);
  }

  // The text a token was read from.
  std::string_view Source(fy_token* token) const {
    const fy_mark* start = fy_token_start_mark(token);
    const fy_mark* end = fy_token_end_mark(token);
    if (start == nullptr || end == nullptr || start->input_pos > end->input_pos ||
        end->input_pos > text.size()) {
      return {};
    }
    return text.substr(start->input_pos, end->input_pos - start->input_pos);
  }

  // Offset of a 1-based line and column, counting the column in bytes.
  std::size_t OffsetOf(int line, int column) const {
    std::size_t at = 0;
    for (int l = 1; l < line && at < text.size(); ++l) {
      const std::size_t eol = text.find('\n', at);
      at = eol == std::string_view::npos ? text.size() : eol + 1;
    }
    return std::min(at + static_cast<std::size_t>(std::max(column - 1, 0)), text.size());
  }

  void Fill(fy_event* e) {
    event = YamlEvent{};
    switch (e->type) {
    case FYET_STREAM_START:
      event.type = YamlEventType::kStreamStart;
      break;
    case FYET_STREAM_END:
      event.type = YamlEventType::kStreamEnd;
      break;
    case FYET_DOCUMENT_START:
      event.type = YamlEventType::kDocumentStart;
      event.explicitMark = !e->document_start.implicit;
      break;
    case FYET_DOCUMENT_END:
      event.type = YamlEventType::kDocumentEnd;
      event.explicitMark = !e->document_end.implicit;
      break;
    case FYET_MAPPING_START:
      event.type = YamlEventType::kMappingStart;
      event.flow = fy_token_get_type(e->mapping_start.mapping_start) == FYTT_FLOW_MAPPING_START;
      break;
    case FYET_MAPPING_END:
      event.type = YamlEventType::kMappingEnd;
      break;
    case FYET_SEQUENCE_START:
      event.type = YamlEventType::kSequenceStart;
      event.flow = fy_token_get_type(e->sequence_start.sequence_start) == FYTT_FLOW_SEQUENCE_START;
      break;
    case FYET_SEQUENCE_END:
      event.type = YamlEventType::kSequenceEnd;
      break;
    case FYET_SCALAR:
      event.type = YamlEventType::kScalar;
      event.style = scalarStyle(e->scalar.value);
      if (event.style == YamlScalarStyle::kSingleQuoted) {
        // Such a scalar is never handed to the parser's own decoding, which also leaks its buffer.
        const std::string_view raw = Source(e->scalar.value);
        if (raw.find("''") != std::string_view::npos) {
          decoded = DecodeSingleQuoted(raw);
          event.text = decoded;
          break;
        }
      }
      if (event.style == YamlScalarStyle::kLiteral || event.style == YamlScalarStyle::kFolded) {
        const fy_mark* start = fy_token_start_mark(e->scalar.value);
        const fy_mark* end = fy_token_end_mark(e->scalar.value);
        if (auto value = start == nullptr || end == nullptr
                             ? std::nullopt
                             : DecodeBlockScalar(text, start->input_pos, end->input_pos)) {
          decoded = std::move(*value);
          event.text = decoded;
          break;
        }
      }
      event.text = tokenText(e->scalar.value);
      break;
    case FYET_ALIAS:
      event.type = YamlEventType::kAlias;
      event.text = tokenText(e->alias.anchor);
      break;
    default:
      break;
    }
    fy_token* anchor = nullptr;
    fy_token* tag = nullptr;
    if (e->type == FYET_SCALAR) {
      anchor = e->scalar.anchor;
      tag = e->scalar.tag;
    } else if (e->type == FYET_MAPPING_START) {
      anchor = e->mapping_start.anchor;
      tag = e->mapping_start.tag;
    } else if (e->type == FYET_SEQUENCE_START) {
      anchor = e->sequence_start.anchor;
      tag = e->sequence_start.tag;
    }
    event.line = eventLine(e);
    if (anchor != nullptr || tag != nullptr) {
      event.anchor = tokenText(anchor);
      event.tag = tokenText(tag);
      event.line = firstLine({tokenLine(anchor), tokenLine(tag), event.line});
    }
    if (event.line == 0 && e->type == FYET_SCALAR) {
      ahead = fy_parser_parse(parser);
      if (*ahead != nullptr) {
        event.line = eventLine(*ahead);
      }
    }
  }
};

YamlEventReader::YamlEventReader(std::string_view text) : state_(std::make_unique<State>()) {
  // YAML reads every break as a line feed, but libfyaml 0.7.12 keeps a CR LF before a closing
  // quote as two breaks; giving it line feeds only changes nothing else, lines included.
  if (text.find('\r') != std::string_view::npos) {
    state_->lineFeeds.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        state_->lineFeeds += text[i];
      } else if (i + 1 == text.size() || text[i + 1] != '\n') {
        state_->lineFeeds += '\n';
      }
    }
    text = state_->lineFeeds;
  }
  state_->text = text;
  if (const auto tab = FindTabBeforeBlockEntry(text)) {
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*tab), '\n');
    state_->error = YamlSyntaxError{static_cast<int>(line), *tab, std::string(kTabBeforeBlockEntry)};
    state_->ended = true;
    return;
  }
  state_->diag = quietDiag(&state_->printed);
  if (state_->diag != nullptr) {
    state_->parser = quietParser(state_->diag);
  }
  if (state_->parser == nullptr || fy_parser_set_string(state_->parser, text.data(), text.size()) != 0) {
    state_->error = YamlSyntaxError{0, text.size(), "cannot start the parser"};
    state_->ended = true;
  }
}

YamlEventReader::~YamlEventReader() = default;

const YamlEvent* YamlEventReader::Next() {
  State& s = *state_;
  if (s.current != nullptr) {
    fy_parser_event_free(s.parser, s.current);
    s.current = nullptr;
  }
  if (s.ended) {
    return nullptr;
  }
  s.current = s.Pull();
  if (s.current == nullptr) {
    s.ended = true;
    if (fy_parser_get_stream_error(s.parser)) {
      s.NoteError();
    }
    return nullptr;
  }
  s.Fill(s.current);
  return &s.event;
}

const std::optional<YamlSyntaxError>& YamlEventReader::Error() const { return state_->error; }

std::string_view YamlEventReader::Text() const { return state_->text; }

namespace {

void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\b':
      out += "\\b";
      break;
    default:
      out += c;
    }
  }
}

void appendProperties(std::string& out, const YamlEvent& e) {
  if (!e.anchor.empty()) {
    out += " &";
    out += e.anchor;
  }
  if (!e.tag.empty()) {
    out += " <";
    out += e.tag;
    out += '>';
  }
}

} // namespace

util::Result<std::string> YamlEventNotation(std::string_view text) {
  static constexpr std::string_view kStyleMarks = ":'\"|>";
  YamlEventReader reader(text);
  std::string out;
  while (const YamlEvent* e = reader.Next()) {
    switch (e->type) {
    case YamlEventType::kStreamStart:
      out += "+STR";
      break;
    case YamlEventType::kStreamEnd:
      out += "-STR";
      break;
    case YamlEventType::kDocumentStart:
      out += e->explicitMark ? "+DOC ---" : "+DOC";
      break;
    case YamlEventType::kDocumentEnd:
      out += e->explicitMark ? "-DOC ..." : "-DOC";
      break;
    case YamlEventType::kMappingStart:
      out += e->flow ? "+MAP {}" : "+MAP";
      appendProperties(out, *e);
      break;
    case YamlEventType::kMappingEnd:
      out += "-MAP";
      break;
    case YamlEventType::kSequenceStart:
      out += e->flow ? "+SEQ []" : "+SEQ";
      appendProperties(out, *e);
      break;
    case YamlEventType::kSequenceEnd:
      out += "-SEQ";
      break;
    case YamlEventType::kScalar:
      out += "=VAL";
      appendProperties(out, *e);
      out += ' ';
      out += kStyleMarks[static_cast<std::size_t>(e->style)];
      appendEscaped(out, e->text);
      break;
    case YamlEventType::kAlias:
      out += "=ALI *";
      out += e->text;
      break;
    }
    out += '\n';
  }
  if (const auto& error = reader.Error()) {
    return util::Error(fmt::format("line {}: {}", error->line, error->message));
  }
  return out;
}

} // namespace nubo::compose
