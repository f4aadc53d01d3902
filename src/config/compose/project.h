#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/compose/node.h"
#include "util/result.h"

namespace nubo::compose {

// One service of a project: its name and its attributes (labels among them).
struct Service {
  std::string name;
  Node config = Node::Map();

  // The service's labels as a mapping; an empty mapping when it has none.
  const Node& Labels() const;
};

// A compose project: what the loader builds and what is written back as one YAML document.
struct Project {
  std::string name;
  std::vector<Service> services; // in the order the file declares them
  Node networks = Node::Map();
  Node volumes = Node::Map();
  Node secrets = Node::Map();
  Node configs = Node::Map();
  Node models = Node::Map();
  Node extensions = Node::Map(); // top-level x-* fields

  // The project as a top-level document (services keyed by name; a name given twice keeps its
  // first place and its last definition). The rvalue form moves the values instead of copying them.
  Node ToDocument() const&;
  Node ToDocument() &&;
  // The inverse of ToDocument for a document of that shape; the rvalue form moves the values.
  static Project FromDocument(const Node& document);
  static Project FromDocument(Node&& document);
};

struct MarshalOptions {
  // Written in place of the content of every secret, so that the text can be shown.
  std::optional<std::string> secretMask;
};

// The project as Compose Specification YAML: name, services, networks, volumes, secrets,
// configs, models, then x-* fields, each record in attribute order and map keys sorted. Every "$"
// of a string value is written "$$", so that loading the text again gives back the same values.
// The rvalue form orders the project's own values for writing instead of a copy of them.
util::Result<std::string> MarshalYaml(const Project& project, const MarshalOptions& options = {});
util::Result<std::string> MarshalYaml(Project&& project, const MarshalOptions& options = {});

} // namespace nubo::compose
