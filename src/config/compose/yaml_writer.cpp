#include "config/compose/yaml_writer.h"

namespace nubo::compose {

std::string WriteYaml(const Node&) { return {}; }

} // namespace nubo::compose
