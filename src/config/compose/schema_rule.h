#pragma once

// The shape rules of a compose document as data: each rule names the value kinds it accepts and,
// for mappings and lists, the rules of their members. The checker in schema.cpp walks a document
// against them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/compose/node.h"
#include "util/result.h"

namespace nubo::compose::schema {

// Value kinds as a bit set. kNumber accepts integers too.
enum Kind : unsigned {
  kNull = 1U << 0U,
  kBoolean = 1U << 1U,
  kInteger = 1U << 2U,
  kNumber = 1U << 3U,
  kString = 1U << 4U,
  kMapping = 1U << 5U,
  kList = 1U << 6U,
};

// Which keys of a mapping, besides its named fields and `x-*`, are accepted.
enum class Keys {
  kNone,
  kName,      // ^[a-zA-Z0-9._-]+$: service and resource names
  kNonEmpty,  // .+
  kLowercase, // ^[a-z]+$: ulimit names
};

struct Rule;
using RulePtr = std::shared_ptr<const Rule>;

struct Field {
  std::string name;
  RulePtr rule;
};

struct Rule {
  unsigned kinds = 0; // 0: any value
  // Mappings. Unless `closed`, any members are accepted.
  bool closed = false;
  std::vector<Field> fields;
  bool extensions = false; // `x-*` keys accepted with any value
  Keys keys = Keys::kNone;
  RulePtr keyRule; // rule of the values under `keys`
  std::vector<std::string> required;
  // Lists.
  RulePtr items;
  // Scalars: allowed strings, and bounds of numbers.
  std::vector<std::string> allowed;
  std::optional<std::int64_t> minimum;
  std::optional<std::int64_t> maximum;
  // Alternatives: the value must satisfy one of them; `kinds` is then their union.
  std::vector<RulePtr> anyOf;
};

struct ObjectOptions {
  std::vector<std::string> required = {};
  bool nullable = false;
};

// A value of one of `kinds`, with nothing checked inside it.
RulePtr Scalar(unsigned kinds);
RulePtr Ranged(unsigned kinds, std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum);
// A string among `values`.
RulePtr Enum(std::vector<std::string> values);
RulePtr ListOf(RulePtr item);
// A mapping whose keys match `keys` and whose values follow `value`; no `x-*` keys of its own.
RulePtr MapOf(Keys keys, RulePtr value);
// A mapping of named fields plus `x-*` extensions; other keys are refused.
RulePtr Object(std::vector<Field> fields, ObjectOptions options = {});
RulePtr AnyOf(std::vector<RulePtr> alternatives);

// Shapes shared by many attributes. Flags and counts also accept strings: the file may write
// them quoted or through a variable.
RulePtr String();
RulePtr Flag();    // boolean or string
RulePtr Integer(); // integer or string
RulePtr Number();  // number or string
RulePtr StringList();
RulePtr StringOrList();
RulePtr ListOrDict(); // `K=V` strings, or a mapping of scalars
RulePtr DriverOptions();
RulePtr ExtraHosts();
RulePtr Ulimits();
RulePtr ServiceHook();

RulePtr ServiceRule();
// The whole document: top-level keys and everything under them.
const Rule& DocumentRule();

// The checks that look at several attributes together (external resources, device requests).
util::Status CheckSemantics(const Node& document);

} // namespace nubo::compose::schema
