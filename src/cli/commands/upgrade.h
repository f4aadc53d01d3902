#pragma once

#include <string>
#include <string_view>

#include "cli/io.h"
#include "cli/outcome.h"
#include "server/transport/http_client.h"
#include "util/result.h"

namespace nubo::cli::commands {

struct UpgradeOptions {
  bool force = false; // install even when no newer build is published
  server::HttpTimeouts timeouts;
};

// Replaces the running executable with the latest published build. A client built with a release
// key installs only a release whose manifest carries that key's signature and matches the descriptor
// (an older build only with `force`), downloading no more than the manifest's size and checking its
// SHA-256; a client without one checks the digest published beside the archive and says the release
// is unsigned. The executable is unpacked by tar to a pipe into a staging folder beside the running
// one and renamed over it in one step; the private folders are removed on every path.
// Prints its own messages and fails after any failure, also when the release location cannot be
// reached to learn whether a newer build exists.
Outcome UpgradeClient(const UpgradeOptions& options, IoContext& io);

// Whether a new file can be created in `directory` (probed with a file that is removed at once).
bool IsDestinationWritable(const std::string& directory);

// The digest that a sha256sum-style listing gives for `fileName`: a line "HEX  NAME" (or "HEX *NAME"),
// or a lone digest when the listing holds nothing else. Lower case; empty when there is none.
std::string PublishedDigest(const std::string& listing, const std::string& fileName);

// Reads tar's verbose listing of the executable (what it writes to standard error while unpacking to
// standard output) and refuses anything but one plain file that its owner may run and nobody else may
// change; the mode it is installed with is ours anyway.
util::Status CheckListedExecutable(std::string_view tarMessages);

} // namespace nubo::cli::commands
