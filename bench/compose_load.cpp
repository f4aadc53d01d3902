// Loads and writes one compose file, as `apply --dry-run` does (secrets masked), for timing from
// outside.
#include <cstdio>
#include <iostream>
#include <utility>

#include "config/compose/loader.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s COMPOSE_FILE\n", argv[0]); // NOLINT(cppcoreguidelines-pro-type-vararg)
    return 2;
  }
  nubo::compose::LoadOptions options;
  options.configFiles = {argv[1]}; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
  options.projectName = "demo";
  auto project = nubo::compose::LoadProject(options);
  if (!project) {
    std::cerr << project.Err().Message() << "\n";
    return 1;
  }
  auto yaml = nubo::compose::MarshalYaml(std::move(*project), {.secretMask = "********"});
  if (!yaml) {
    std::cerr << yaml.Err().Message() << "\n";
    return 1;
  }
  std::cout << *yaml;
  return 0;
}
