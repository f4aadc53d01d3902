// The YAML reader with small limits, and the writer: a written document reads back as itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "config/compose/yaml_reader.h"
#include "config/compose/yaml_writer.h"
#include "fuzz_text.h"

namespace {

using nubo::compose::MapEntry;
using nubo::compose::Node;
using nubo::compose::NodeKind;

// Equality, except that a whole float may come back as an integer: floats are written in Go's
// shortest form, where 1000.0 reads "1000".
bool sameValue(const Node& written, const Node& read) {
  if (written.Kind() == NodeKind::kFloat && read.Kind() == NodeKind::kInt) {
    return written.AsFloat() == static_cast<double>(read.AsInt());
  }
  if (written.Kind() != read.Kind()) {
    return false;
  }
  switch (written.Kind()) {
  case NodeKind::kSeq:
    return std::equal(written.Items().begin(), written.Items().end(), read.Items().begin(),
                      read.Items().end(), sameValue);
  case NodeKind::kMap:
    return std::equal(
        written.Entries().begin(), written.Entries().end(), read.Entries().begin(), read.Entries().end(),
        [](const MapEntry& x, const MapEntry& y) { return x.key == y.key && sameValue(x.value, y.value); });
  default:
    return written == read;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  compose::YamlLimits limits;
  limits.maxNodes = 5'000;
  limits.maxAliasNodes = 5'000;
  auto documents = compose::ParseYaml(fuzz::AsText(data, size), limits);
  if (!documents) {
    return 0;
  }
  for (const compose::Node& document : *documents) {
    const std::string written = compose::WriteYaml(document);
    auto again = compose::ParseYaml(written);
    if (!again || again->size() != 1 || !sameValue(document, (*again)[0])) {
      __builtin_trap();
    }
  }
  return 0;
}
