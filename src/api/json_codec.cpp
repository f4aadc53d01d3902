/*
 * Parses JSON text into a size-limited library tree, reads single values out of it into typed
 * variables, and writes scalars back as text. Decoding starts in ParseFirstValue; the templates of
 * api/json_codec.h then walk the tree, look up each field with FindKey and pass non-null values to
 * the readers. The readers here assign their output on success alone and otherwise return an error
 * built by DecodeError. Encoding builds no tree of the document: the Write overloads append to one
 * string.
 */
#include "api/json_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exception>

#include "util/text.h"
#include "util/utf8.h"

namespace nubo::api {

std::string FormatJsonNumber(double value) {
  if (!std::isfinite(value)) {
    return "null";
  }
  if (value == 0) {
    // "-0" reads back as the integer 0, which has no sign: only the fraction keeps it a negative zero.
    return std::signbit(value) ? "-0.0" : "0";
  }
  // Shortest round-trip digits in scientific form ("-1.2345e+03"), then laid out plainly when the
  // exponent is moderate.
  std::array<char, 32> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  if (ec != std::errc()) {
    return "null";
  }
  const std::string_view scientific(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t ePos = scientific.find('e');
  std::string_view exponentText = scientific.substr(ePos + 1);
  // std::from_chars refuses a leading plus sign, though it accepts the minus of "-03".
  if (exponentText.front() == '+') {
    exponentText.remove_prefix(1);
  }
  int exponent = 0;
  const auto parsed =
      std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  if (parsed.ec != std::errc() || exponent < -6 || exponent >= 21) {
    return std::string(scientific);
  }

  const bool negative = scientific.front() == '-';
  std::string digits;
  for (const char c : scientific.substr(negative ? 1 : 0, ePos - (negative ? 1 : 0))) {
    if (c != '.') {
      digits += c;
    }
  }
  std::string out = negative ? "-" : "";
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // No digit falls after the point, so zeros fill the remaining places: 100000 arrives as "1e+05",
  // one digit for six integer places, and gets five zeros.
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
    return out;
  }
  out += digits.substr(0, integerDigits);
  out += '.';
  out += digits.substr(integerDigits);
  return out;
}

namespace json_detail {
namespace {

// The library's messages start with a tag such as "[json.exception.parse_error.101] ".
std::string withoutExceptionTag(std::string message) {
  // Searching from position 0 with rfind tests the prefix alone. A message lacking the closing "]
  // " is kept whole.
  if (message.rfind("[json.exception.", 0) == 0) {
    const std::size_t end = message.find("] ");
    if (end != std::string::npos) {
      message.erase(0, end + 2);
    }
  }
  return message;
}

// The library's tree builder, stopped once the document holds more than `limit` values: a small
// body of tiny values ("[0,0,0,...") would otherwise cost some forty times its size.
class BoundedTreeBuilder {
public:
  BoundedTreeBuilder(Json& root, std::size_t limit) : builder_(root), limit_(limit) {}

  bool Exceeded() const { return exceeded_; }

