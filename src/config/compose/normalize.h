#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/compose/node.h"
#include "config/compose/template.h"
#include "util/result.h"

namespace nubo::compose {

struct NormalizeOptions {
  std::string projectName;
  std::string workingDir;     // absolute folder of the (first) compose file
  std::string home;           // for "~" in paths
  VariableLookup environment; // the project environment
  WarningSink warn;
};

// Turns a merged, validated document (top-level keys name, services, networks, volumes, secrets,
// configs, x-*) into the canonical project: short syntaxes to long, lists to maps, defaults,
// resource names, absolute paths, env_file folded into environment and dropped.
util::Status Normalize(Node& document, const NormalizeOptions& options);

// The cross-reference checks of a normalised project (undefined service/network/volume/secret/
// config, neither image nor build, mutually exclusive attributes, dependency cycles...).
util::Status CheckConsistency(const Node& document);

// Puts every mapping of a normalised project into output order: known records in attribute
// order, map-typed values sorted with NaturalLess; top level name, services, networks,
// volumes, secrets, configs, then x-* fields sorted.
void OrderForOutput(Node& document);

// ---- Pieces of Normalize (normalize_*.cpp), shared between its files and tested on their own ----

// Go's time.ParseDuration: "0" or a signed sequence of decimal numbers with units ns, us, µs,
// ms, s, m, h ("1h30m", "1.5s"). Nanoseconds; errors read as Go's ("time: invalid duration \"x\"").
util::Result<std::int64_t> ParseGoDuration(std::string_view text);
// A memory size: a decimal number with an optional unit b, k, m, g, t or p (powers of 1024,
// any case, optional "i" and "b": "512m", "1.5G", "10 KiB", "1gb").
util::Result<std::int64_t> ParseByteSize(std::string_view text);
// Splits a command line into words as a POSIX shell does (blanks, quotes, backslashes), with no
// expansion or comments.
util::Result<std::vector<std::string>> SplitShellWords(std::string_view text);
// Lexical clean of a slash path: no empty or "." segments, ".." folded, no trailing "/".
std::string CleanPath(std::string_view path);
// A local path from the file made absolute: a leading "~" is options.home, relative paths are
// joined to options.workingDir; absolute paths stay as written.
std::string ResolvePath(std::string_view path, const NormalizeOptions& options);

// One short-syntax port ("127.0.0.1:8080-8081:80-81/udp") as its long-syntax entries.
util::Result<std::vector<Node>> ParsePortSpec(std::string_view spec);
// One short-syntax volume ("./data:/data:ro,z") as its long-syntax mount; the source is left
// unresolved.
util::Result<Node> ParseVolumeSpec(std::string_view spec);

// How list entries of a key/value attribute are split.
enum class PairSyntax {
  kEquals,      // "K=V", bare "K" has a null value
  kEnvironment, // as Equals, and "K =V" is an error
  kHostEntry,   // "host=ip" or "host:ip"
};
// A list of pairs turned into a map; scalar values (list or map form) become text, null stays.
util::Status NormalizeStringMap(Node& value, PairSyntax syntax);

// One service's attributes; `path` is "services.<name>".
util::Status NormalizeService(Node& service, const std::string& path, const NormalizeOptions& options);
// Short-syntax ports and volumes of one service to long syntax, defaults, bind sources resolved.
util::Status NormalizeServicePorts(Node& service, const std::string& path);
util::Status NormalizeServiceVolumes(Node& service, const std::string& path, const NormalizeOptions& options);
// Bare environment names resolved, env_file read and folded into environment, then dropped;
// build args resolved the same way, unset ones dropped.
util::Status NormalizeServiceEnvironment(Node& service, const NormalizeOptions& options);

} // namespace nubo::compose
