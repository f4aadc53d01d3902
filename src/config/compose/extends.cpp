/*
 * Flattens service inheritance in a compose document. For each service, resolve finds the base in
 * the same document or in another file, resolves that base first by recursion, then merges the
 * service's own attributes over a copy of it. The chain of services in progress detects cycles,
 * and loaded files are kept for the length of one call. Paths in a base from another file are
 * rebased before the merge, so the extending service's own paths are left alone.
 */
#include "config/compose/extends.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/compose/merge.h"

namespace nubo::compose {
namespace {

namespace fs = std::filesystem;

bool isRelativeLocalPath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '~') {
    return false;
  }
  constexpr std::string_view kRemote[] = {"http://",     "https://", "git://",  "git@",
                                          "github.com/", "ssh://",   "service:"};
  // rfind with position 0 is a prefix test, so "./app" passes as local while "git@host:repo" does
  // not.
  return std::none_of(std::begin(kRemote), std::end(kRemote),
                      [&](std::string_view scheme) { return path.rfind(scheme, 0) == 0; });
}

std::string rebase(const std::string& dir, const std::string& path) {
  // Works on the text alone, without touching the disk: /srv/app with ../base.yml gives
  // /srv/base.yml. An absolute path replaces the folder.
  return (fs::path(dir) / path).lexically_normal().string();
}

void rebaseString(Node& node, const std::string& dir) {
  if (node.IsString() && isRelativeLocalPath(node.AsString())) {
    node = Node::String(rebase(dir, node.AsString()));
  }
}

// A base service from another file keeps pointing at the files beside it.
void rebasePaths(Node& service, const std::string& dir) {
  if (Node* build = service.Find("build")) {
    // The build entry is either the context path itself or a map that holds it.
    if (build->IsString()) {
      rebaseString(*build, dir);
    } else if (Node* context = build->Find("context")) {
      rebaseString(*context, dir);
    }
  }
  if (Node* envFile = service.Find("env_file")) {
    if (envFile->IsString()) {
      rebaseString(*envFile, dir);
    } else if (envFile->IsSeq()) {
      for (Node& item : envFile->Items()) {
        if (item.IsString()) {
          rebaseString(item, dir);
        } else if (Node* path = item.Find("path")) {
          rebaseString(*path, dir);
        }
      }
    }
  }
  if (Node* volumes = service.Find("volumes"); volumes != nullptr && volumes->IsSeq()) {
    for (Node& volume : volumes->Items()) {
      if (volume.IsString()) {
        const std::string& text = volume.AsString();
        // In the short form only a source starting with a dot is a path; "data:/x" is left as it
        // is. With folder /srv/base, "./data:/var/lib" becomes "/srv/base/data:/var/lib".
        if (text.rfind('.', 0) == 0) {
          std::size_t colon = text.find(':');
          std::string source = text.substr(0, colon);
          volume = Node::String(rebase(dir, source) + (colon == std::string::npos ? "" : text.substr(colon)));
        }
      } else if (const Node* type = volume.Find("type"); type != nullptr && type->ScalarText() == "bind") {
        // Other volume types keep their source unchanged.
        if (Node* source = volume.Find("source")) {
          rebaseString(*source, dir);
        }
      }
    }
  }
}

class Resolver {
public:
  explicit Resolver(const ExtendsContext& context) : context_(context) {}

