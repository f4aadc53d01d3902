#include <utility>

#include "config/compose/schema_rule.h"

namespace nubo::compose::schema {

RulePtr Scalar(unsigned kinds) {
  Rule rule;
  rule.kinds = kinds;
  return std::make_shared<const Rule>(std::move(rule));
}

RulePtr Ranged(unsigned kinds, std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum) {
  Rule rule;
  rule.kinds = kinds;
  rule.minimum = minimum;
  rule.maximum = maximum;
  return std::make_shared<const Rule>(std::move(rule));
}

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

RulePtr MapOf(Keys keys, RulePtr value) {
  Rule rule;
  rule.kinds = kMapping;
  rule.closed = true;
  rule.keys = keys;
  rule.keyRule = std::move(value);
  return std::make_shared<const Rule>(std::move(rule));
}

RulePtr Object(std::vector<Field> fields, ObjectOptions options) {
  Rule rule;
  rule.kinds = kMapping | (options.nullable ? kNull : 0U);
  rule.closed = true;
  rule.fields = std::move(fields);
  rule.extensions = true;
  rule.required = std::move(options.required);
  return std::make_shared<const Rule>(std::move(rule));
}

RulePtr AnyOf(std::vector<RulePtr> alternatives) {
  Rule rule;
  for (const RulePtr& alternative : alternatives) {
    rule.kinds |= alternative->kinds;
  }
  rule.anyOf = std::move(alternatives);
  return std::make_shared<const Rule>(std::move(rule));
}

RulePtr String() {
  static const RulePtr rule = Scalar(kString);
  return rule;
}

RulePtr Flag() {
  static const RulePtr rule = Scalar(kBoolean | kString);
  return rule;
}

RulePtr Integer() {
  static const RulePtr rule = Scalar(kInteger | kString);
  return rule;
}

RulePtr Number() {
  static const RulePtr rule = Scalar(kNumber | kString);
  return rule;
}

RulePtr StringList() {
  static const RulePtr rule = ListOf(String());
  return rule;
}

RulePtr StringOrList() {
  static const RulePtr rule = AnyOf({String(), StringList()});
  return rule;
}

RulePtr ListOrDict() {
  static const RulePtr rule =
      AnyOf({MapOf(Keys::NonEmpty, Scalar(kString | kNumber | kBoolean | kNull)), StringList()});
  return rule;
}

RulePtr DriverOptions() {
  static const RulePtr rule = MapOf(Keys::NonEmpty, Scalar(kString | kNumber));
  return rule;
}

RulePtr ExtraHosts() {
  static const RulePtr rule = AnyOf({MapOf(Keys::NonEmpty, StringOrList()), StringList()});
  return rule;
}

RulePtr Ulimits() {
  static const RulePtr rule = MapOf(
      Keys::Lowercase,
      AnyOf({Integer(), Object({{"hard", Integer()}, {"soft", Integer()}}, {.required = {"soft", "hard"}})}));
  return rule;
}

RulePtr ServiceHook() {
  static const RulePtr rule = Object(
      {
          {"command", AnyOf({Scalar(kNull), String(), StringList()})},
          {"user", String()},
          {"privileged", Flag()},
          {"working_dir", String()},
          {"environment", ListOrDict()},
      },
      {.required = {"command"}});
  return rule;
}

} // namespace nubo::compose::schema
