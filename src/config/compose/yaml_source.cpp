// Readings taken from the YAML text itself where libfyaml 0.7.12 (Debian 12's) reads it wrongly:
// single-quoted scalars with escaped quotes, block scalars, and the texts that make it free memory
// twice. Each follows the YAML 1.2 rules; the YAML test suite checks them through the event layer.
#include "config/compose/yaml_source.h"

#include <algorithm>
#include <vector>

namespace nubo::compose {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a line opens an explicit key: `?` after the indentation and any `- ` or `? ` before it.
bool opensExplicitKey(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  while (i < line.size() && (line[i] == '-' || line[i] == '?')) {
    const bool key = line[i] == '?';
    if (i + 1 < line.size() && !isBlank(line[i + 1])) {
      return false;
    }
    if (key) {
      return true;
    }
    i = line.find_first_not_of(" \t", i + 1);
  }
  return false;
}

} // namespace

// The content of a single-quoted scalar as YAML reads it: '' is a quote, and lines fold (the
// breaks between two lines become a space, or n-1 line feeds for n breaks; spaces around the breaks
// go). libfyaml 0.7.12 errs on escaped quotes: one quote too many for each '' right after another
// ('a''''b' reads a'''), and a line holding only '' taken for an empty one; so scalars with an
// escaped quote are decoded here from the source.
std::string DecodeSingleQuoted(std::string_view raw) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t eol = raw.find('\n', at);
    lines.push_back(raw.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at));
    if (eol == std::string_view::npos) {
      break;
    }
    at = eol + 1;
  }
  auto unquote = [](std::string& out, std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      out += line[i];
      if (line[i] == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
        ++i;
      }
    }
  };
  std::string out;
  std::size_t emptyLines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i > 0) {
      while (!line.empty() && isBlank(line.front())) {
        line.remove_prefix(1);
      }
    }
    if (i + 1 < lines.size()) {
      while (!line.empty() && isBlank(line.back())) {
        line.remove_suffix(1);
      }
    }
    if (i > 0 && i + 1 < lines.size() && line.empty()) {
      ++emptyLines;
      continue;
    }
    if (i > 0) {
      out.append(emptyLines == 0 ? 1 : emptyLines, emptyLines == 0 ? ' ' : '\n');
      emptyLines = 0;
    }
    unquote(out, line);
  }
  return out;
}

