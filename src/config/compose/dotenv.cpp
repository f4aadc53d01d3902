/*
 * Turns dotenv text into a list of variables in one forward pass. Parser keeps a single position
 * in the text: Run skips white space and comments up to a statement, and the statement moves the
 * position over its name and its value. Finished pairs go into a list with an index by name, which
 * later values consult when they refer to earlier ones. Line counting relies on the position not
 * moving backwards. The first error ends the parse, and the variables read before it are not
 * returned.
 */
#include "config/compose/dotenv.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "config/compose/template_text.h"
#include "util/quote.h"
#include "util/utf8.h"

namespace nubo::compose {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Blanks the reader skips between the parts of a statement: Latin-1 white space but the line feed.
bool isBlank(char32_t rune) { return rune != '\n' && rune <= 0xFF && IsUnicodeSpace(rune); }

bool inRange(char32_t rune, char32_t low, char32_t high) { return rune >= low && rune <= high; }

// Letters and digits of any script. Non-ASCII characters count as letters unless they fall in
// the punctuation, symbol and space blocks.
bool isLetterOrDigit(char32_t rune) {
  if (rune < 0x80) {
    return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') || (rune >= '0' && rune <= '9');
  }
  if (rune < 0xC0) {
    // Latin-1 punctuation and symbols, except ª ² ³ µ ¹ º ¼ ½ ¾.
    return rune == 0xAA || rune == 0xB2 || rune == 0xB3 || rune == 0xB5 || rune == 0xB9 || rune == 0xBA ||
           inRange(rune, 0xBC, 0xBE);
  }
  // The gap between 0x3004 and 0x3008 is deliberate: the ideographic marks 々 and 〆 and the zero 〇
  // count as letters.
  return !(rune == 0xD7 || rune == 0xF7 || inRange(rune, 0x2000, 0x206F) || inRange(rune, 0x20A0, 0x20CF) ||
           inRange(rune, 0x2190, 0x2BFF) || inRange(rune, 0x3000, 0x3004) || inRange(rune, 0x3008, 0x3020) ||
           inRange(rune, 0xD800, 0xF8FF) || inRange(rune, 0xFE30, 0xFE4F) || inRange(rune, 0xFF01, 0xFF0F) ||
           inRange(rune, 0xFF1A, 0xFF20) || inRange(rune, 0xFF3B, 0xFF40) || inRange(rune, 0xFF5B, 0xFF65) ||
           inRange(rune, 0xFFF0, 0xFFFF) || inRange(rune, 0x1F000, 0x1FAFF));
}

std::string_view trimRight(std::string_view text) {
  while (!text.empty()) {
    // Step back to the start of the last character.
    std::size_t start = text.size() - 1;
    // Continuation bytes have the form 10xxxxxx, and a character has at most four bytes. For
    // U+3000 (E3 80 80) this steps back twice, to E3.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u &&
           text.size() - start < 4) {
      --start;
    }
    const util::Utf8Char last = util::DecodeUtf8(text, start);
    // The decoded character must end exactly at the end of the text, so malformed trailing bytes
    // stop the trimming instead of being cut.
    if (!last.valid || start + last.length != text.size() || !IsUnicodeSpace(last.rune)) {
      break;
    }
    text.remove_suffix(last.length);
  }
  return text;
}

// Double-quoted escapes; an escape that is not one of these is kept as written.
std::string unescapeDoubleQuoted(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash that is the last character has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char next = raw[i + 1];
    // The two tables are matched by position, so an escape added to one needs its result at the
    // same place in the other.
    constexpr std::string_view kFrom = "abfnrtv\\\"";
    constexpr std::string_view kTo = "\a\b\f\n\r\t\v\\\"";
    if (const std::size_t simple = kFrom.find(next); simple != std::string_view::npos) {
      out.push_back(kTo[simple]);
      ++i;
    } else if (next == '$') {
      out += "$$"; // stays a literal dollar through the expansion
      ++i;
    } else if (next == '0') {
      // \0 and up to three digits; exactly three octal digits up to 377 make one character.
      std::size_t end = i + 2;
      while (end < raw.size() && end < i + 5 && raw[end] >= '0' && raw[end] <= '9') {
        ++end;
      }
      const std::string_view digits = raw.substr(i + 2, end - i - 2);
      const bool octal =
          digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c <= '7'; });
      const unsigned value =
          octal ? static_cast<unsigned>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'))
                : 0;
      // \0101 gives 64 + 0 + 1 = 65, the letter A. \0400 would be 256 and \012 has only two
      // digits, so both are copied unchanged. The value is written as a code point, not as a raw
      // byte.
      if (octal && value <= 0xFF) {
        util::AppendUtf8(out, value);
      } else {
        out.append(raw.substr(i, end - i));
      }
      // The loop's own increment then lands on the first character after the digits.
      i = end - 1;
    } else {
      // Only the backslash is written here; the character after it is copied by the next turn.
      out.push_back('\\');
    }
  }
  return out;
}

