#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "config/compose/node.h"
#include "util/result.h"

namespace nubo::compose {

// Bounds that keep hostile input from exhausting memory or time.
struct YamlLimits {
  std::size_t maxBytes = 16u << 20; // larger input is refused before parsing
  // Nodes in a document after alias expansion: maxNodes, or one per bytesPerNode bytes of input
  // when that is more, so that the cap grows with files that are merely large (a generated service
  // takes some 14 bytes a node) while maxBytes still bounds it.
  std::size_t maxNodes = 100'000;
  std::size_t bytesPerNode = 4;
  std::size_t maxAliasNodes = 100'000; // nodes copied in by aliases and merge keys, whatever the size
  std::size_t maxDepth = 500;          // collections nested in one another
};

// Parses a YAML stream (documents separated by "---") into one tree per document, with
// YAML 1.2 core scalar typing, anchors and aliases expanded, merge keys `<<` resolved (keys
// written in the mapping win), duplicate keys refused, and the tags !reset and !override kept
// on the nodes. An empty stream gives no documents.
util::Result<std::vector<Node>> ParseYaml(std::string_view text, const YamlLimits& limits = {});

} // namespace nubo::compose
