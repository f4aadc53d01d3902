/*
 * Converts between a node document and a Project, and writes a Project as YAML. The rvalue
 * overloads move subtrees out of their argument, and the const ones copy first and then call them.
 * MarshalYaml masks, builds the document, orders it and writes it, in that sequence.
 */
#include "config/compose/project.h"

#include <utility>

#include "config/compose/normalize.h"
#include "config/compose/yaml_writer.h"

namespace nubo::compose {
namespace {

// A static object, so the reference that Labels returns stays valid after the call.
const Node& emptyMap() {
  static const Node kEmpty = Node::Map();
  return kEmpty;
}

// Takes the contents out of the document; a missing section or one that is not a mapping gives an
// empty one.
Node mapOrEmpty(Node* n) { return n != nullptr && n->IsMap() ? std::move(*n) : Node::Map(); }

} // namespace

const Node& Service::Labels() const {
  const Node* labels = config.Find("labels");
  return labels != nullptr && labels->IsMap() ? *labels : emptyMap();
}

// The copy is a temporary, so this call picks the && overload below rather than itself.
Node Project::ToDocument() const& { return Project(*this).ToDocument(); }

Node Project::ToDocument() && {
  Node doc = Node::Map();
  doc.Set("name", Node::String(std::move(name)));
  Node& out = doc.Set("services", Node::Map());
  for (Service& s : services) {
    out.Set(s.name, std::move(s.config));
  }
  const std::pair<const char*, Node*> sections[] = {{"networks", &networks},
                                                    {"volumes", &volumes},
                                                    {"secrets", &secrets},
                                                    {"configs", &configs},
                                                    {"models", &models}};
  for (const auto& [key, section] : sections) {
    if (!section->Entries().empty()) {
      doc.Set(key, std::move(*section));
    }
  }
  for (MapEntry& e : extensions.Entries()) {
    doc.Set(e.key, std::move(e.value));
  }
  return doc;
}

Project Project::FromDocument(const Node& document) { return FromDocument(Node(document)); }

Project Project::FromDocument(Node&& document) {
  Project p;
  if (const Node* name = document.Find("name"); name != nullptr && name->IsScalar()) {
    p.name = name->ScalarText();
  }
  if (Node* services = document.Find("services"); services != nullptr && services->IsMap()) {
    p.services.reserve(services->Entries().size());
    for (MapEntry& e : services->Entries()) {
      // A service whose value is null or not a mapping keeps its name, with an empty config.
      p.services.push_back(Service{std::move(e.key), e.value.IsMap() ? std::move(e.value) : Node::Map()});
    }
  }
  p.networks = mapOrEmpty(document.Find("networks"));
  p.volumes = mapOrEmpty(document.Find("volumes"));
  p.secrets = mapOrEmpty(document.Find("secrets"));
  p.configs = mapOrEmpty(document.Find("configs"));
  p.models = mapOrEmpty(document.Find("models"));
  if (document.IsMap()) {
    // Top-level keys other than name, the sections above and x-* are not carried into the Project.
    for (MapEntry& e : document.Entries()) {
      if (e.key.starts_with("x-")) {
        p.extensions.Set(e.key, std::move(e.value));
      }
    }
  }
  return p;
}

util::Result<std::string> MarshalYaml(const Project& project, const MarshalOptions& options) {
  return MarshalYaml(Project(project), options);
}

util::Result<std::string> MarshalYaml(Project&& project, const MarshalOptions& options) {
  if (options.secretMask) {
    for (MapEntry& secret : project.secrets.Entries()) {
      if (Node* content = secret.value.Find("content")) {
        *content = Node::String(*options.secretMask);
      }
    }
  }
  Node doc = std::move(project).ToDocument();
  OrderForOutput(doc);
  // Whoever reads the written document as compose interpolates every string value (never a key),
  // so each literal "$" is written "$$" to read back as itself rather than as a variable.
  return WriteYaml(doc, {.doubleDollars = true});
}

} // namespace nubo::compose