  // The SAX interface, as the library calls it.
  // NOLINTBEGIN(readability-identifier-naming)
  bool null() { return count() && builder_.null(); }
  bool boolean(bool value) { return count() && builder_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return count() && builder_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return count() && builder_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return count() && builder_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return count() && builder_.string(value); }
  bool binary(Json::binary_t& value) { return count() && builder_.binary(value); }
  bool start_object(std::size_t size) { return count() && builder_.start_object(size); }
  bool key(Json::string_t& value) { return builder_.key(value); }
  bool end_object() { return builder_.end_object(); }
  bool start_array(std::size_t size) { return count() && builder_.start_array(size); }
  bool end_array() { return builder_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    // The library's builder throws the error here, and ParseFirstValue catches it and returns it
    // as a util::Error.
    return builder_.parse_error(position, token, error);
  }
  // NOLINTEND(readability-identifier-naming)

private:
  // Runs before the builder sees a value, so the one over the limit is not stored, and the false
  // result stops the parser. Keys and closing brackets are not counted: with a limit of 3, "[1,2]"
  // passes as one array and two numbers, while the last number of "[1,2,3]" ends the parse.
  bool count() {
    exceeded_ = ++values_ > limit_;
    return !exceeded_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t limit_;
  std::size_t values_ = 0;
  bool exceeded_ = false;
};

} // namespace

util::Result<Json> ParseFirstValue(std::string_view text, std::size_t maxValues) {
  try {
    // A peer's invalid UTF-8 would make the whole body unreadable: it becomes U+FFFD instead.
    const std::string valid = util::ReplaceInvalidUtf8(text);
    Json value;
    BoundedTreeBuilder builder(value, maxValues);
    // Not strict: the first value is read and whatever follows it is left alone.
    Json::sax_parse(valid.begin(), valid.end(), &builder, nlohmann::json::input_format_t::json, false);
    // A parse stopped by the limit throws nothing and leaves a partial tree, so this check must
    // come before the value is returned. Syntax errors need no check, as they arrive as
    // exceptions.
    if (builder.Exceeded()) {
      return util::Error("JSON document holds more than " + std::to_string(maxValues) + " values");
    }
    // Moved, not copied: copying a value is recursive, and a deeply nested body would exhaust the stack.
    return util::Result<Json>(std::move(value));
  } catch (const std::exception& e) {
    return util::Error(withoutExceptionTag(e.what()));
  }
}

// `object` must be a JSON object, since get_ref throws for other types; the record reader tests
// this beforehand. The result points into `object` and lives no longer than it. Null means the key
// is missing, which ReadEntry takes as leaving the field alone.
const Json* FindKey(const Json& object, std::string_view key) {
  const auto& members = object.get_ref<const Json::object_t&>();
  if (const auto exact = members.find(key); exact != members.end()) {
    return &exact->second;
  }
  for (const auto& [name, value] : members) {
    if (util::EqualsIgnoreCase(name, key)) {
      return &value;
    }
  }
  return nullptr;
}

// DecodeJson passes an empty key for the outermost value, giving "cannot decode: expected an
// object, got array"; a field error reads "cannot decode "size": expected an integer, got string".
util::Error DecodeError(std::string_view key, std::string_view problem) {
  std::string message = "cannot decode";
  if (!key.empty()) {
    message += " \"";
    message += key;
    message += '"';
  }
  message += ": ";
  message += problem;
  return util::Error(std::move(message));
}

util::Error TypeError(std::string_view key, std::string_view expected, const Json& got) {
  return DecodeError(key, "expected " + std::string(expected) + ", got " + got.type_name());
}

// The integer template of Read passes the limits of its own type, so its narrowing cast afterwards
// keeps the value: for a 32-bit field, 2147483648 is refused here.
util::Status ReadSigned(const Json& in, std::string_view key, std::int64_t min, std::int64_t max,
                        std::int64_t& out) {
  // Tested first because is_number_integer also holds for unsigned values, and reading one above
  // the int64 maximum as signed would change it. `min` needs no test, being negative for the
  // signed types the template passes.
  if (in.is_number_unsigned()) {
    const auto value = in.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(max)) {
      return DecodeError(key, in.dump() + " is out of range");
    }
    out = static_cast<std::int64_t>(value);
    return {};
  }
  if (in.is_number_integer()) {
    const auto value = in.get<std::int64_t>();
    if (value < min || value > max) {
      return DecodeError(key, in.dump() + " is out of range");
    }
    out = value;
    return {};
  }
  // The library stores 3.0 and 1e3 as floats, so they are refused although whole. An integer too
  // large for 64 bits, such as 18446744073709551616, also ends up here.
  if (in.is_number_float()) {
    return DecodeError(key, "expected an integer, got " + in.dump());
  }
  return TypeError(key, "an integer", in);
}

util::Status ReadUnsigned(const Json& in, std::string_view key, std::uint64_t max, std::uint64_t& out) {
  if (in.is_number_unsigned()) {
    const auto value = in.get<std::uint64_t>();
    if (value > max) {
      return DecodeError(key, in.dump() + " is out of range");
    }
    out = value;
    return {};
  }
  // Unsigned values have already returned, so parsed numbers reaching this point were written with
  // a minus sign, such as -1.
  if (in.is_number_integer()) {
    return DecodeError(key, in.dump() + " is out of range");
  }
  if (in.is_number_float()) {
    return DecodeError(key, "expected an integer, got " + in.dump());
  }
  return TypeError(key, "an integer", in);
}

util::Status Read(const Json& in, std::string_view key, std::string& out) {
  if (!in.is_string()) {
    return TypeError(key, "a string", in);
  }
  out = in.get_ref<const std::string&>();
  return {};
}

util::Status Read(const Json& in, std::string_view key, bool& out) {
  if (!in.is_boolean()) {
    return TypeError(key, "a boolean", in);
  }
  out = in.get<bool>();
  return {};
}

// Integers are accepted too, which the encoder relies on, as it writes 5.0 as "5". Beyond 2^53
// they may be rounded: 9007199254740993 becomes 9007199254740992.
util::Status Read(const Json& in, std::string_view key, double& out) {
  if (!in.is_number()) {
    return TypeError(key, "a number", in);
  }
  out = in.get<double>();
  return {};
}

util::Status Read(const Json& in, std::string_view key, util::Timestamp& out) {
  if (!in.is_string()) {
    return TypeError(key, "a time string", in);
  }
  util::Result<util::Timestamp> parsed = util::ParseRFC3339(in.get_ref<const std::string&>());
  if (!parsed) {
    // The parser's message does not carry the field key, so it is wrapped to name it.
    return DecodeError(key, parsed.Err().Message());
  }
  out = *parsed;
  return {};
}

// The library does the quoting and escaping, for values and for object keys alike. Non-ASCII
// characters stay as UTF-8, and the replace handler matters because the default one throws on
// invalid bytes.
void Write(std::string_view value, std::string& out) {
  out += Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A string literal passed to Write would select this overload, as pointer to bool ranks above the
// conversion to string_view; pass a string_view explicitly.
void Write(bool value, std::string& out) { out += value ? "true" : "false"; }

void Write(double value, std::string& out) { out += FormatJsonNumber(value); }

void Write(const util::Timestamp& value, std::string& out) {
  if (value.IsSet()) {
    Write(util::FormatRFC3339(value), out);
  } else {
    out += "null";
  }
}

} // namespace json_detail
} // namespace nubo::api
