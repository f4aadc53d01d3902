#include "cli/commands/configs.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cli/messages.h"
#include "cli/usage.h"
#include "util/file.h"

namespace nubo::cli::commands {
namespace {

// The project named by the flag, else the account's default one, announced on standard output.
util::Result<std::string> storeProject(const Config& store, const StoreOptions& options, IoContext& io) {
  if (options.projectSet) {
    return options.project;
  }
  auto project = store.server.GetDefaultProjectForAccount(store.appConfig.Account);
  if (!project) {
    return util::Error("cannot retrieve default project");
  }
  PrintMessage(io.out, "No project name has been specified, your default project will be used ({}).\n\n",
               project->Name);
  return project->Name;
}

// A partial success (207) says first what failed.
void printPartialError(const server::ConfigResults& results, IoContext& io) {
  if (results.partialError) {
    PrintMessage(io.out, "Partial error: {}\n\n", *results.partialError);
  }
}

} // namespace

Table formatConfigsTable(const std::vector<api::ConfigInfo>& items) {
  Table rows = {{"PROJECT", "NAME", "CREATED AT", "USED BY"}};
  for (const api::ConfigInfo& item : items) {
    rows.push_back({item.ProjectName, item.Name, FormatDateTime(item.CreatedAt),
                    item.UsedBy.empty() ? "<none>" : fmt::format("{}", fmt::join(item.UsedBy, ","))});
  }
  return rows;
}

util::Result<std::string> readFile(const std::string& path, std::istream& in) {
  if (path == "-") {
    return util::ReadWholeStream(in, "standard input");
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    return util::Error(fmt::format("open {}: {}", path, error.message()));
  }
  return util::ReadWholeFile(absolute.string());
}

util::Status Config::Create(const std::string& endpoint, const StoreOptions& options, IoContext& io) const {
  if (options.args.size() < 2) {
    return UsageError(fmt::format("requires at least 2 arguments, only received {}", options.args.size()));
  }
  auto project = storeProject(*this, options, io);
  if (!project) {
    return project.Err();
  }
  auto content = readFile(options.args[1], io.in);
  if (!content) {
    return content.Err();
  }
  auto created = server.ApplyConfig(endpoint, *project, options.args[0], *content);
  if (!created) {
    return created.Err();
  }
  PrintTable(io, formatConfigsTable({*created}));
  return {};
}

util::Status Config::List(const std::string& endpoint, const std::string& project, IoContext& io) const {
  auto listed = server.GetConfigs(endpoint, project);
  if (!listed) {
    return listed.Err();
  }
  printPartialError(*listed, io);
  PrintTable(io, formatConfigsTable(listed->items));
  return {};
}

util::Status Config::Remove(const std::string& endpoint, const StoreOptions& options, IoContext& io) const {
  if (options.args.empty()) {
    return UsageError("requires at least 1 argument");
  }
  auto project = storeProject(*this, options, io);
  if (!project) {
    return project.Err();
  }
  auto removed = server.DeleteConfigs(endpoint, *project, options.args);
  if (!removed) {
    return removed.Err();
  }
  printPartialError(*removed, io);
  Table rows = {{"PROJECT", "NAME", "STATUS"}};
  for (const api::ConfigInfo& item : removed->items) {
    rows.push_back({item.ProjectName, item.Name, item.Comment});
  }
  PrintTable(io, rows);
  // Some names were not removed: the command has not done what it was asked.
  if (removed->partialError) {
    return util::Error(*removed->partialError);
  }
  return {};
}

} // namespace nubo::cli::commands
