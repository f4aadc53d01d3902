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

// Says which named services the platform does not have and which will go; false when none will.
bool printDestroyPlan(const compose::Project& compose, const std::vector<api::Service>& existing,
                      const std::string& project, IoContext& io) {
  const auto [toDestroy, notFound] = detail::SplitByExistence(compose, existing);
  detail::PrintServiceNames(io.out, "\nThe following services were not found:\n", project, notFound);
  if (toDestroy.empty()) {
    return false;
  }
  detail::PrintServiceNames(io.out, "\nDestroying the following services:\n", project, toDestroy);
  PrintMessage(io.out, "\n");
  return true;
}

// The destruction itself, then the volumes the file names, which it leaves alone.
util::Status destroyServices(const Deployments& d, const config::ComposeProject& compose,
                             const std::string& project, const std::string& account, IoContext& io) {
  Spinner spinner(io, "Applying changes");
  auto yaml = compose::MarshalYaml(compose);
  if (!yaml) {
    spinner.Failure();
    PrintError(io.err, "\nCannot parse compose specification file: {}", yaml.Err().Message());
    return yaml.Err();
  }
  auto destroyed = detail::ReconcileStep(
      spinner, {"\nCannot destroy services: ", ""}, "destroyed",
      [&] { return d.s.Destroy(project, account, *yaml); }, io);
  if (!destroyed) {
    return destroyed.Err();
  }
  if (!compose.volumes.Entries().empty()) {
    PrintMessage(io.out,
                 "\nThe following volumes are configured in the compose specification file, please run "
                 "`nubo volumes destroy` to destroy them:\n");
    for (const compose::MapEntry& volume : compose.volumes.Entries()) {
      PrintMessage(io.out, "{}/{}\n", project, volume.key);
    }
  }
  return *destroyed ? util::Status() : util::Error("some services were not destroyed");
}

util::Status destroy(const Deployments& d, const DestroyOptions& options, IoContext& io) {
  const bool namesSet = !options.names.empty();
  if (!options.fileSet && !namesSet) {
    PrintError(io.err, "One of flag \"file\" or \"name\" must be set\n");
    return UsageError("no services named");
  }
  if (options.fileSet && namesSet) {
    PrintError(io.err, "Only one of flag \"file\" or \"name\" must be set\n");
    return UsageError("services named twice");
  }
  auto account = options.account.empty() ? detail::DeploymentAccount(d.c, io, "Account")
                                         : util::Result<std::string>(options.account);
  if (!account) {
    return account.Err();
  }
  auto project = ProjectOrDefault(d.s, d.c.Account, {options.project, options.projectSet},
                                  DefaultProjectStyle::kAnnounce, io);
  if (!project) {
    return project.Err();
  }
  auto compose = getComposeProjectWithNameOnly(options, *project);
  if (!compose) {
    PrintError(io.err, "\nCannot destroy services: {}\n", compose.Err().Message());
    return compose.Err();
  }
  if (compose->services.empty()) {
    PrintMessage(io.out, "\nNo service to destroy.\n");
    return {};
  }
  auto existing = d.s.ListDeploymentsForProjectByName(*project, false);
  if (!existing) {
    PrintError(io.err, "\nAn error occurred while fetching existing services: {}\n",
               existing.Err().Message());
    return existing.Err();
  }
  if (!printDestroyPlan(*compose, *existing, *project, io)) {
    return {};
  }
  return destroyServices(d, *compose, *project, *account, io);
}

} // namespace

Outcome Deployments::Destroy(const DestroyOptions& options, IoContext& io) const {
  return Ended(io.err, destroy(*this, options, io));
}

} // namespace nubo::cli::commands
