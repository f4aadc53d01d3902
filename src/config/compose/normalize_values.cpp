// Value syntaxes of the compose model: Go durations, memory sizes, command lines, paths.
#include <charconv>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "config/compose/normalize.h"
#include "util/text.h"

namespace nubo::compose {
namespace {

// Parses the textual values used by the rest of the normalization: durations to nanoseconds, sizes
// to bytes, command lines to words, and paths to their cleaned or absolute form. The functions
// hold no state and do not touch the file system. The parsers return an error for text they cannot
// read, while the path functions always give a string. ResolvePath builds on CleanPath, and the
// duration constants build on each other so that all units are expressed in nanoseconds.
constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
// This is 2^63, one more than the largest int64. Totals may reach it because the smallest int64
// has exactly this magnitude; the sign is settled at the end.
constexpr std::uint64_t kDurationLimit = std::uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Zero stands for an unknown unit. The caller must test for it before dividing by the result.
std::uint64_t durationUnit(std::string_view unit) {
  if (unit == "ns") {
    return kNanosecond;
  }
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") { // micro sign, Greek mu
    return kMicrosecond;
  }
  if (unit == "ms") {
    return kMillisecond;
  }
  if (unit == "s") {
    return kSecond;
  }
  if (unit == "m") {
    return kMinute;
  }
  if (unit == "h") {
    return kHour;
  }
  return 0;
}

std::string goQuote(std::string_view text) { return fmt::format("\"{}\"", text); }

} // namespace

// Sums number and unit pairs after an optional sign: "1h30m" is 3600 s plus 1800 s, or
// 5400000000000 ns.
util::Result<std::int64_t> ParseGoDuration(std::string_view text) {
  const std::string_view original = text;
  auto invalid = [&] { return util::Error("time: invalid duration " + goQuote(original)); };
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit.
  if (text == "0") {
    return std::int64_t{0};
  }
  if (text.empty()) {
    return invalid();
  }
  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || isDigit(text[0]))) {
      return invalid();
    }
    std::uint64_t whole = 0;
    std::size_t i = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      // Checked before multiplying, so the product plus a digit still fits in 64 unsigned bits;
      // the test after it then catches values just above the limit.
      if (whole > (kDurationLimit - 1) / 10) {
        return invalid();
      }
      whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (whole > kDurationLimit) {
        return invalid();
      }
    }
    bool digitsBefore = i > 0;
    text.remove_prefix(i);
    // The fraction is gathered as an integer with its power of ten. For "1.5s" fraction is 5 and
    // scale is 10, so 5 * (1000000000 / 10) adds 500000000 ns to the whole second.
    std::uint64_t fraction = 0;
    double scale = 1;
    bool digitsAfter = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      bool overflow = false;
      std::size_t j = 0;
      for (; j < text.size() && isDigit(text[j]); ++j) {
        if (overflow) {
          continue;
        }
        if (fraction > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
          overflow = true; // further digits no longer matter
          continue;
        }
        fraction = fraction * 10 + static_cast<std::uint64_t>(text[j] - '0');
        scale *= 10;
      }
      digitsAfter = j > 0;
      text.remove_prefix(j);
    }
    // Digits on one side of the point are enough: ".5s" and "1.s" are valid, ".s" is not.
    if (!digitsBefore && !digitsAfter) {
      return invalid();
    }
    std::size_t u = 0;
    // The unit runs up to the next digit or point, which is where the following pair begins.
    while (u < text.size() && text[u] != '.' && !isDigit(text[u])) {
      ++u;
    }
    if (u == 0) {
      return util::Error("time: missing unit in duration " + goQuote(original));
    }
    std::string_view unitText = text.substr(0, u);
    text.remove_prefix(u);
    std::uint64_t unit = durationUnit(unitText);
    if (unit == 0) {
      return util::Error("time: unknown unit " + goQuote(unitText) + " in duration " + goQuote(original));
    }
    // Dividing the limit by the unit tests the product without computing it, so the multiplication
    // below cannot wrap.
    if (whole > kDurationLimit / unit) {
      return invalid();
    }
    whole *= unit;
    if (fraction > 0) {
      whole +=
          static_cast<std::uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (whole > kDurationLimit) {
        return invalid();
      }
    }
    total += whole;
    if (total > kDurationLimit) {
      return invalid();
    }
  }
  if (negative) {
    // 2^63 does not fit in an int64 and cannot be negated there, so the smallest value is returned
    // directly.
    return total == kDurationLimit ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(total);
  }
  if (total > kDurationLimit - 1) {
    return invalid();
  }
  return static_cast<std::int64_t>(total);
}

