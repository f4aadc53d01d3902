#include "config/compose/yaml_reader.h"

namespace nubo::compose {

util::Result<std::vector<Node>> ParseYaml(std::string_view, const YamlLimits&) {
  return util::Error("yaml reader: not written yet");
}

} // namespace nubo::compose
