/*
 * Creates, lists and removes stored configs and secrets with the same code, the `endpoint` passed
 * through to the server deciding which kind is meant. Each handler hands over to a function that
 * returns a util::Status, and Reported() turns that into the Outcome. Creating and removing check
 * the argument count first, then settle the project, and only then send their request.
 */
#include "cli/commands/configs.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "api/json_codec.h"
#include "cli/messages.h"
#include "cli/steps.h"
#include "cli/usage.h"
#include "util/file.h"

namespace nubo::cli::commands {
namespace {

// The project named by the flag, else the account's default one, announced on standard output.
util::Result<std::string> storeProject(const Config& store, const StoreOptions& options, IoContext& io) {
  // projectSet travels with the value so that an explicit empty project can be told from a flag
  // that was not given.
  return ProjectOrDefault(store.server, store.appConfig.Account, {options.project, options.projectSet},
                          DefaultProjectStyle::kAnnounceParagraph, io);
}

// A partial success (207) says first what failed; on standard error when standard output is JSON.
void printPartialError(const server::ConfigResults& results, IoContext& io) {
  if (results.partialError) {
    PrintMessage(io.settings.json ? io.err : io.out, "Partial error: {}\n\n", *results.partialError);
  }
}

} // namespace

Table FormatConfigsTable(const std::vector<api::ConfigInfo>& items) {
  Table rows = {{"PROJECT", "NAME", "CREATED AT", "USED BY"}};
  for (const api::ConfigInfo& item : items) {
    // Users are joined without spaces: "web" and "api" give "web,api".
    rows.push_back({item.ProjectName, item.Name, FormatDateTime(item.CreatedAt),
                    item.UsedBy.empty() ? "<none>" : fmt::format("{}", fmt::join(item.UsedBy, ","))});
  }
  return rows;
}

// Only the exact text "-" means standard input, so a file of that name can still be read as "./-".
// The stream is read under the kLocalFileMaxBytes limit.
util::Result<std::string> ReadFile(const std::string& path, std::istream& in) {
  if (path == "-") {
    return util::ReadWholeStream(in, "standard input", util::kLocalFileMaxBytes);
  }
  std::error_code error;
  // The error_code overload reports failure without throwing, and the message then names the path
  // as the user typed it.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    return util::Error(fmt::format("open {}: {}", path, error.message()));
  }
  return util::ReadRegularFile(absolute.string());
}

namespace {

util::Status createStored(const Config& store, const std::string& endpoint, const StoreOptions& options,
                          IoContext& io) {
  if (options.args.size() < 2) {
    return UsageError(fmt::format("requires at least 2 arguments, only received {}", options.args.size()));
  }
  auto project = storeProject(store, options, io);
  if (!project) {
    return project.Err();
  }
  // Read in full before the request, so a file that cannot be read changes nothing on the
  // platform.
  auto content = ReadFile(options.args[1], io.in);
  if (!content) {
    return content.Err();
  }
  auto created = store.server.ApplyConfig(endpoint, *project, options.args[0], *content);
  if (!created) {
    return created.Err();
  }
  PrintTable(io, FormatConfigsTable({*created}));
  return {};
}

util::Status listStored(const Config& store, const std::string& endpoint, const std::string& project,
                        IoContext& io) {
  auto listed = store.server.GetConfigs(endpoint, project);
  if (!listed) {
    return listed.Err();
  }
  // Printed ahead of the items that did arrive. A partial error does not fail a listing, unlike a
  // removal.
  printPartialError(*listed, io);
  if (io.settings.json) {
    PrintJson(io.out, api::EncodeJson(listed->items));
    return {};
  }
  PrintTable(io, FormatConfigsTable(listed->items));
  return {};
}

util::Status removeStored(const Config& store, const std::string& endpoint, const StoreOptions& options,
                          IoContext& io) {
  if (options.args.empty()) {
    return UsageError("requires at least 1 argument");
  }
  auto project = storeProject(store, options, io);
  if (!project) {
    return project.Err();
  }
  // All names go in one request, so some can be removed while others fail.
  auto removed = store.server.DeleteConfigs(endpoint, *project, options.args);
  if (!removed) {
    return removed.Err();
  }
  printPartialError(*removed, io);
  Table rows = {{"PROJECT", "NAME", "STATUS"}};
  for (const api::ConfigInfo& item : removed->items) {
    // The STATUS column is filled from the record's Comment.
    rows.push_back({item.ProjectName, item.Name, item.Comment});
  }
  PrintTable(io, rows);
  // Some names were not removed: the command has not done what it was asked.
  if (removed->partialError) {
    // Returned only after the table, so the user still sees the outcome for the names that were
    // handled.
    return util::Error(*removed->partialError);
  }
  return {};
}

} // namespace

Outcome Config::Create(const std::string& endpoint, const StoreOptions& options, IoContext& io) const {
  return Reported(io.err, createStored(*this, endpoint, options, io));
}

Outcome Config::List(const std::string& endpoint, const std::string& project, IoContext& io) const {
  return Reported(io.err, listStored(*this, endpoint, project, io));
}

Outcome Config::Remove(const std::string& endpoint, const StoreOptions& options, IoContext& io) const {
  return Reported(io.err, removeStored(*this, endpoint, options, io));
}

} // namespace nubo::cli::commands
