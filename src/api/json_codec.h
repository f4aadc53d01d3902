#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/json_fields.h"
#include "util/result.h"
#include "util/rfc3339.h"

namespace nubo::api {

// Reads the first JSON value of `text` into a T; whatever follows that value is ignored. Object keys
// match field keys without regard to ASCII letter case, an exact match winning over the others.
// Unknown keys are ignored; missing keys and nulls leave fields at their defaults (an optional
// stays absent). A value of the wrong type, or an integer out of the field's range, is an error
// naming its key.
template <typename T> util::Result<T> DecodeJson(std::string_view text);

// Compact JSON with the keys in field order. Every field is written (an absent optional or unset
// time as null) except the empty ones whose rule is kOmitEmpty. Invalid UTF-8 in texts is replaced.
template <typename T> std::string EncodeJson(const T& value);

// The shortest text that reads back as exactly `value`: a plain decimal for decimal exponents
// -6 to 20 ("1", "0.1", "1234.5678"), exponent form outside ("1e+21", "1e-07"), and "-0.0" for
// negative zero. NaN and infinities, which JSON cannot hold, are written as null.
std::string FormatJsonNumber(double value);

namespace json_detail {

// Decoding works on the library's tree. Its objects are sorted maps: unlike the insertion-ordered
// kind, they never copy a nested value when growing, which would recurse once per nesting level.
using Json = nlohmann::json;

// The most values (objects, arrays, texts, numbers, ...) one decoded document may hold: enough for
// any reply within the client's body limit, and a bound on the memory a hostile one costs.
inline constexpr std::size_t kMaxJsonValues = 1'000'000;

// The first JSON value of `text`; more than `maxValues` values in it is an error.
util::Result<Json> ParseFirstValue(std::string_view text, std::size_t maxValues = kMaxJsonValues);
// The value under `key`: the exact key if present, else one equal to it ignoring ASCII case (the
// first in byte order when there are several).
const Json* FindKey(const Json& object, std::string_view key);
util::Error DecodeError(std::string_view key, std::string_view problem);
util::Error TypeError(std::string_view key, std::string_view expected, const Json& got);

util::Status ReadSigned(const Json& in, std::string_view key, std::int64_t min, std::int64_t max,
                        std::int64_t& out);
util::Status ReadUnsigned(const Json& in, std::string_view key, std::uint64_t max, std::uint64_t& out);

// Readers of one non-null value; `key` names the value in errors.
util::Status Read(const Json& in, std::string_view key, std::string& out);
util::Status Read(const Json& in, std::string_view key, bool& out);
util::Status Read(const Json& in, std::string_view key, double& out);
util::Status Read(const Json& in, std::string_view key, util::Timestamp& out);
template <std::integral I>
requires(!std::same_as<I, bool>) util::Status Read(const Json& in, std::string_view key, I& out);
template <typename T> util::Status Read(const Json& in, std::string_view key, std::vector<T>& out);
template <typename T> util::Status Read(const Json& in, std::string_view key, std::map<std::string, T>& out);
template <typename T> util::Status Read(const Json& in, std::string_view key, std::optional<T>& out);
template <JsonRecord R> util::Status Read(const Json& in, std::string_view key, R& out);

template <typename R> util::Status ReadFields(const Json& object, R& out);

// Writers append compact JSON to `out`.
void Write(std::string_view value, std::string& out);
void Write(bool value, std::string& out);
void Write(double value, std::string& out);
void Write(const util::Timestamp& value, std::string& out);
template <std::integral I>
requires(!std::same_as<I, bool>) void Write(I value, std::string& out);
template <typename T> void Write(const std::vector<T>& values, std::string& out);
template <typename T> void Write(const std::map<std::string, T>& values, std::string& out);
template <typename T> void Write(const std::optional<T>& value, std::string& out);
template <JsonRecord R> void Write(const R& record, std::string& out);

// Writes the members of `record` into an object already opened; `first` tells whether no member
// has been written yet, so that an embedded record continues the same object.
template <typename R> void WriteFields(const R& record, std::string& out, bool& first);

// Null, for any field, leaves it as it is.
template <typename T> util::Status ReadField(const Json& in, std::string_view key, T& out) {
  if (in.is_null()) {
    return {};
  }
  return Read(in, key, out);
}

template <std::integral I>
requires(!std::same_as<I, bool>) util::Status Read(const Json& in, std::string_view key, I& out) {
  if constexpr (std::is_signed_v<I>) {
    std::int64_t value = 0;
    util::Status status =
        ReadSigned(in, key, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), value);
    if (status) {
      out = static_cast<I>(value);
    }
    return status;
  } else {
    std::uint64_t value = 0;
    util::Status status = ReadUnsigned(in, key, std::numeric_limits<I>::max(), value);
    if (status) {
      out = static_cast<I>(value);
    }
    return status;
  }
}

template <typename T> util::Status Read(const Json& in, std::string_view key, std::vector<T>& out) {
  if (!in.is_array()) {
    return TypeError(key, "an array", in);
  }
  std::vector<T> items;
  items.reserve(in.size());
  for (const Json& element : in) {
    T item{};
    if (util::Status status = ReadField(element, key, item); !status) {
      return status;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <typename T> util::Status Read(const Json& in, std::string_view key, std::map<std::string, T>& out) {
  if (!in.is_object()) {
    return TypeError(key, "an object", in);
  }
  std::map<std::string, T> items;
  for (const auto& [name, element] : in.get_ref<const Json::object_t&>()) {
    T item{};
    if (util::Status status = ReadField(element, key, item); !status) {
      return status;
    }
    items.emplace(name, std::move(item));
  }
  out = std::move(items);
  return {};
}

template <typename T> util::Status Read(const Json& in, std::string_view key, std::optional<T>& out) {
  T value{};
  if (util::Status status = ReadField(in, key, value); !status) {
    return status;
  }
  out = std::move(value);
  return {};
}

template <JsonRecord R> util::Status Read(const Json& in, std::string_view key, R& out) {
  if (!in.is_object()) {
    return TypeError(key, "an object", in);
  }
  return ReadFields(in, out);
}

template <typename R, typename M>
util::Status ReadEntry(const Json& object, const JsonField<R, M>& field, R& out) {
  const Json* value = FindKey(object, field.key);
  if (value == nullptr) {
    return {};
  }
  if constexpr (std::is_arithmetic_v<M>) {
    if (field.rule == JsonRule::kTextAsZero && value->is_string()) {
      out.*field.member = M{};
      return {};
    }
  }
  return ReadField(*value, field.key, out.*field.member);
}

template <typename R, typename M>
util::Status ReadEntry(const Json& object, const JsonEmbedded<R, M>& embedded, R& out) {
  return ReadFields(object, out.*embedded.member);
}

template <typename R> util::Status ReadFields(const Json& object, R& out) {
  util::Status status;
  std::apply(
      [&](const auto&... entry) {
        static_cast<void>((... && (status = ReadEntry(object, entry, out)).Ok()));
      },
      JsonFields<R>::kList);
  return status;
}

template <std::integral I>
requires(!std::same_as<I, bool>) void Write(I value, std::string& out) { out += std::to_string(value); }

template <typename T> void Write(const std::vector<T>& values, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    Write(values[i], out);
  }
  out += ']';
}

template <typename T> void Write(const std::map<std::string, T>& values, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : values) {
    if (!first) {
      out += ',';
    }
    first = false;
    Write(std::string_view(name), out);
    out += ':';
    Write(value, out);
  }
  out += '}';
}

template <typename T> void Write(const std::optional<T>& value, std::string& out) {
  if (value) {
    Write(*value, out);
  } else {
    out += "null";
  }
}

template <JsonRecord R> void Write(const R& record, std::string& out) {
  out += '{';
  bool first = true;
  WriteFields(record, out, first);
  out += '}';
}

// Only texts, lists, maps and optionals can be empty.
template <typename T> bool IsEmpty(const T& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <typename R, typename M>
void WriteEntry(const R& record, const JsonField<R, M>& field, std::string& out, bool& first) {
  const M& value = record.*field.member;
  if (field.rule == JsonRule::kOmitEmpty && IsEmpty(value)) {
    return;
  }
  if (!first) {
    out += ',';
  }
  first = false;
  Write(field.key, out);
  out += ':';
  Write(value, out);
}

template <typename R, typename M>
void WriteEntry(const R& record, const JsonEmbedded<R, M>& embedded, std::string& out, bool& first) {
  WriteFields(record.*embedded.member, out, first);
}

template <typename R> void WriteFields(const R& record, std::string& out, bool& first) {
  std::apply([&](const auto&... entry) { (WriteEntry(record, entry, out, first), ...); },
             JsonFields<R>::kList);
}

} // namespace json_detail

template <typename T> util::Result<T> DecodeJson(std::string_view text) {
  util::Result<json_detail::Json> parsed = json_detail::ParseFirstValue(text);
  if (!parsed) {
    return parsed.Err();
  }
  T value{};
  if (util::Status status = json_detail::ReadField(*parsed, {}, value); !status) {
    return status.Err();
  }
  return util::Result<T>(std::move(value));
}

template <typename T> std::string EncodeJson(const T& value) {
  std::string out;
  json_detail::Write(value, out);
  return out;
}

} // namespace nubo::api