  util::Status ResolveAll(Node& services, const std::string& file, const std::string& dir) {
    // The names are copied first because resolve replaces service values in the same map.
    std::vector<std::string> names;
    for (const MapEntry& e : services.Entries()) {
      names.push_back(e.key);
    }
    for (const std::string& name : names) {
      if (auto status = resolve(services, name, file, dir); !status) {
        return status;
      }
    }
    return {};
  }

private:
  util::Status resolve(Node& services, const std::string& name, const std::string& file,
                       const std::string& dir) {
    Node* service = services.Find(name);
    // Resolving removes "extends", so a service already handled as the base of another one returns
    // here at once.
    if (service == nullptr || !service->IsMap() || service->Find("extends") == nullptr) {
      return {};
    }
    // Held as a copy, since resolving the base may rewrite values in the same map.
    const Node extends = *service->Find("extends");
    std::string baseName;
    std::string baseFile;
    if (extends.IsString()) {
      baseName = extends.AsString();
    } else if (extends.IsMap()) {
      if (const Node* s = extends.Find("service")) {
        baseName = s->ScalarText();
      }
      if (const Node* f = extends.Find("file"); f != nullptr && f->IsString()) {
        baseFile = f->AsString();
      }
    }
    if (baseName.empty()) {
      return util::Error(fmt::format("services.{}.extends must name a service", name));
    }
    // The file is part of the link, so services with the same name in different files do not look
    // like a cycle. If a extends b and b extends a, the chain holds a and b when a comes up again,
    // and the message lists a, b, a.
    const std::string link = fmt::format("{} in {}", name, file);
    if (std::find(chain_.begin(), chain_.end(), link) != chain_.end()) {
      std::string message = "Circular reference:";
      for (std::size_t i = 0; i < chain_.size(); ++i) {
        message += fmt::format("\n  {}{}", i == 0 ? "" : "extends ", chain_[i]);
      }
      return util::Error(message + fmt::format("\n  extends {}", link));
    }
    chain_.push_back(link);
    // A relative file is taken from the folder of the file that contains this service, not from
    // that of the outermost document.
    auto base = baseFile.empty() ? baseInSameFile(services, baseName, file, dir)
                                 : baseInOtherFile(rebase(dir, baseFile), baseName);
    // Popped before the error check, so the chain matches the services in progress on each way
    // out.
    chain_.pop_back();
    if (!base) {
      return base.Err();
    }
    service = services.Find(name); // the resolution above may have replaced entries' values
    Node own = *service;
    // Must go before the merge, or the result would still carry "extends" and be resolved again.
    own.Erase("extends");
    Node merged = std::move(*base);
    MergeService(merged, own);
    *service = std::move(merged);
    return {};
  }

  util::Result<Node> baseInSameFile(Node& services, const std::string& baseName, const std::string& file,
                                    const std::string& dir) {
    if (services.Find(baseName) == nullptr) {
      return util::Error(
          fmt::format("cannot extend service \"{}\" in {}: service not found", baseName, file));
    }
    if (auto status = resolve(services, baseName, file, dir); !status) {
      return status.Err();
    }
    // The caller gets a copy, so the base stays in the document as a service of its own.
    return *services.Find(baseName);
  }

  util::Result<Node> baseInOtherFile(const std::string& path, const std::string& baseName) {
    // A file is loaded once per path, and services resolved in it stay resolved for later users. A
    // failed load is not remembered.
    auto it = loaded_.find(path);
    if (it == loaded_.end()) {
      auto document = context_.loadFile(path);
      if (!document) {
        return document.Err();
      }
      it = loaded_.emplace(path, std::move(*document)).first;
    }
    Node* services = it->second.Find("services");
    if (services == nullptr || !services->IsMap() || services->Find(baseName) == nullptr) {
      return util::Error(
          fmt::format("cannot extend service \"{}\" in {}: service not found", baseName, path));
    }
    const std::string dir = fs::path(path).parent_path().string();
    if (auto status = resolve(*services, baseName, path, dir); !status) {
      return status.Err();
    }
    // Look again: resolving may have loaded more files and moved the map's nodes.
    Node base = *loaded_.at(path).Find("services")->Find(baseName);
    // Changes the copy alone. The loaded document keeps its paths as they are, ready for the next
    // service that extends it.
    rebasePaths(base, dir);
    return base;
  }

  const ExtendsContext& context_;
  // Services being resolved, outermost first.
  std::vector<std::string> chain_;
  std::map<std::string, Node> loaded_;
};

} // namespace

util::Status ResolveExtends(Node& document, const ExtendsContext& context) {
  Node* services = document.Find("services");
  if (services == nullptr || !services->IsMap()) {
    return {};
  }
  Resolver resolver(context);
  // Services are replaced in place one by one, so after an error the earlier ones may already be
  // merged.
  return resolver.ResolveAll(*services, context.file, context.workingDir);
}

} // namespace nubo::compose