std::string unescapeSingleQuoted(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Drops the backslash and lets the next turn copy the quote, so it\'s becomes it's. Every
    // other backslash stays, a doubled one included.
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '\'') {
      continue;
    }
    out.push_back(raw[i]);
  }
  return out;
}

// Good for one Run, which moves the variables out. The text, lookup and warning sink are held by
// view or reference and must outlive the parser.
class Parser {
public:
  Parser(std::string_view text, const VariableLookup& lookup, const WarningSink& warn)
      : text_(text), lookup_(lookup), warn_(warn) {}

  util::Result<std::vector<EnvVariable>> Run() {
    // isLetterOrDigit accepts U+FEFF, so a mark left in place could end up in the first variable's
    // name.
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
      text_.remove_prefix(kByteOrderMark.size());
    }
    while (skipToStatement()) {
      util::Status status = statement();
      if (!status) {
        return status.Err();
      }
    }
    return std::move(variables_);
  }

private:
  // Skips white space and comment lines; false at the end of the text.
  bool skipToStatement() {
    while (pos_ < text_.size()) {
      const util::Utf8Char decoded = util::DecodeUtf8(text_, pos_);
      if (decoded.valid && IsUnicodeSpace(decoded.rune)) {
        pos_ += decoded.length;
      } else if (text_[pos_] == '#') {
        // Stops on the line feed itself, which the next turn skips as white space. A comment after
        // a quoted value is dropped here too, since the position is then still on that value's
        // line.
        pos_ = text_.find('\n', pos_);
        if (pos_ == std::string_view::npos) {
          pos_ = text_.size();
        }
      } else {
        return true;
      }
    }
    return false;
  }

  util::Status statement() {
    // Taken before anything is consumed, so an error in a value spanning several lines names the
    // line where the statement starts.
    const int line = lineAt(pos_);
    skipExport();
    const std::size_t keyStart = pos_;
    // Stays true when the text ends before a separator, so a last line with just a name is a bare
    // key as well.
    bool bare = true;
    while (pos_ < text_.size()) {
      const util::Utf8Char decoded = util::DecodeUtf8(text_, pos_);
      const char32_t rune = decoded.rune;
      if (rune == '=' || rune == ':' || rune == '\n') {
        bare = rune == '\n';
        break;
      }
      // Blanks are let through so that "KEY =v" parses: the trailing ones are trimmed below, and a
      // space left inside the name is then rejected.
      const bool allowed = decoded.valid && (isBlank(rune) || rune == '_' || rune == '.' || rune == '-' ||
                                             rune == '[' || rune == ']' || isLetterOrDigit(rune));
      if (!allowed) {
        std::string character;
        util::AppendUtf8(character, rune);
        // Without a line feed, find returns npos and the length is huge; substr cuts it to the end
        // of the text.
        const std::string_view statementLine = text_.substr(keyStart, text_.find('\n', keyStart) - keyStart);
        return util::Error(fmt::format("line {}: unexpected character {} in variable name {}", line,
                                       util::Quote(character, util::QuoteStyle::kGoPrintable),
                                       util::Quote(statementLine, util::QuoteStyle::kGoPrintable)));
      }
      pos_ += decoded.length;
    }
    const std::string key(trimRight(text_.substr(keyStart, pos_ - keyStart)));
    if (pos_ < text_.size()) {
      ++pos_; // the '=', ':' or line break
    }
    if (key.find(' ') != std::string::npos) {
      return util::Error(fmt::format("line {}: key cannot contain a space", line));
    }
    if (bare) {
      // A bare name unknown to the lookup adds no variable, not even an empty one.
      if (std::optional<std::string> inherited = lookup_ ? lookup_(key) : std::nullopt) {
        set(key, std::move(*inherited));
      }
      return {};
    }
    // Blanks exclude the line feed, so "KEY=" at the end of a line gets an empty value rather than
    // the text of the next line.
    skipBlanks();
    util::Result<std::string> value = this->value(line);
    if (!value) {
      return value.Err();
    }
    set(key, std::move(*value));
    return {};
  }

  // 1-based line of `pos`; statements are visited in order, so counting resumes where it stopped.
  int lineAt(std::size_t pos) {
    for (; lineCountedTo_ < pos; ++lineCountedTo_) {
      line_ += text_[lineCountedTo_] == '\n' ? 1 : 0;
    }
    return line_;
  }

  void skipExport() {
    constexpr std::string_view kExport = "export";
    const std::size_t after = pos_ + kExport.size();
    // The blank after the word is required, so "exported=1" and "export=1" still define variables
    // with those names.
    if (text_.substr(pos_, kExport.size()) == kExport && after < text_.size() &&
        (text_[after] == ' ' || text_[after] == '\t' || text_[after] == '\f' || text_[after] == '\r')) {
      pos_ = after;
      skipBlanks();
    }
  }

  void skipBlanks() {
    while (pos_ < text_.size()) {
      const util::Utf8Char decoded = util::DecodeUtf8(text_, pos_);
      if (!decoded.valid || !isBlank(decoded.rune)) {
        return;
      }
      pos_ += decoded.length;
    }
  }

  // Starts at the first character of the value and leaves the position after the line feed or the
  // closing quote.
  util::Result<std::string> value(int line) {
    const char quote = pos_ < text_.size() ? text_[pos_] : '\0';
    if (quote != '"' && quote != '\'') {
      std::size_t end = text_.find('\n', pos_);
      end = end == std::string_view::npos ? text_.size() : end;
      std::string_view raw = text_.substr(pos_, end - pos_);
      // A comment needs a space before the '#': "a#b" is kept whole, while "a #b" gives "a".
      raw = raw.substr(0, raw.find(" #"));
      pos_ = std::min(end + 1, text_.size());
      return expand(trimRight(raw));
    }
    bool escaped = false;
    for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
      const char c = text_[i];
      // A backslash escapes the next character unless it is itself escaped. In \\" the second
      // backslash clears the flag, so the quote closes the value. Line feeds have no special role,
      // which lets values span lines.
      if (c != quote || escaped) {
        escaped = !escaped && c == '\\';
        continue;
      }
      const std::string_view raw = text_.substr(pos_ + 1, i - pos_ - 1);
      pos_ = i + 1;
      if (quote == '\'') {
        // Single-quoted text is returned without expansion, so a '$' in it stays as written.
        return unescapeSingleQuoted(raw);
      }
      // Escapes are resolved before expansion, so that \$ is already $$ when Substitute sees it.
      return expand(unescapeDoubleQuoted(raw));
    }
    const std::string_view rest = text_.substr(pos_, text_.find('\n', pos_) - pos_);
    return util::Error(fmt::format("line {}: unterminated quoted value {}", line, rest));
  }

  // Names resolve against the lookup first, then the variables read so far.
  util::Result<std::string> expand(std::string_view raw) const {
    const VariableLookup resolve = [this](std::string_view name) -> std::optional<std::string> {
      if (lookup_) {
        if (std::optional<std::string> value = lookup_(name)) {
          return value;
        }
      }
      // The variable being read is not stored yet, so a name refers to its previous value: "A=1"
      // and then "A=${A}2" gives 12, unless the lookup knows A.
      const auto found = index_.find(std::string(name));
      if (found == index_.end()) {
        return std::nullopt;
      }
      return variables_[found->second].value;
    };
    return Substitute(raw, resolve, warn_);
  }

  // A repeated name keeps its first place and takes the later value.
  void set(const std::string& name, std::string value) {
    // The current size is the slot the new entry will take, so it must be read before push_back.
    // A=1, B=2, A=3 gives A=3, B=2.
    const auto [found, added] = index_.try_emplace(name, variables_.size());
    if (added) {
      variables_.push_back({name, std::move(value)});
    } else {
      variables_[found->second].value = std::move(value);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  // Bytes before this offset are already included in line_.
  std::size_t lineCountedTo_ = 0;
  int line_ = 1;
  const VariableLookup& lookup_;
  const WarningSink& warn_;
  std::vector<EnvVariable> variables_;
  // Positions in variables_ by name; they stay valid because entries are never removed or
  // reordered.
  std::unordered_map<std::string, std::size_t> index_;
};

} // namespace

util::Result<std::vector<EnvVariable>> ParseDotenv(std::string_view text, const VariableLookup& lookup,
                                                   const WarningSink& warn) {
  return Parser(text, lookup, warn).Run();
}

util::Result<std::vector<EnvVariable>> ParseDotenv(std::string_view text, const VariableLookup& lookup) {
  // The temporary sink lives until the full expression ends, which covers the whole parse.
  return ParseDotenv(text, lookup, WarningSink());
}

} // namespace nubo::compose
