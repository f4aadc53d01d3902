#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands/deployments.h"
#include "cli/messages.h"
#include "cli/service_status.h"
#include "cli/spinner.h"
#include "cli/usage.h"
#include "config/compose_project.h"

namespace nubo::cli::commands {
namespace {

util::Result<config::ComposeProject> getComposeProjectWithNameOnly(const DestroyOptions& options,
                                                                   const std::string& projectName) {
  if (options.fileSet) {
    return config::NewComposeProjectFromFileWithNameOnly(options.file, projectName);
  }
  return config::NewComposeProjectWithNameOnly(options.names, projectName);
}

} // namespace

util::Status Deployments::Destroy(const DestroyOptions& options, IoContext& io) const {
  const bool namesSet = !options.names.empty();
  if (!options.fileSet && !namesSet) {
    PrintError(io.err, "One of flag \"file\" or \"name\" must be set\n");
    return UsageError("no services named");
  }
  if (options.fileSet && namesSet) {
    PrintError(io.err, "Only one of flag \"file\" or \"name\" must be set\n");
    return UsageError("services named twice");
  }
  auto account = detail::deploymentAccount(c, io, "Account");
  if (!account) {
    return account.Err();
  }

  auto project = detail::projectOrDefault(*this, options.projectSet ? &options.project : nullptr, io);
  if (!project) {
    return project.Err();
  }
  const std::string& projectName = *project;

  auto compose = getComposeProjectWithNameOnly(options, projectName);
  if (!compose) {
    PrintError(io.err, "\nCannot destroy services: {}\n", compose.Err().Message());
    return compose.Err();
  }
  if (compose->services.empty()) {
    PrintMessage(io.out, "\nNo service to destroy.\n");
    return {};
  }

  auto existing = s.ListDeploymentsForProjectByName(projectName, false);
  if (!existing) {
    PrintError(io.err, "\nAn error occurred while fetching existing services: {}\n",
               existing.Err().Message());
    return existing.Err();
  }
  std::vector<std::string> toDestroy;
  std::vector<std::string> notFound;
  for (const compose::Service& service : compose->services) {
    bool found = std::any_of(existing->begin(), existing->end(),
                             [&](const api::Service& e) { return e.Name == service.name; });
    (found ? toDestroy : notFound).push_back(service.name);
  }
  if (!notFound.empty()) {
    PrintMessage(io.out, "\nThe following services were not found:\n");
    for (const std::string& name : notFound) {
      PrintMessage(io.out, "{}/{}\n", projectName, name);
    }
  }
  if (toDestroy.empty()) {
    return {};
  }
  PrintMessage(io.out, "\nDestroying the following services:\n");
  for (const std::string& name : toDestroy) {
    PrintMessage(io.out, "{}/{}\n", projectName, name);
  }
  PrintMessage(io.out, "\n");

  Spinner spinner(io.out, "Applying changes");
  auto yaml = compose::MarshalYaml(*compose);
  if (!yaml) {
    spinner.Failure();
    PrintError(io.err, "\nCannot parse compose specification file: {}", yaml.Err().Message());
    return yaml.Err();
  }
  spinner.Show();
  auto result = s.Destroy(projectName, *account, *yaml);
  if (!result) {
    spinner.Failure();
    PrintError(io.err, "\nCannot destroy services: {}", result.Err().Message());
    return result.Err();
  }
  const bool destroyed = detail::isResultFullyDestroyed(*result);
  spinner.Stop(destroyed);
  PrintReconciliation(io.out, *result);
  detail::printDomainNameInstructions(io.out, *result, "destroyed");
  if (!compose->volumes.Entries().empty()) {
    PrintMessage(io.out,
                 "\nThe following volumes are configured in the compose specification file, please run "
                 "`nubo volumes destroy` to destroy them:\n");
    for (const compose::MapEntry& volume : compose->volumes.Entries()) {
      PrintMessage(io.out, "{}/{}\n", projectName, volume.key);
    }
  }
  return destroyed ? util::Status() : util::Error("some services were not destroyed");
}

} // namespace nubo::cli::commands
