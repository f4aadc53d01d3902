#include "yaml_fixture.h"

#include <charconv>
#include <string>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace nubo::compose::testing {
namespace {

// Rough YAML 1.2 typing, enough for fixtures; the real reader is tested on its own.
Node scalar(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  if (n.Tag() == "!") {
    return Node::String(s);
  }
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return Node();
  }
  if (s == "true" || s == "True" || s == "TRUE") {
    return Node::Bool(true);
  }
  if (s == "false" || s == "False" || s == "FALSE") {
    return Node::Bool(false);
  }
  std::int64_t i = 0;
  auto [ip, iec] = std::from_chars(s.data(), s.data() + s.size(), i);
  if (iec == std::errc() && ip == s.data() + s.size()) {
    return Node::Int(i);
  }
  double d = 0;
  auto [dp, dec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (dec == std::errc() && dp == s.data() + s.size()) {
    return Node::Float(d);
  }
  return Node::String(s);
}

Node convert(const YAML::Node& n) {
  switch (n.Type()) {
  case YAML::NodeType::Map: {
    Node m = Node::Map();
    for (const auto& kv : n) {
      m.Set(kv.first.Scalar(), convert(kv.second));
    }
    return m;
  }
  case YAML::NodeType::Sequence: {
    Node q = Node::Seq();
    for (const auto& item : n) {
      q.Append(convert(item));
    }
    return q;
  }
  case YAML::NodeType::Scalar:
    return scalar(n);
  default:
    return Node();
  }
}

} // namespace

Node FromYaml(std::string_view text) {
  try {
    return convert(YAML::Load(std::string(text)));
  } catch (const YAML::Exception& e) {
    ADD_FAILURE() << "fixture is not valid YAML: " << e.what();
    return Node();
  }
}

} // namespace nubo::compose::testing