// A block scalar's text, decoded here from the source: libfyaml 0.7.12 garbles some block scalars
// (a document that is an indented `  >-` over `  a`, `   `, `    x` reads "a\n \n" and two bytes of
// whatever its buffer held; content no deeper than its key reads as NULs; a document's content at
// the first column loses lines and leaks; folded text after lines holding only spaces ends in NULs),
// so only where their content lies is taken from it. `content` and `contentEnd` are where the parser
// found the content; nullopt when the scalar is blank or its header gives the indentation (those
// keep the parser's reading).
std::optional<std::string> DecodeBlockScalar(std::string_view text, std::size_t content,
                                             std::size_t contentEnd) {
  if (content == 0 || content >= contentEnd || contentEnd > text.size() || text[content - 1] != '\n' ||
      text.find_first_not_of(" \n", content) >= contentEnd) {
    return std::nullopt;
  }
  const std::size_t headerEnd = content - 1;
  const std::size_t headerStart = headerEnd == 0 ? 0 : text.rfind('\n', headerEnd - 1) + 1;
  std::string_view header = text.substr(headerStart, headerEnd - headerStart);
  for (std::size_t i = 1; i < header.size(); ++i) {
    if (header[i] == '#' && isBlank(header[i - 1])) {
      header = header.substr(0, i);
      break;
    }
  }
  const std::size_t indicator = header.find_last_of("|>");
  if (indicator == std::string_view::npos ||
      header.find_first_of("123456789", indicator) != std::string_view::npos) {
    return std::nullopt;
  }
  const bool folded = header[indicator] == '>';
  const bool strip = header.find('-', indicator) != std::string_view::npos;
  const bool keep = header.find('+', indicator) != std::string_view::npos;

  // The blank lines after the content count for its chomping.
  std::size_t end = contentEnd;
  while (end < text.size()) {
    const std::size_t eol = text.find('\n', end);
    const std::string_view rest =
        text.substr(end, eol == std::string_view::npos ? std::string_view::npos : eol - end);
    if (rest.find_first_not_of(' ') != std::string_view::npos) {
      break;
    }
    end = eol == std::string_view::npos ? text.size() : eol + 1;
  }
  std::vector<std::string_view> lines;
  for (std::size_t at = content; at < end;) {
    const std::size_t eol = std::min(text.find('\n', at), end);
    lines.push_back(text.substr(at, eol - at));
    at = eol + 1;
  }
  const std::size_t breaks =
      static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(content),
                                          text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
  // The indentation is that of the first line with text; lines of no more spaces are empty.
  std::size_t indent = 0;
  for (std::string_view line : lines) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      indent = first;
      break;
    }
  }
  auto body = [&](std::string_view line) {
    return line.size() <= indent && line.find_first_not_of(' ') == std::string_view::npos
               ? std::optional<std::string_view>()
               : std::optional<std::string_view>(line.substr(std::min(indent, line.find_first_not_of(' '))));
  };
  std::size_t last = 0; // the last line with text
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (body(lines[i])) {
      last = i;
    }
  }
  std::string out;
  std::optional<std::string_view> previous; // the last text line written (folded only)
  std::size_t empty = 0;
  for (std::size_t i = 0; i <= last; ++i) {
    const auto line = body(lines[i]);
    if (!folded) {
      out += line.value_or(std::string_view());
      if (i < last) {
        out += '\n';
      }
      continue;
    }
    if (!line) {
      ++empty;
      continue;
    }
    auto normal = [](std::string_view l) { return !l.empty() && !isBlank(l.front()); };
    if (!previous) {
      out.append(empty, '\n');
    } else if (normal(*previous) && normal(*line)) {
      out.append(empty == 0 ? 1 : empty, empty == 0 ? ' ' : '\n');
    } else {
      out.append(empty + 1, '\n');
    }
    empty = 0;
    out += *line;
    previous = line;
  }
  // Kept: every break from the last text line on. Clipped: one, the end of the input standing for
  // it, as the test suite has it.
  if (keep) {
    out.append(breaks - std::min(last, breaks), '\n');
  } else if (!strip) {
    out += '\n';
  }
  return out;
}

// Whether the blanks before `tab` follow a key's `:` on the same line (`c:<tab>`), not a `:`
// that starts its line.
bool FollowsKeyColon(std::string_view text, std::size_t tab) {
  std::size_t i = tab;
  while (i > 0 && isBlank(text[i - 1])) {
    --i;
  }
  if (i == 0 || text[i - 1] != ':') {
    return false;
  }
  const std::size_t colon = i - 1;
  const std::size_t lineStart = colon == 0 ? 0 : text.rfind('\n', colon - 1) + 1;
  return text.substr(lineStart, colon - lineStart).find_first_not_of(" \t") != std::string_view::npos;
}

// libfyaml 0.7.12 frees a simple key twice when it refuses a tab before a block indicator after a
// key's `:` inside an explicit key (`? c:<tab>?`), and destroying the parser then crashes. Such
// text is refused before the parser sees it, with the parser's words: the tab's offset, or
// nullopt. Without explicit keys in the text the parser takes another, safe path.
std::optional<std::size_t> FindTabBeforeBlockEntry(std::string_view text) {
  if (text.find('\t') == std::string_view::npos) {
    return std::nullopt;
  }
  bool explicitKeys = false;
  for (std::size_t at = 0; at < text.size() && !explicitKeys;) {
    const std::size_t eol = std::min(text.find('\n', at), text.size());
    explicitKeys = opensExplicitKey(text.substr(at, eol - at));
    at = eol + 1;
  }
  if (!explicitKeys) {
    return std::nullopt;
  }
  for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
       colon = text.find(':', colon + 1)) {
    std::size_t i = colon + 1;
    std::optional<std::size_t> tab;
    while (i < text.size() && isBlank(text[i])) {
      if (text[i] == '\t' && !tab) {
        tab = i;
      }
      ++i;
    }
    if (!tab || i == text.size() || !FollowsKeyColon(text, *tab)) {
      continue;
    }
    const char c = text[i];
    const bool blankAfter = i + 1 == text.size() || isBlank(text[i + 1]) || text[i + 1] == '\n';
    if (std::string_view("?:|>").find(c) != std::string_view::npos || (c == '-' && blankAfter)) {
      return tab;
    }
  }
  return std::nullopt;
}

} // namespace nubo::compose
