// A reader of log records for the log stream, where the generic decoder's tree (a map, and a string
// for every key and value, per line) was most of the cost of following logs. It reads the shape the
// platform sends, an object of texts under the record's own keys, straight into the record. Whatever
// it is not certain to read exactly as DecodeJson<ServiceLog> would (a key that matches only ignoring
// case, a key twice, a value that is not a text or null, a number, object or array to skip, text
// that decoding would change or reject) goes to DecodeJson itself, so the result is always the same.
#include <array>
#include <cstdint>
#include <optional>

#include "api/json_codec.h"
#include "api/service_records.h"
#include "util/text.h"
#include "util/utf8.h"

namespace nubo::api {
namespace {

constexpr std::array<std::string_view, 3> kKeys{"pod", "timestamp", "message"};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<char32_t> hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) {
    return std::nullopt;
  }
  char32_t unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = (unit << 4U) | digit;
  }
  return unit;
}

// One pass over a record; every method returns false where the text leaves the usual shape.
class Reader {
public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Read(ServiceLog& log) {
    std::array<bool, kKeys.size()> seen{};
    std::array<std::string*, kKeys.size()> fields{&log.Pod, &log.Timestamp, &log.Message};
    skipSpace();
    if (!consume('{')) {
      return false;
    }
    skipSpace();
    if (!consume('}')) {
      for (;;) {
        std::string_view key;
        if (!rawKey(key)) {
          return false;
        }
        skipSpace();
        if (!consume(':')) {
          return false;
        }
        skipSpace();
        if (!member(key, seen, fields)) {
          return false;
        }
        skipSpace();
        if (consume('}')) {
          break;
        }
        if (!consume(',')) {
          return false;
        }
        skipSpace();
      }
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!seen[i]) {
        fields[i]->clear();
      }
    }
    return true;
  }

private:
  void skipSpace() {
    while (at_ < text_.size() && isSpace(text_[at_])) {
      ++at_;
    }
  }

  bool consume(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // A key without escapes, as it stands.
  bool rawKey(std::string_view& key) {
    if (!consume('"')) {
      return false;
    }
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        key = text_.substr(start, at_ - start);
        ++at_;
        return true;
      }
      if (c == '\\' || c < 0x20) {
        return false;
      }
    }
    return false;
  }

  bool member(std::string_view key, std::array<bool, kKeys.size()>& seen,
              const std::array<std::string*, kKeys.size()>& fields) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key == kKeys[i]) {
        if (seen[i]) {
          return false; // the library keeps the last of the two
        }
        seen[i] = true;
        if (literal("null")) {
          fields[i]->clear();
          return true;
        }
        fields[i]->clear();
        return text(*fields[i]);
      }
      if (util::EqualsIgnoreCase(key, kKeys[i])) {
        return false; // matches unless the exact key is there too
      }
    }
    return skipValue();
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // The value of a key the record does not have: a text or a literal. Numbers go to the library,
  // which refuses one too large for a double.
  bool skipValue() {
    if (at_ < text_.size() && text_[at_] == '"') {
      scratch_.clear();
      return text(scratch_);
    }
    return literal("null") || literal("true") || literal("false");
  }

  // A text, its escapes decoded, into `out`; false for any text the library would reject and for
  // ill-formed UTF-8, which the generic decoder replaces.
  bool text(std::string& out) {
    if (!consume('"')) {
      return false;
    }
    std::size_t plain = at_; // start of the bytes not yet copied
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out.append(text_.substr(plain, at_ - plain));
        ++at_;
        return true;
      }
      if (c < 0x20) {
        return false;
      }
      if (c >= 0x80) {
        const util::Utf8Char decoded = util::DecodeUtf8(text_, at_);
        if (!decoded.valid) {
          return false;
        }
        at_ += decoded.length;
        continue;
      }
      if (c != '\\') {
        ++at_;
        continue;
      }
      out.append(text_.substr(plain, at_ - plain));
      if (!escape(out)) {
        return false;
      }
      plain = at_;
    }
    return false;
  }

  // The escape at at_ (its backslash), appended decoded.
  bool escape(std::string& out) {
    if (at_ + 1 >= text_.size()) {
      return false;
    }
    const char kind = text_[at_ + 1];
    at_ += 2;
    switch (kind) {
    case '"':
    case '\\':
    case '/':
      out += kind;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
    }
    const auto unit = hexUnit(text_, at_);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) {
      return false;
    }
    at_ += 4;
    char32_t rune = *unit;
    if (rune >= 0xD800 && rune <= 0xDBFF) {
      if (text_.substr(at_, 2) != "\\u") {
        return false;
      }
      const auto low = hexUnit(text_, at_ + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) {
        return false;
      }
      at_ += 6;
      rune = 0x10000 + ((rune - 0xD800) << 10U) + (*low - 0xDC00);
    }
    util::AppendUtf8(out, rune);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string scratch_;
};

} // namespace

util::Status DecodeServiceLog(std::string_view text, ServiceLog& log) {
  if (Reader(text).Read(log)) {
    return {};
  }
  auto decoded = DecodeJson<ServiceLog>(text);
  if (!decoded) {
    return decoded.Err();
  }
  log = std::move(*decoded);
  return {};
}

} // namespace nubo::api
