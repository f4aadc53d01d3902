/*
 * Builds the immutable rule nodes from which the document's rule tree is assembled. The factories
 * with parameters make a new node on each call; the shared shapes without parameters build theirs
 * once, in a function-local static, and hand out the same pointer afterwards. Since nodes are
 * const and reference-counted, one node can sit under many fields at once.
 */
#include <utility>

#include "config/compose/schema_rule.h"

namespace nubo::compose::schema {

RulePtr Scalar(unsigned kinds) {
  Rule rule;
  rule.kinds = kinds;
  return std::make_shared<const Rule>(std::move(rule));
}

// The bounds apply to numbers only; when `kinds` includes kString, a string passes without being
// compared.
RulePtr Ranged(unsigned kinds, std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum) {
  Rule rule;
  rule.kinds = kinds;
  rule.minimum = minimum;
  rule.maximum = maximum;
  return std::make_shared<const Rule>(std::move(rule));
}

// `values` must not be empty: the checker reads an empty list as no restriction.
RulePtr Enum(std::vector<std::string> values) {
  Rule rule;
  rule.kinds = kString;
  rule.allowed = std::move(values);
  return std::make_shared<const Rule>(std::move(rule));
}

RulePtr ListOf(RulePtr item) {
  Rule rule;
  rule.kinds = kList;
  rule.items = std::move(item);
  return std::make_shared<const Rule>(std::move(rule));
}

// Closed without extensions, so an "x-" key is an ordinary key here: under Keys::kName "x-foo"
// matches and its value must follow `value`, under Keys::kLowercase it is refused.
RulePtr MapOf(Keys keys, RulePtr value) {
  Rule rule;
  rule.kinds = kMapping;
  rule.closed = true;
  rule.keys = keys;
  rule.keyRule = std::move(value);
  return std::make_shared<const Rule>(std::move(rule));
}

// With `nullable`, a null value passes before the required keys are looked at.
RulePtr Object(std::vector<Field> fields, ObjectOptions options) {
  Rule rule;
  rule.kinds = kMapping | (options.nullable ? kNull : 0U);
  rule.closed = true;
  rule.fields = std::move(fields);
  rule.extensions = true;
  rule.required = std::move(options.required);
  return std::make_shared<const Rule>(std::move(rule));
}

// The alternatives must be non-null and should name their kinds: one with kinds 0 adds nothing to
// the union, so values it would take could be refused before it is tried.
RulePtr AnyOf(std::vector<RulePtr> alternatives) {
  Rule rule;
  for (const RulePtr& alternative : alternatives) {
    rule.kinds |= alternative->kinds;
  }
  rule.anyOf = std::move(alternatives);
  return std::make_shared<const Rule>(std::move(rule));
}

RulePtr String() {
  static const RulePtr kRule = Scalar(kString);
  return kRule;
}

RulePtr Flag() {
  static const RulePtr kRule = Scalar(kBoolean | kString);
  return kRule;
}

RulePtr Integer() {
  static const RulePtr kRule = Scalar(kInteger | kString);
  return kRule;
}

RulePtr Number() {
  static const RulePtr kRule = Scalar(kNumber | kString);
  return kRule;
}

RulePtr StringList() {
  static const RulePtr kRule = ListOf(String());
  return kRule;
}

RulePtr StringOrList() {
  static const RulePtr kRule = AnyOf({String(), StringList()});
  return kRule;
}

// The two forms differ in kind, so a value is tried against one of them only. Null is allowed in
// the mapping for a key written without a value.
RulePtr ListOrDict() {
  static const RulePtr kRule =
      AnyOf({MapOf(Keys::kNonEmpty, Scalar(kString | kNumber | kBoolean | kNull)), StringList()});
  return kRule;
}

// Narrower than ListOrDict(): no list form, and neither booleans nor nulls as values.
RulePtr DriverOptions() {
  static const RulePtr kRule = MapOf(Keys::kNonEmpty, Scalar(kString | kNumber));
  return kRule;
}

RulePtr ExtraHosts() {
  static const RulePtr kRule = AnyOf({MapOf(Keys::kNonEmpty, StringOrList()), StringList()});
  return kRule;
}

// Either one limit (`nofile: 1024`) or a mapping that must give both `soft` and `hard`.
RulePtr Ulimits() {
  static const RulePtr kRule = MapOf(
      Keys::kLowercase,
      AnyOf({Integer(), Object({{"hard", Integer()}, {"soft", Integer()}}, {.required = {"soft", "hard"}})}));
  return kRule;
}

// `command` must be present, yet its value may be null: the required check looks for the key only.
RulePtr ServiceHook() {
  static const RulePtr kRule = Object(
      {
          {"command", AnyOf({Scalar(kNull), String(), StringList()})},
          {"user", String()},
          {"privileged", Flag()},
          {"working_dir", String()},
          {"environment", ListOrDict()},
      },
      {.required = {"command"}});
  return kRule;
}

} // namespace nubo::compose::schema
