// The whole compose pipeline on one file: interpolation, includes and extends, merging, checks,
// normalisation, then the YAML the project is sent as. The file lives in a private temporary
// folder, so relative references stay inside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/compose/loader.h"
#include "config/compose/project.h"
#include "config/compose/yaml_reader.h"
#include "config/compose_project.h"
#include "fuzz_text.h"

namespace {

std::string composeFile() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "nubo-fuzz-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
      std::abort();
    }
    // Removed at exit; a crash leaves it behind in the temporary directory.
    static const std::string removeAtExit = folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return folder + "/compose.yaml";
  }();
  return path;
}

// Equality of two loads of one project. Mapping order is left out: keys with digit runs past 64
// bits have no stable order. A whole float may come back as an integer: floats are written in Go's
// shortest form, where 1000.0 reads "1000".
bool sameValue(const nubo::compose::Node& a, const nubo::compose::Node& b) {
  using nubo::compose::NodeKind;
  if (a.Kind() == NodeKind::kFloat && b.Kind() == NodeKind::kInt) {
    return a.AsFloat() == static_cast<double>(b.AsInt());
  }
  if (a.Kind() != b.Kind()) {
    return false;
  }
  switch (a.Kind()) {
  case NodeKind::kSeq:
    return std::equal(a.Items().begin(), a.Items().end(), b.Items().begin(), b.Items().end(), sameValue);
  case NodeKind::kMap:
    return a.Entries().size() == b.Entries().size() &&
           std::all_of(a.Entries().begin(), a.Entries().end(), [&](const nubo::compose::MapEntry& e) {
             const nubo::compose::Node* other = b.Find(e.key);
             return other != nullptr && sameValue(e.value, *other);
           });
  default:
    return a == b;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nubo;
  const std::string path = composeFile();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  compose::LoadOptions options;
  options.configFiles = {path};
  options.environment = {{"TAG", "1.25"}, {"PORT", "8080"}, {"EMPTY", ""}, {"NAME", "web"}};
  options.home = "/nonexistent-home";
  options.warn = [](const std::string&) {};
  options.limits.maxNodes = 5'000;
  options.limits.maxAliasNodes = 5'000;
  if (auto project = compose::LoadProject(options)) {
    if (auto yaml = compose::MarshalYaml(*project)) {
      // What is sent must be YAML again, and load back as compose to the same project: the
      // platform reads it so, and a literal "$" must not turn into a variable on the way.
      if (!compose::ParseYaml(*yaml)) {
        __builtin_trap();
      }
      std::istringstream in(*yaml);
      compose::LoadOptions again = options;
      again.configFiles = {"-"};
      again.standardInput = &in;
      auto reloaded = compose::LoadProject(again);
      if (!reloaded || !sameValue(project->ToDocument(), reloaded->ToDocument())) {
        __builtin_trap();
      }
    }
  }
  // The raw read of `destroy`, without interpolation or validation.
  (void)config::NewComposeProjectFromFileWithNameOnly(path, "");
  return 0;
}
