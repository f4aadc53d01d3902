#include "yaml_fixture.h"

#include <gtest/gtest.h>

#include "config/compose/yaml_reader.h"

namespace nubo::compose::testing {

// The product's reader, so the stages are tested on the trees they are really given; an empty
// text is a null document.
Node FromYaml(std::string_view text) {
  auto documents = ParseYaml(text);
  if (!documents) {
    ADD_FAILURE() << "fixture is not valid YAML: " << documents.Err().Message();
    return Node();
  }
  if (documents->empty()) {
    return Node();
  }
  if (documents->size() != 1) {
    ADD_FAILURE() << "fixture holds " << documents->size() << " documents, not one";
    return Node();
  }
  return std::move(documents->front());
}

} // namespace nubo::compose::testing
