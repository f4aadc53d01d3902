#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/io.h"
#include "cli/outcome.h"
#include "config/app_config.h"
#include "server/server.h"
#include "util/result.h"

#include <utility>

namespace nubo::cli::commands {

struct CreateBucketOptions {
  std::optional<std::string> name; // the first argument; asked for when absent
  std::string outputFile;          // empty: the keys are shown, not saved
};

struct DestroyBucketOptions {
  std::optional<std::string> name;
  bool force = false; // no confirmation asked
};

struct BucketCredentialsOptions {
  std::optional<std::string> name;
  std::string outputFile;
};

// Object-storage buckets. Holds the address of the one API handle, not a copy. Each handler prints
// its own messages and returns how the command ended.
struct BucketsCommand {
  server::Server* s = nullptr;

  Outcome Create(const CreateBucketOptions& options, IoContext& io) const;
  // Fails without deleting anything when the user does not confirm.
  Outcome Destroy(const DestroyBucketOptions& options, IoContext& io) const;
  Outcome GetCredentials(const BucketCredentialsOptions& options, IoContext& io) const;
  Outcome ListForAccount(IoContext& io) const;
};

namespace detail {

// The USAGE cell: used bytes in gigabytes with three decimals, a space, then the share of the limit
// as "(12%)" when there is one. Limits of -1 (none) and of under 100 bytes, for which a whole
// percentage cannot be computed, give no share.
std::string FormatBucketUsage(std::int64_t bytesLimit, std::int64_t bytesUsed);

// Writes `text` to `path`, creating or truncating it, readable and writable by its owner only; an
// existing file loses any wider access before anything is written to it.
util::Status SaveOutputToFile(const std::string& path, const std::string& text);

} // namespace detail

} // namespace nubo::cli::commands
