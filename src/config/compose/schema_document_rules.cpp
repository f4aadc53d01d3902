/*
 * Describes the top level of a compose document and the resources declared there, as a tree of
 * rules that the checker walks. Each helper builds the rule of one section's entries, and
 * DocumentRule() joins them with ServiceRule() under the section names. Only shapes are fixed
 * here; conflicts between attributes of a resource are left to CheckSemantics.
 */
#include <utility>

#include "config/compose/schema_rule.h"

namespace nubo::compose::schema {
namespace {

// `external: true`, or the older `external: {name: x}`.
RulePtr external() { return AnyOf({Flag(), Object({{"name", String()}})}); }

// An entry is a plain path or a mapping, and the two may be mixed in one list. None of the
// mapping's keys is required by this rule.
RulePtr include() {
  return ListOf(AnyOf({String(), Object({
                                     {"path", StringOrList()},
                                     {"env_file", StringOrList()},
                                     {"project_directory", String()},
                                 })}));
}

// Nullable, so that a network declared by its key alone (`front:` with nothing after it) is
// accepted.
RulePtr network() {
  RulePtr ipam = Object({
      {"driver", String()},
      {"config", ListOf(Object({
                     {"subnet", String()},
                     {"ip_range", String()},
                     {"gateway", String()},
                     {"aux_addresses", MapOf(Keys::kNonEmpty, String())},
                 }))},
      {"options", MapOf(Keys::kNonEmpty, String())},
  });
  return Object(
      {
          {"name", String()},
          {"driver", String()},
          {"driver_opts", DriverOptions()},
          {"ipam", ipam},
          {"external", external()},
          {"internal", Flag()},
          {"enable_ipv4", Flag()},
          {"enable_ipv6", Flag()},
          {"attachable", Flag()},
          {"labels", ListOrDict()},
      },
      {.nullable = true});
}

// Nullable for the same reason as network(): `data:` alone declares a volume.
RulePtr volume() {
  return Object(
      {
          {"name", String()},
          {"driver", String()},
          {"driver_opts", DriverOptions()},
          {"external", external()},
          {"labels", ListOrDict()},
      },
      {.nullable = true});
}

RulePtr secret() {
  // Inline content is accepted so that a project written with its secrets inline reads back.
  return Object({
      {"name", String()},
      {"content", String()},
      {"environment", String()},
      {"file", String()},
      {"external", external()},
      {"labels", ListOrDict()},
      {"driver", String()},
      {"driver_opts", DriverOptions()},
      {"template_driver", String()},
  });
}

// Accepts the same fields as secret(). Neither is nullable, so an entry with no value fails with
// "must be a mapping".
RulePtr config() {
  return Object({
      {"name", String()},
      {"content", String()},
      {"environment", String()},
      {"file", String()},
      {"external", external()},
      {"labels", ListOrDict()},
      {"driver", String()},
      {"driver_opts", DriverOptions()},
      {"template_driver", String()},
  });
}

// `model` is the one required key among the top-level resources; without it the message is
// "missing property 'model'" after the entry's path.
RulePtr model() {
  return Object(
      {
          {"name", String()},
          {"model", String()},
          {"context_size", Integer()},
          {"runtime_flags", StringList()},
      },
      {.required = {"model"}});
}

} // namespace

// Built on the first call and kept in a static, so the returned reference stays valid after the
// call. The sections are not nullable: `services:` with nothing under it is refused. `version`
// takes strings only, so 3.8 read as a float fails with "version must be a string".
const Rule& DocumentRule() {
  static const RulePtr kRule = Object({
      {"version", String()},
      {"name", String()},
      {"include", include()},
      {"services", MapOf(Keys::kName, ServiceRule())},
      {"models", MapOf(Keys::kName, model())},
      {"networks", MapOf(Keys::kName, network())},
      {"volumes", MapOf(Keys::kName, volume())},
      {"secrets", MapOf(Keys::kName, secret())},
      {"configs", MapOf(Keys::kName, config())},
  });
  return *kRule;
}

} // namespace nubo::compose::schema
