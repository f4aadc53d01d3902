// Service volumes: short syntax to long-syntax mounts, bind sources made absolute.
#include <string>

#include <fmt/format.h>

#include "config/compose/normalize.h"

namespace nubo::compose {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Matching is exact, and an option accepted here makes takeSection ask for a bind section even
// when the source is a named volume.
bool isPropagation(std::string_view option) {
  return option == "rprivate" || option == "private" || option == "rshared" || option == "shared" ||
         option == "rslave" || option == "slave";
}

// A source that names a host path rather than a volume.
bool isHostPath(std::string_view source) {
  if (source.empty()) {
    return false;
  }
  // Only the first character is read, so ".data" counts as a host path just as "./data" does.
  if (source[0] == '.' || source[0] == '/' || source[0] == '~') {
    return true;
  }
  if (source.rfind("\\\\", 0) == 0) {
    return true;
  }
  return source.size() >= 2 && isLetter(source[0]) && source[1] == ':';
}

// Parse state of one spec. An empty source or target means not yet given, which is how takeSection
// knows where the next section belongs.
struct Mount {
  std::string source;
  std::string target;
  bool readOnly = false;
  bool noCopy = false;
  bool hasBind = false;
  std::string propagation;
  std::string selinux;
};

// Fills source, then target, then options from one colon-separated section.
util::Status takeSection(Mount& mount, const std::string& section, bool last) {
  // Empty text marks an unset field, so storing an empty section would leave the state unchanged;
  // "data::/x" is refused here.
  if (section.empty()) {
    return util::Error("empty section between colons");
  }
  // Must come before the plain source test: "/data" alone has to fill the target, where the next
  // branch would store a source and leave no target.
  if (mount.source.empty() && last) {
    mount.target = section; // a lone path is an anonymous volume
    return {};
  }
  if (mount.source.empty()) {
    mount.source = section;
    return {};
  }
  if (mount.target.empty()) {
    mount.target = section;
    return {};
  }
  // Options can only be the final section: in "data:/x:ro:z" the "ro" arrives with more to come
  // and is refused.
  if (!last) {
    return util::Error("too many colons");
  }
  // For "ro,z" start goes 0, 3, 5: the last piece has no comma, so comma becomes 4, the size, and
  // start steps past it to end the loop.
  std::size_t start = 0;
  while (start <= section.size()) {
    std::size_t comma = section.find(',', start);
    if (comma == std::string::npos) {
      comma = section.size();
    }
    std::string option = section.substr(start, comma - start);
    if (option == "ro") {
      mount.readOnly = true;
    } else if (option == "rw") {
      mount.readOnly = false;
    } else if (option == "nocopy") {
      mount.noCopy = true;
    } else if (option == "z" || option == "Z") {
      mount.hasBind = true;
      mount.selinux = option;
    } else if (isPropagation(option)) {
      mount.hasBind = true;
      mount.propagation = option;
    } // other options mean nothing to the platform and are dropped
    start = comma + 1;
  }
  return {};
}

} // namespace

util::Result<Node> ParseVolumeSpec(std::string_view spec) {
  if (spec.empty()) {
    return util::Error("invalid empty volume spec");
  }
  // One or two characters are taken whole as the target, with no split at a colon. Unlike "/ab",
  // which goes through the code below, "/a" gets no empty volume section.
  if (spec.size() <= 2) {
    Node volume = Node::Map();
    volume.Set("type", Node::String("volume"));
    volume.Set("target", Node::String(CleanPath(spec)));
    return volume;
  }
  Mount mount;
  std::string section;
  for (char c : spec) {
    // In "C:\data:/srv" the first colon joins the section and the second ends it, giving source
    // "C:\data" and target "/srv".
    if (c == ':' && !(section.size() == 1 && isLetter(section[0]))) { // "C:" starts a Windows path
      if (auto status = takeSection(mount, section, false); !status) {
        return util::Error(fmt::format("invalid spec: {}: {}", spec, status.Err().Message()));
      }
      section.clear();
    } else {
      section += c;
    }
  }
  if (auto status = takeSection(mount, section, true); !status) {
    return util::Error(fmt::format("invalid spec: {}: {}", spec, status.Err().Message()));
  }

  const bool bind = isHostPath(mount.source);
  Node volume = Node::Map();
  volume.Set("type", Node::String(bind ? "bind" : "volume"));
  if (!mount.source.empty()) {
    volume.Set("source", Node::String(mount.source));
  }
  volume.Set("target", Node::String(mount.target.empty() ? "" : CleanPath(mount.target)));
  if (mount.readOnly) {
    volume.Set("read_only", Node::Bool(true));
  }
  // hasBind can be set on a named volume: "data:/x:z" has type volume, a bind section with selinux
  // "z" and, from the next block, an empty volume section.
  if (bind || mount.hasBind) {
    // Short-syntax binds create a missing host folder; that is the platform default, so it is
    // not written.
    Node options = Node::Map();
    if (!mount.propagation.empty()) {
      options.Set("propagation", Node::String(mount.propagation));
    }
    if (!mount.selinux.empty()) {
      options.Set("selinux", Node::String(mount.selinux));
    }
    volume.Set("bind", std::move(options));
  }
  if (!bind || mount.noCopy) {
    Node options = Node::Map();
    if (mount.noCopy) {
      options.Set("nocopy", Node::Bool(true));
    }
    volume.Set("volume", std::move(options));
  }
  return volume;
}

util::Status NormalizeServiceVolumes(Node& service, const std::string& path,
                                     const NormalizeOptions& options) {
  Node* volumes = service.Find("volumes");
  if (volumes == nullptr || !volumes->IsSeq()) {
    return {};
  }
  // String items are replaced by their mapping first, then take the same steps as long-syntax
  // ones. On an error, items already handled stay changed.
  for (Node& item : volumes->Items()) {
    if (item.IsString()) {
      auto parsed = ParseVolumeSpec(item.AsString());
      if (!parsed) {
        return util::Error(fmt::format("{}.volumes: {}", path, parsed.Err().Message()));
      }
      item = std::move(*parsed);
    }
    if (!item.IsMap()) {
      continue;
    }
    // Looked up after the replacement, so the pointers refer to the parsed mapping. Only bind
    // sources are resolved, since a volume name is not a path.
    const Node* type = item.Find("type");
    Node* source = item.Find("source");
    if (type != nullptr && type->IsString() && type->AsString() == "bind" && source != nullptr &&
        source->IsString()) {
      *source = Node::String(ResolvePath(source->AsString(), options));
    }
    if (Node* tmpfs = item.Find("tmpfs"); tmpfs != nullptr) {
      // The size ends as a string either way: text is parsed to bytes and written in decimal, an
      // integer keeps its own text.
      if (Node* size = tmpfs->Find("size"); size != nullptr && size->IsString()) {
        auto bytes = ParseByteSize(size->AsString());
        if (!bytes) {
          return util::Error(fmt::format("{}.volumes.tmpfs.size: {}", path, bytes.Err().Message()));
        }
        *size = Node::String(std::to_string(*bytes));
      } else if (size != nullptr && size->Kind() == NodeKind::kInt) {
        *size = Node::String(size->ScalarText());
      }
    }
  }
  return {};
}

} // namespace nubo::compose
