// The loader pipeline. Each file named (or standard input) is read and parsed into documents; each
// document has its keys checked, its variables interpolated, its `include`s loaded by these same
// steps and adopted, and its `extends` resolved, and then the file's documents merge into one. The
// files merge in the order given, the schema checked after each so that an error names the file
// that brought it. Last, on the whole model: !reset values dropped, the project named, values
// normalized, profiles applied and the consistency checks run.
#include "config/compose/loader.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "config/compose/extends.h"
#include "config/compose/interpolation.h"
#include "config/compose/merge.h"
#include "config/compose/normalize.h"
#include "config/compose/schema.h"
#include "util/file.h"
#include "util/quote.h"
#include "util/text.h"

namespace nubo::compose {
namespace {

namespace fs = std::filesystem;

const std::string kStandardInput = "-";
constexpr std::string_view kResourceSections[] = {"services", "networks", "volumes", "secrets", "configs"};

// Runs before interpolation and before the lookups by name, so a key such as 80 or true is
// reported before later steps handle it as text. A services value that is not a mapping passes
// here.
util::Status checkKeys(const Node& document) {
  for (const MapEntry& e : document.Entries()) {
    if (e.keyKind != NodeKind::kString) {
      return util::Error(fmt::format("non-string key at top level: {}", e.key));
    }
  }
  if (const Node* services = document.Find("services"); services != nullptr && services->IsMap()) {
    for (const MapEntry& e : services->Entries()) {
      if (e.keyKind != NodeKind::kString) {
        return util::Error(fmt::format("non-string key in services: {}", e.key));
      }
    }
  }
  return {};
}

std::vector<std::string> activeProfiles(const VariableLookup& lookup) {
  std::vector<std::string> profiles;
  std::string list = lookup("COMPOSE_PROFILES").value_or("");
  std::size_t start = 0;
  // The bound includes the end of the list so that the piece after the last comma is visited: "a,
  // ,b" gives "a" and "b".
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // For a blank item the search finds nothing and the whole item is erased; the next line then
    // adds 1 to npos, which wraps to 0, and erases nothing more.
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) {
      profiles.push_back(item);
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return profiles;
}

// Removes the services whose profiles are none of the active ones ("*" activates all).
void applyProfiles(Node& document, const VariableLookup& lookup) {
  Node* services = document.Find("services");
  if (services == nullptr || !services->IsMap()) {
    return;
  }
  const std::vector<std::string> active = activeProfiles(lookup);
  const bool all = std::find(active.begin(), active.end(), "*") != active.end();
  auto enabled = [&](const Node& service) {
    const Node* profiles = service.Find("profiles");
    // A service without a list of profiles, or with an empty one, belongs to every selection. One
    // with [debug] is kept only when "debug" or "*" is active.
    if (profiles == nullptr || !profiles->IsSeq() || profiles->Items().empty() || all) {
      return true;
    }
    return std::any_of(profiles->Items().begin(), profiles->Items().end(), [&](const Node& p) {
      return std::find(active.begin(), active.end(), p.ScalarText()) != active.end();
    });
  };
  auto& entries = services->Entries();
  entries.erase(
      std::remove_if(entries.begin(), entries.end(), [&](const MapEntry& e) { return !enabled(e.value); }),
      entries.end());
}

// Carries the state of a single load. The lookup captures this, so a copied or moved Loader would
// still read the environment of the first object.
class Loader {
public:
  explicit Loader(const LoadOptions& options) : options_(options), environment_(options.environment) {
    // Reads the map at each call, so a project name stored later is seen by later lookups.
    lookup_ = [this](std::string_view name) -> std::optional<std::string> {
      auto it = environment_.find(std::string(name));
      return it == environment_.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The do-nothing default lets the rest of the class call the sink without testing it.
    warn_ = options.warn ? options.warn : [](const std::string&) {};
  }

  util::Result<Project> Load() {
    if (!options_.projectName.empty()) {
      if (auto status = CheckProjectName(options_.projectName); !status) {
        return status.Err();
      }
      // Set before any file is read, so that ${COMPOSE_PROJECT_NAME} in the files yields the
      // forced name.
      environment_["COMPOSE_PROJECT_NAME"] = options_.projectName;
    }
    if (options_.configFiles.empty()) {
      return util::Error("no compose file given");
    }
    // The first file's directory stands for the whole project in naming and normalizing, even when
    // later files lie elsewhere. While it is being loaded, each file still uses its own directory.
    const std::string workingDir = directoryOf(options_.configFiles.front());
    Node merged;
    bool any = false;
    for (const std::string& file : options_.configFiles) {
      const std::string path = file == kStandardInput ? file : absolute(file);
      auto document = loadFile(path, directoryOf(file));
      if (!document) {
        return document.Err();
      }
      // A file without content adds nothing, but it is an error only if all the files turn out
      // that way.
      if (document->IsNull()) {
        continue;
      }
      if (!any) {
        merged = std::move(*document);
        any = true;
      } else {
        MergeDocument(merged, *document);
      }
      // Checks the running merge and not the file alone, so a later file may hold fragments that
      // are complete only together with the earlier ones.
      if (auto status = validate(merged, path); !status) {
        return status.Err();
      }
    }
    if (!any) {
      return util::Error("empty compose file");
    }
    // Must wait until the last file is merged, since merging acts on the tags this clears.
    DropResetValues(merged);
    const std::string name = projectName(merged, workingDir);
    // Normalizing and profile selection see the final name. Interpolation is already over by now
    // and saw only a forced name or one from the given environment.
    environment_["COMPOSE_PROJECT_NAME"] = name;
    if (auto status = normalize(merged, name, workingDir); !status) {
      return status.Err();
    }
    // Comes before the consistency checks, which therefore judge only the services that remain.
    applyProfiles(merged, lookup_);
    if (auto status = CheckConsistency(merged); !status) {
      return status.Err();
    }
    Project project = Project::FromDocument(std::move(merged));
    // Normalizing removed the name from the document, so it is handed over separately.
    project.name = name;
    return project;
  }

private:
  // Works on the text of the path alone: "." and ".." are folded but symbolic links are not
  // resolved. If the current directory cannot be read, the path is used as given.
  static std::string absolute(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return (ec ? fs::path(path) : abs).lexically_normal().string();
  }

  // Standard input has no location, so the current directory takes its place.
  static std::string directoryOf(const std::string& file) {
    std::error_code ec;
    if (file == kStandardInput) {
      return fs::current_path(ec).string();
    }
    return fs::path(absolute(file)).parent_path().string();
  }

  util::Result<std::string> readSource(const std::string& path) const {
    if (path == kStandardInput) {
      if (options_.standardInput == nullptr) {
        return util::Error("read -: standard input is not available");
      }
      return util::ReadWholeStream(*options_.standardInput, path, options_.limits.maxBytes);
    }
    return util::ReadWholeFile(path, options_.limits.maxBytes);
  }

  // Reads one file: every document interpolated, includes and extends resolved, documents merged.
  // A file without any document gives a null node.
  util::Result<std::vector<Node>> parseFile(const std::string& path) const {
    auto text = readSource(path);
    if (!text) {
      return text.Err();
    }
    // This step ends at parsing; loadFile and loadForExtends each carry on with the nodes in their
    // own way.
    return ParseYaml(*text, options_.limits);
  }

  // Calls itself through include, so an included file has its own includes and extends settled
  // before it is adopted. The directory passed in is the base for relative include paths, and may
  // differ from the one that holds the file.
  util::Result<Node> loadFile(const std::string& path, const std::string& workingDir) {
    auto documents = parseFile(path);
    if (!documents) {
      return documents.Err();
    }
    Node merged;
    for (Node& document : *documents) {
      if (document.IsNull()) {
        continue;
      }
      if (!document.IsMap()) {
        return util::Error("top-level object must be a mapping");
      }
      if (auto status = checkKeys(document); !status) {
        return status.Err();
      }
      // Precedes include, so variables in the paths listed there are already replaced.
      if (auto status = InterpolateDocument(document, lookup_, warn_); !status) {
        return status.Err();
      }
      if (auto status = include(document, path, workingDir); !status) {
        return status.Err();
      }
      ExtendsContext context{path, workingDir,
                             [this](const std::string& file) { return loadForExtends(file); }};
      // Follows include, so services adopted from other files are in the document by the time
      // extends is resolved.
      if (auto status = ResolveExtends(document, context); !status) {
        return status.Err();
      }
      // The first document is taken over whole; later ones are laid over it and win.
      if (merged.IsNull()) {
        merged = std::move(document);
      } else {
        MergeDocument(merged, document);
      }
    }
    return merged;
  }

  // Another file named by `extends`: read and interpolated, its own includes and extends left
  // to the resolution that asks for it.
  util::Result<Node> loadForExtends(const std::string& path) {
    auto documents = parseFile(path);
    if (!documents) {
      return documents.Err();
    }
    // Starting from an empty mapping means a file without documents gives an empty mapping here,
    // not the null node that loadFile returns.
    Node merged = Node::Map();
    for (Node& document : *documents) {
      if (!document.IsMap()) {
        continue;
      }
      if (auto status = InterpolateDocument(document, lookup_, warn_); !status) {
        return status.Err();
      }
      MergeDocument(merged, document);
    }
    return merged;
  }

  // Replaces the include list with the resources it names. An entry is either a path or a mapping
  // whose path is one file or a list of files merged in order.
  util::Status include(Node& document, const std::string& path, const std::string& workingDir) {
    const Node* entries = document.Find("include");
    if (entries == nullptr) {
      return {};
    }
    if (!entries->IsSeq()) {
      return util::Error("include must be a list");
    }
    // A copy is needed because the pointer leads into the document, and the erase on the next line
    // would invalidate it.
    const Node includes = *entries;
    document.Erase("include");
    for (const Node& entry : includes.Items()) {
      std::vector<std::string> files;
      std::string projectDir;
      if (entry.IsString()) {
        files.push_back(entry.AsString());
      } else if (entry.IsMap()) {
        if (const Node* p = entry.Find("path"); p != nullptr && p->IsString()) {
          files.push_back(p->AsString());
        } else if (p != nullptr && p->IsSeq()) {
          for (const Node& item : p->Items()) {
            files.push_back(item.ScalarText());
          }
        }
        if (const Node* d = entry.Find("project_directory"); d != nullptr && d->IsString()) {
          // Relative to the including directory: "../b" under /srv/app becomes /srv/b. An absolute
          // path replaces the base entirely.
          projectDir = (fs::path(workingDir) / d->AsString()).lexically_normal().string();
        }
      }
      if (files.empty()) {
        return util::Error("include entries must name a path");
      }
      Node imported;
      std::string importedDir;
      for (const std::string& file : files) {
        const std::string abs = (fs::path(workingDir) / file).lexically_normal().string();
        // The chain holds the files above this one and not this one itself, hence the second
        // comparison. If a includes b and b includes a, the chain is [a] while b is read, and a is
        // found in it.
        if (std::find(includeChain_.begin(), includeChain_.end(), abs) != includeChain_.end() ||
            abs == path) {
          return util::Error(fmt::format("include cycle detected:\n{}\n include {}", path, abs));
        }
        // The entry's first file fixes the directory for all of them, unless project_directory was
        // given.
        if (importedDir.empty()) {
          importedDir = projectDir.empty() ? fs::path(abs).parent_path().string() : projectDir;
        }
        includeChain_.push_back(path);
        auto loaded = loadFile(abs, importedDir);
        // Popped before the result is looked at, so the chain is right on failure too. It also
        // lets two sibling entries include the same file without counting as a cycle.
        includeChain_.pop_back();
        if (!loaded) {
          return loaded.Err();
        }
        if (imported.IsNull()) {
          imported = std::move(*loaded);
        } else if (loaded->IsMap()) {
          MergeDocument(imported, *loaded);
        }
      }
      if (!imported.IsMap()) {
        continue;
      }
      // The imported model is finished on its own, with its own directory, before it is adopted.
      // Its resources go through Normalize again later with the whole model in Load.
      if (auto status = validate(imported, files.front()); !status) {
        return status;
      }
      DropResetValues(imported);
      if (auto status = normalize(imported, projectNameForIncludes(document), importedDir); !status) {
        return status;
      }
      if (auto status = adopt(document, imported); !status) {
        return status;
      }
    }
    return {};
  }

  // Copies the resources of an included file into the including document; the same name
  // defined differently on both sides is an error.
  static util::Status adopt(Node& document, const Node& imported) {
    // Only these sections cross over; other top-level keys of an included file are left behind.
    for (std::string_view section : kResourceSections) {
      const Node* from = imported.Find(section);
      if (from == nullptr || !from->IsMap()) {
        continue;
      }
      Node* to = document.Find(section);
      if (to == nullptr || !to->IsMap()) {
        to = &document.Set(section, Node::Map());
      }
      for (const MapEntry& e : from->Entries()) {
        // An equal definition is no conflict, so a resource can arrive by two routes.
        if (const Node* existing = to->Find(e.key); existing != nullptr && !(*existing == e.value)) {
          return util::Error(fmt::format("{}.{} conflicts with imported resource", section, e.key));
        }
        to->Set(e.key, e.value);
      }
    }
    return {};
  }

  // The files are not merged yet at this point, so without a forced name it is taken from the
  // document in hand, then from the first file's directory.
  std::string projectNameForIncludes(const Node& document) const {
    if (!options_.projectName.empty()) {
      return options_.projectName;
    }
    return projectName(document, directoryOf(options_.configFiles.front()));
  }

  util::Status validate(Node& document, const std::string& path) {
    if (auto status = ValidateSchema(document); !status) {
      return util::Error(fmt::format("validating {}: {}", path, status.Err().Message()));
    }
    // Erasing it here ties the warning to the file just merged: a later file with its own version
    // puts the key back and is warned about in turn.
    if (document.Erase("version")) {
      warn_(fmt::format(
          "{}: the attribute `version` is obsolete, it will be ignored, please remove it to avoid "
          "potential confusion",
          path));
    }
    return {};
  }

  std::string projectName(const Node& document, const std::string& workingDir) const {
    if (!options_.projectName.empty()) {
      return options_.projectName;
    }
    if (const Node* name = document.Find("name"); name != nullptr && name->IsScalar() && !name->IsNull()) {
      std::string normalized = NormalizeProjectName(name->ScalarText());
      // A name with no usable character, such as "---", counts as absent and the directory
      // decides. A directory /srv/My App gives "myapp".
      if (!normalized.empty()) {
        return normalized;
      }
    }
    return NormalizeProjectName(fs::path(workingDir).filename().string());
  }

  util::Status normalize(Node& document, const std::string& name, const std::string& workingDir) {
    document.Erase("name");
    NormalizeOptions normalizeOptions{name, workingDir, options_.home, lookup_, warn_};
    return Normalize(document, normalizeOptions);
  }

  // Held by reference, so the options must outlive the loader.
  const LoadOptions& options_;
  std::map<std::string, std::string> environment_;
  VariableLookup lookup_;
  WarningSink warn_;
  std::vector<std::string> includeChain_;
};

} // namespace

std::string NormalizeProjectName(std::string_view name) {
  std::string out;
  for (char c : name) {
    c = util::AsciiLower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += c;
    }
  }
  // When nothing but "_" and "-" is left, the search gives npos and the whole string goes.
  // "_My.App" becomes "myapp".
  out.erase(0, out.find_first_not_of("_-"));
  return out;
}

util::Status CheckProjectName(std::string_view name) {
  // A name is accepted when normalizing leaves it unchanged. By that test an empty name passes,
  // which is why Load looks for emptiness first.
  if (NormalizeProjectName(name) != name) {
    return util::Error(
        fmt::format("invalid project name {}: must consist only of lowercase alphanumeric characters, "
                    "hyphens, and underscores as well as start with a letter or number",
                    util::Quote(name)));
  }
  return {};
}

// The temporary loader lives until Load has returned, which keeps its captured pointer and
// reference valid throughout.
util::Result<Project> LoadProject(const LoadOptions& options) { return Loader(options).Load(); }

} // namespace nubo::compose
