/*
 * Builds a ComposeProject from a fully loaded compose file, from just the names in one, or from a
 * list of names. A full load reads the env file into an Environment, then merges that with the
 * process variables and the .env beside the compose file for interpolation. The loaded secrets and
 * configs are then inlined as `content`, their variables looked up in the Environment rather than
 * in the merged map. The names-only path parses the YAML without variables and carries over a
 * service's kind label.
 */
#include "config/compose_project.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "config/compose/dotenv.h"
#include "config/compose/loader.h"
#include "config/compose/yaml_reader.h"
#include "util/file.h"
#include "util/quote.h"

extern char** environ; // NOLINT(readability-redundant-declaration)

namespace nubo::config {
namespace {

namespace fs = std::filesystem;
using compose::MapEntry;
using compose::Node;
using compose::NodeKind;

// The name is copied since getenv needs a terminated string. A variable set to nothing gives an
// empty string, not nullopt.
std::optional<std::string> processVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The process environment as the env file extends it. The file's variables are kept here rather
// than set with setenv: other threads (the version notice's fetch) may read the environment.
class Environment {
public:
  // The process wins over the file: with TAG=1 exported and TAG=2 in the file, this gives 1.
  std::optional<std::string> Lookup(std::string_view name) const {
    if (auto value = processVariable(name)) {
      return value;
    }
    auto it = added_.find(std::string(name));
    return it == added_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  // Adds the file's variables, keeping those already set.
  util::Status LoadFile(const std::string& path) {
    auto variables = compose::ReadDotenvFile(path, [this](std::string_view name) { return Lookup(name); });
    if (!variables) {
      return variables.Err();
    }
    for (const compose::EnvVariable& v : *variables) {
      if (!processVariable(v.name)) {
        added_.emplace(v.name, v.value);
      }
    }
    return {};
  }

  const std::map<std::string, std::string>& Added() const { return added_; }

private:
  std::map<std::string, std::string> added_;
};

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The interpolation environment: the ".env" beside the compose file first, then the process.
util::Result<std::map<std::string, std::string>> projectEnvironment(const std::string& composeDir,
                                                                    const Environment& process) {
  std::map<std::string, std::string> environment;
  const std::string dotEnv = (fs::path(composeDir) / ".env").string();
  if (isRegularFile(dotEnv)) {
    auto variables =
        compose::ReadDotenvFile(dotEnv, [&process](std::string_view name) { return process.Lookup(name); });
    if (!variables) {
      return variables.Err();
    }
    for (const compose::EnvVariable& v : *variables) {
      // Filled first because the emplace calls below never overwrite: TAG=1 here beats an exported
      // TAG=2.
      environment.insert_or_assign(v.name, v.value);
    }
  }
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    // Split at the first `=`, so A=b=c gives A the value b=c; an entry without one is skipped.
    if (eq != std::string_view::npos) {
      environment.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : process.Added()) {
    environment.emplace(name, value);
  }
  return environment;
}

// `external: true` and the map form count; `external: false` or a quoted "true" do not, and the
// entry then needs a source of its own.
bool isExternal(const Node& entry) {
  const Node* external = entry.Find("external");
  return external != nullptr &&
         ((external->Kind() == NodeKind::kBool && external->AsBool()) || external->IsMap());
}

// A value that is not a string reads as absent, so `file: 5` moves on to the next source or the
// error.
const Node* textAttribute(const Node& entry, std::string_view key) {
  const Node* value = entry.Find(key);
  return value != nullptr && value->IsString() ? value : nullptr;
}

// Inlines the contents of configs or secrets in place; `kind` is "config" or "secret".
util::Result<Node> loadFileObjects(Node objects, std::string_view kind, bool contentIsSource,
                                   const compose::VariableLookup& environment) {
  for (MapEntry& e : objects.Entries()) {
    const std::string name = util::Quote(e.key);
    // An entry with no body becomes an empty map, which has no source and ends in the error below.
    if (!e.value.IsMap()) {
      e.value = Node::Map();
    }
    Node& entry = e.value;
    // These keep what they have: external ones are defined elsewhere, and a config's own `content`
    // takes precedence over `file` and `environment`.
    if (isExternal(entry) || (contentIsSource && entry.Find("content") != nullptr)) {
      continue;
    }
    // Tried first, so `file` wins when `environment` is given too.
    if (const Node* file = textAttribute(entry, "file")) {
      auto bytes = util::ReadRegularFile(file->AsString());
      if (!bytes) {
        return util::Error(fmt::format("invalid {} {}: {}", kind, name, bytes.Err().Message()), bytes.Err());
      }
      entry.Set("content", Node::String(std::move(*bytes)));
    } else if (const Node* variable = textAttribute(entry, "environment")) {
      auto value = environment(variable->AsString());
      if (!value) {
        return util::Error(fmt::format("invalid {} {}: environment variable {} is not set", kind, name,
                                       util::Quote(variable->AsString())));
      }
      entry.Set("content", Node::String(std::move(*value)));
    } else {
      return util::Error(
          fmt::format("invalid {} {}: only file, environment and external source are supported", kind, name));
    }
  }
  return objects;
}

// True for an empty map as well. keyKind tells a text key from one such as 8080, which YAML types
// as an integer.
bool hasTextKeys(const Node& map) {
  return std::all_of(map.Entries().begin(), map.Entries().end(),
                     [](const MapEntry& e) { return e.keyKind == NodeKind::kString; });
}

Node nameOnly(const std::string& name) {
  Node entry = Node::Map();
  entry.Set("name", Node::String(name));
  return entry;
}

} // namespace

namespace detail {

util::Result<Node> LoadConfigs(Node configs, const compose::VariableLookup& environment) {
  return loadFileObjects(std::move(configs), "config", true, environment);
}

// With contentIsSource false, a secret holding just `content` is refused, while a config may use
// it.
util::Result<Node> LoadSecrets(Node secrets, const compose::VariableLookup& environment) {
  return loadFileObjects(std::move(secrets), "secret", false, environment);
}

// Carries over at most the kind label, as text; a `labels` list, a missing one or a map with a
// non-text key gives an empty map.
Node GetSectionLabels(const Node& entry) {
  Node labels = Node::Map();
  if (!entry.IsMap() || !hasTextKeys(entry)) {
    return labels;
  }
  const Node* all = entry.Find("labels");
  if (all == nullptr || !all->IsMap() || !hasTextKeys(*all)) {
    return labels;
  }
  if (const Node* kind = all->Find(kKindLabel); kind != nullptr && kind->IsScalar()) {
    labels.Set(kKindLabel, Node::String(kind->ScalarText()));
  }
  return labels;
}

// A missing or malformed section gives an empty list, not an error. One non-text key drops the
// whole section: `web` and `8080` together yield nothing.
std::vector<ComposeSection> GetComposeSections(const Node& document, const std::string& section) {
  std::vector<ComposeSection> sections;
  const Node* entries = document.IsMap() ? document.Find(section) : nullptr;
  if (entries == nullptr || !entries->IsMap() || !hasTextKeys(*entries)) {
    return sections;
  }
  for (const MapEntry& e : entries->Entries()) {
    sections.push_back(ComposeSection{e.key, GetSectionLabels(e.value)});
  }
  return sections;
}

} // namespace detail

util::Result<ComposeProject> NewComposeProjectFromFile(const std::string& filePath,
                                                       const std::string& projectName,
                                                       const std::string& envFilePath, std::istream& in,
                                                       std::ostream& err) {
  Environment process;
  if (!envFilePath.empty()) {
    if (auto status = process.LoadFile(envFilePath); !status) {
      return status.Err();
    }
  } else {
    (void)process.LoadFile(".env"); // a missing .env here is no problem
  }
  const compose::VariableLookup lookup = [&process](std::string_view name) { return process.Lookup(name); };
  std::error_code ec;
  // The directory whose .env is read: from /srv, `deploy/../app/compose.yml` gives /srv/app.
  // Standard input has no path, so the working directory stands in. The error_code overloads
  // return an empty path on failure instead of throwing.
  const std::string composeDir = filePath == "-"
                                     ? fs::current_path(ec).string()
                                     : fs::absolute(filePath, ec).lexically_normal().parent_path().string();
  auto environment = projectEnvironment(composeDir, process);
  if (!environment) {
    return environment.Err();
  }
  compose::LoadOptions options;
  options.configFiles = {filePath};
  options.standardInput = &in;
  options.environment = std::move(*environment);
  options.projectName = projectName;
  options.home = processVariable("HOME").value_or("");
  options.warn = [&err](const std::string& warning) { err << warning << "\n"; };
  // Checked ahead of LoadProject, so a bad name is reported before any fault in the compose file.
  if (auto status = compose::CheckProjectName(projectName); !status) {
    return status.Err();
  }
  auto project = compose::LoadProject(options);
  if (!project) {
    return project.Err();
  }
  // The map is moved out and put back once inlined; on failure the whole project is dropped with
  // it. Secrets go first, so theirs is the error reported when both would fail.
  if (!project->secrets.Entries().empty()) {
    auto secrets = detail::LoadSecrets(std::move(project->secrets), lookup);
    if (!secrets) {
      return secrets.Err();
    }
    project->secrets = std::move(*secrets);
  }
  if (!project->configs.Entries().empty()) {
    auto configs = detail::LoadConfigs(std::move(project->configs), lookup);
    if (!configs) {
      return configs.Err();
    }
    project->configs = std::move(*configs);
  }
  return std::move(*project);
}

// Works from the parsed YAML alone: no variables are interpolated and the project name is not
// checked. The read is capped at the YAML reader's default size limit.
util::Result<ComposeProject> NewComposeProjectFromFileWithNameOnly(const std::string& filePath,
                                                                   const std::string& projectName) {
  auto text = util::ReadWholeFile(filePath, compose::YamlLimits{}.maxBytes);
  if (!text) {
    return text.Err();
  }
  auto documents = compose::ParseYaml(*text);
  if (!documents) {
    return documents.Err();
  }
  ComposeProject project;
  project.name = projectName;
  // A file may hold several documents; services are appended from each, so a name in two of them
  // gives two services.
  for (const Node& document : *documents) {
    for (const detail::ComposeSection& s : detail::GetComposeSections(document, "services")) {
      Node config = Node::Map();
      if (!s.labels.Entries().empty()) {
        config.Set("labels", s.labels);
      }
      project.services.push_back(compose::Service{s.name, std::move(config)});
    }
    for (const auto& [section, target] :
         {std::pair{"volumes", &project.volumes}, std::pair{"secrets", &project.secrets},
          std::pair{"configs", &project.configs}}) {
      for (const detail::ComposeSection& s : detail::GetComposeSections(document, section)) {
        target->Set(s.name, nameOnly(s.name));
      }
    }
  }
  return project;
}

// Order and repeats in `names` are kept, and each service gets an empty config.
ComposeProject NewComposeProjectWithNameOnly(const std::vector<std::string>& names,
                                             const std::string& projectName) {
  ComposeProject project;
  project.name = projectName;
  for (const std::string& name : names) {
    project.services.push_back(compose::Service{name, Node::Map()});
  }
  return project;
}

} // namespace nubo::config
