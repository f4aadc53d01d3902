// Variable substitution: in one text, and across a parsed document with typed attributes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "config/compose/interpolation.h"
#include "config/compose/template.h"
#include "config/compose/yaml_reader.h"
#include "fuzz_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  // Built once and kept across inputs. The transparent comparator lets find take the string_view
  // without building a string. DOLLAR holds dollar signs itself, which exercises values that look
  // like template syntax.
  static const std::map<std::string, std::string, std::less<>> variables = {
      {"TAG", "1.25"}, {"PORT", "8080"}, {"EMPTY", ""}, {"REPLICAS", "3"}, {"DOLLAR", "$$x"}};
  const compose::VariableLookup lookup = [](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(name);
    // EMPTY yields an empty string and an unknown name yields nullopt, so set-but-empty and unset
    // stay distinct.
    return it == variables.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const compose::WarningSink warn = [](const std::string&) {};
  const std::string_view text = fuzz::AsText(data, size);

  auto substituted = compose::Substitute(text, lookup, warn);
  if (!substituted) {
    (void)compose::InvalidTemplateText(substituted.Err());
  }

  // Small caps keep one input from growing into a huge tree through nested aliases.
  compose::YamlLimits limits;
  limits.maxNodes = 5'000;
  limits.maxAliasNodes = 5'000;
  if (auto documents = compose::ParseYaml(text, limits)) {
    // The reference is non-const because interpolation works on the document itself.
    for (compose::Node& document : *documents) {
      (void)compose::InterpolateDocument(document, lookup, warn);
    }
  }
  return 0;
}
