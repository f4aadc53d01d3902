// Key/value attributes (environment, labels, ...) and the environment of a service: bare names
// resolved and env_file contents folded in.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "config/compose/dotenv.h"
#include "config/compose/normalize.h"

namespace nubo::compose {
namespace {

// Turns key/value attributes into maps of text and gives a service its final environment.
// NormalizeServiceEnvironment first brings the service's own environment to map form through
// NormalizeStringMap and fills bare names from the project lookup, which finds nothing when no
// callback is set. It then reads the files listed by envFiles, where a value may refer to those
// settled variables, so this order matters. File values are merged below the service's own,
// env_file is removed, and build arguments are resolved last.
std::optional<std::string> lookUp(const NormalizeOptions& options, std::string_view name) {
  if (!options.environment) {
    return std::nullopt;
  }
  return options.environment(name);
}

// env_file as a list of {path, required}, paths absolute.
util::Result<std::vector<std::pair<std::string, bool>>> envFiles(Node& service,
                                                                 const NormalizeOptions& options) {
  // The node is rewritten in place to the long form while the pairs are collected. Entries without
  // a textual path add no pair, and an absent or null attribute gives an empty list.
  std::vector<std::pair<std::string, bool>> files;
  Node* value = service.Find("env_file");
  if (value == nullptr || value->IsNull()) {
    return files;
  }
  if (value->IsString()) {
    Node list = Node::Seq();
    list.Append(std::move(*value));
    *value = std::move(list);
  }
  if (!value->IsSeq()) {
    return files;
  }
  for (Node& item : value->Items()) {
    if (item.IsString()) {
      Node entry = Node::Map();
      entry.Set("path", std::move(item));
      item = std::move(entry);
    }
    if (!item.IsMap()) {
      continue;
    }
    if (item.Find("required") == nullptr) {
      item.Set("required", Node::Bool(true));
    }
    Node* path = item.Find("path");
    if (path == nullptr || !path->IsString()) {
      continue;
    }
    *path = Node::String(ResolvePath(path->AsString(), options));
    const Node* required = item.Find("required");
    // A file counts as required unless the flag is a boolean false; a value of another kind leaves
    // it required.
    files.emplace_back(path->AsString(), !(required->Kind() == NodeKind::kBool && !required->AsBool()));
  }
  return files;
}

} // namespace

// Brings the list form "KEY=value" to a map and turns numbers and booleans in the map form into
// text. Nulls stay null, since they mark names whose value must come from elsewhere. Values that
// are neither list nor map are left alone.
util::Status NormalizeStringMap(Node& value, PairSyntax syntax) {
  if (value.IsSeq()) {
    Node map = Node::Map();
    for (const Node& item : value.Items()) {
      std::string entry = item.ScalarText();
      std::size_t split = entry.find('=');
      if (syntax == PairSyntax::kHostEntry && split == std::string::npos) {
        split = entry.find(':');
      }
      if (split == std::string::npos) {
        map.Set(entry, Node());
        continue;
      }
      std::string key = entry.substr(0, split);
      // "KEY =value" would otherwise define a variable whose name ends in a space.
      if (syntax == PairSyntax::kEnvironment && !key.empty() && key.back() == ' ') {
        return util::Error(fmt::format("environment variable {} is declared with a trailing space", key));
      }
      // The split is at the first separator, so "OPTS=a=b" keeps "a=b" as its value.
      map.Set(key, Node::String(entry.substr(split + 1)));
    }
    value = std::move(map);
    return {};
  }
  if (!value.IsMap()) {
    return {};
  }
  for (MapEntry& entry : value.Entries()) {
    if (entry.value.IsScalar() && !entry.value.IsNull() && !entry.value.IsString()) {
      entry.value = Node::String(entry.value.ScalarText());
    }
  }
  return {};
}

util::Status NormalizeServiceEnvironment(Node& service, const NormalizeOptions& options) {
  if (Node* environment = service.Find("environment"); environment != nullptr) {
    if (auto status = NormalizeStringMap(*environment, PairSyntax::kEnvironment); !status) {
      return status;
    }
    if (environment->IsMap()) {
      for (MapEntry& entry : environment->Entries()) {
        if (entry.value.IsNull()) {
          // A name the project does not define stays null in the map.
          if (auto found = lookUp(options, entry.key)) {
            entry.value = Node::String(*found);
          }
        }
      }
    }
  }

  auto files = envFiles(service, options);
  if (!files) {
    return files.Err();
  }
  // File values may refer to the project environment first, then to the service's own values.
  VariableLookup lookup = [&options, &service](std::string_view name) -> std::optional<std::string> {
    if (auto found = lookUp(options, name)) {
      return found;
    }
    const Node* environment = service.Find("environment");
    const Node* value = environment != nullptr ? environment->Find(name) : nullptr;
    if (value != nullptr && value->IsString()) {
      return value->AsString();
    }
    return std::nullopt;
  };
  Node fromFiles = Node::Map();
  for (const auto& [file, required] : *files) {
    struct stat info {};
    // An absent optional file is skipped. Other stat failures go on to the reader, and an error
    // from the reader fails the service even if the file is optional.
    if (::stat(file.c_str(), &info) != 0 && errno == ENOENT) {
      if (!required) {
        continue;
      }
      return util::Error(
          fmt::format("env file {} not found: stat {}: no such file or directory", file, file));
    }
    auto variables = ReadDotenvFile(file, lookup);
    if (!variables) {
      return variables.Err();
    }
    for (const EnvVariable& variable : *variables) {
      fromFiles.Set(variable.name, Node::String(variable.value));
    }
  }
  service.Erase("env_file"); // the platform cannot read local files: their contents travel instead

  if (!fromFiles.Entries().empty()) {
    Node* environment = service.Find("environment");
    if (environment == nullptr || environment->IsNull()) {
      environment = &service.Set("environment", Node::Map());
    }
    for (MapEntry& entry : fromFiles.Entries()) {
      // A bare name that stayed null still counts as present here, so a file value does not
      // replace it.
      if (environment->Find(entry.key) == nullptr) { // values written in the file win
        environment->Set(entry.key, std::move(entry.value));
      }
    }
  }

  // Arguments are resolved from the project lookup alone, not from the service's environment. A
  // build given as plain text has no args, so it can wait for its expansion to a map.
  if (Node* build = service.Find("build"); build != nullptr && build->IsMap()) {
    if (Node* args = build->Find("args"); args != nullptr) {
      if (auto status = NormalizeStringMap(*args, PairSyntax::kEquals); !status) {
        return status;
      }
      if (args->IsMap()) {
        Node resolved = Node::Map();
        for (MapEntry& entry : args->Entries()) {
          if (entry.value.IsNull()) {
            auto found = lookUp(options, entry.key);
            if (!found) {
              continue; // an argument nobody sets is left to the Dockerfile's default
            }
            entry.value = Node::String(*found);
          }
          resolved.Entries().push_back(std::move(entry));
        }
        *args = std::move(resolved);
      }
    }
  }
  return {};
}

} // namespace nubo::compose