// Units are powers of 1024 whether written "k", "kb" or "kib", in either case. "1.5g" gives
// 1610612736.
util::Result<std::int64_t> ParseByteSize(std::string_view text) {
  auto invalid = [&] { return util::Error(fmt::format("invalid size: '{}'", text)); };
  std::size_t last = text.find_last_of("0123456789. ");
  if (last == std::string_view::npos) {
    return invalid();
  }
  // The number ends at the last digit, point or space. One space before the suffix is dropped, so
  // "10 MB" splits into "10" and "MB" and gives 10485760.
  std::string number(text.substr(0, text[last] == ' ' ? last : last + 1));
  std::string suffix(text.substr(last + 1));
  std::string_view digits = number;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    digits.remove_prefix(1);
  }
  double size = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // from_chars also reads exponents, "inf" and "nan"; the character check keeps those out, and the
  // end pointer catches a second point.
  if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos ||
      ec != std::errc() || end != digits.data() + digits.size()) {
    return util::Error(fmt::format("strconv.ParseFloat: parsing \"{}\": invalid syntax", number));
  }
  if (negative && size > 0) {
    return invalid();
  }
  auto badSuffix = [&] { return util::Error(fmt::format("invalid suffix: '{}'", suffix)); };
  if (suffix.size() > 3) {
    return badSuffix();
  }
  suffix = util::ToLowerAscii(suffix);
  if (!suffix.empty()) {
    if (suffix[0] == 'b') {
      if (suffix.size() > 1) {
        return badSuffix();
      }
    } else {
      constexpr std::string_view kUnits = "kmgtp";
      // The position in kUnits is one less than the power of 1024, hence the inclusive loop below:
      // "m" is at 1 and multiplies twice.
      std::size_t power = kUnits.find(suffix[0]);
      if (power == std::string_view::npos) {
        return badSuffix();
      }
      bool tailOk = suffix.size() == 1 || (suffix.size() == 2 && (suffix[1] == 'i' || suffix[1] == 'b')) ||
                    (suffix.size() == 3 && suffix[1] == 'i' && suffix[2] == 'b');
      if (!tailOk) {
        return badSuffix();
      }
      for (std::size_t i = 0; i <= power; ++i) {
        size *= 1024;
      }
    }
  }
  // The bound is 2^63. Converting a double that large to int64 is undefined, so it is refused
  // before the cast, which drops any fraction of a byte.
  if (size >= 9.2233720368547758e18) {
    return invalid();
  }
  return static_cast<std::int64_t>(size);
}

// Splits in the manner of a shell but expands nothing: '$', '|' and '>' outside quotes are
// ordinary characters. Adjacent pieces join, so a"b c"'d' is the single word "ab cd".
util::Result<std::vector<std::string>> SplitShellWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that a quoted empty argument ('') still yields a word.
  bool inWord = false;
  std::size_t i = 0;
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    char c = text[i];
    if (isBlank(c)) {
      if (inWord) {
        words.push_back(std::move(word));
        // A moved-from string has unspecified contents, so it is cleared before reuse.
        word.clear();
        inWord = false;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 < text.size()) {
        if (text[i + 1] != '\n') { // backslash-newline joins lines
          word += text[i + 1];
          inWord = true;
        }
        i += 2;
      } else {
        word += c; // a trailing backslash has nothing to escape
        inWord = true;
        ++i;
      }
    } else if (c == '\'') {
      // Nothing is special between single quotes, not even a backslash, so the next quote closes
      // the text.
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) {
        return util::Error("invalid command line string");
      }
      word.append(text.substr(i + 1, close - i - 1));
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < text.size()) {
          char next = text[i + 1];
          // Within double quotes a backslash escapes these four characters alone; before others,
          // except a newline, it is kept as text.
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            word += next;
            i += 2;
            continue;
          }
          if (next == '\n') {
            i += 2;
            continue;
          }
        }
        word += d;
        ++i;
      }
      if (!closed) {
        return util::Error("invalid command line string");
      }
      inWord = true;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) {
    words.push_back(std::move(word));
  }
  return words;
}

// Works on the text alone, so symbolic links are not followed. "/a/./b//../c" becomes "/a/c", and
// a trailing slash is dropped.
std::string CleanPath(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      slash = path.size();
    }
    std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      // ".." removes the part before it. With nothing to remove it is kept in a relative path, as
      // in "../x", and dropped at the root, where "/../x" becomes "/x".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += '/';
    }
    out.append(parts[i]);
  }
  // Parts that cancel out, as in "a/..", leave the current directory rather than an empty string.
  return out.empty() ? "." : out;
}

std::string ResolvePath(std::string_view path, const NormalizeOptions& options) {
  std::string p(path);
  if (!p.empty() && p[0] == '~') {
    p = CleanPath(options.home + "/" + p.substr(1));
  }
  // Absolute paths are returned as written, without cleaning, and an empty path stays empty
  // instead of becoming the working directory.
  if (p.empty() || p[0] == '/') {
    return p;
  }
  // Windows paths ("C:\data", "\\server\share") are for a Windows engine; they are not joined.
  bool windowsDrive = p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                      p[1] == ':' && (p[2] == '\\' || p[2] == '/');
  if (windowsDrive || p.rfind("\\\\", 0) == 0) {
    return p;
  }
  // With a working directory of "/srv/app", "./data" becomes "/srv/app/data" and "../data" becomes
  // "/srv/data".
  return CleanPath(options.workingDir + "/" + p);
}

} // namespace nubo::compose
