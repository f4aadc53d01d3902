/*
 * Takes services down by sending the platform a compose project built either from a file or from
 * names given as options. The flags are checked first, then the account and project are settled.
 * One DestroyReport is handed down by reference and filled on the way, so what was learnt before a
 * failure can still be printed as JSON. The request goes through detail::ReconcileStep, as for
 * apply, with "destroyed" as the wanted status.
 */
#include <string>
#include <vector>

#include "api/json_codec.h"
#include "cli/commands/deployments.h"
#include "cli/messages.h"
#include "cli/service_status.h"
#include "cli/spinner.h"
#include "cli/usage.h"
#include "config/compose_project.h"

namespace nubo::cli::commands {
namespace {

// What `destroy --json` prints: the services as the platform answered, the named ones it does not
// have, the records to remove from the user's domain name server, and the volumes of the file, which
// are left in place.
struct DestroyReport {
  // Set when the report is created; the later steps also take the project for their requests from
  // here.
  std::string Project;
  std::vector<api::Service> Services;
  std::vector<std::string> NotFound;
  std::vector<detail::DomainNameRecord> DomainNameRecords;
  std::vector<std::string> RemainingVolumes;
};

} // namespace
} // namespace nubo::cli::commands

namespace nubo::api {

template <> struct JsonFields<cli::commands::DestroyReport> {
  using Record = cli::commands::DestroyReport;
  static constexpr auto kList =
      std::tuple{JsonKey("project", &Record::Project), JsonKey("services", &Record::Services),
                 JsonKey("not_found", &Record::NotFound), JsonKey("dns_records", &Record::DomainNameRecords),
                 JsonKey("remaining_volumes", &Record::RemainingVolumes)};
};

} // namespace nubo::api

namespace nubo::cli::commands {
namespace {

// Relies on destroy having checked that exactly one source is given, so without a file `names` is
// not empty.
util::Result<config::ComposeProject> getComposeProjectWithNameOnly(const DestroyOptions& options,
                                                                   const std::string& projectName) {
  if (options.fileSet) {
    return config::NewComposeProjectFromFileWithNameOnly(options.file, projectName);
  }
  return config::NewComposeProjectWithNameOnly(options.names, projectName);
}

// Says which named services the platform does not have and which will go (as text only: the document
// of --json holds them); false when none will.
bool printDestroyPlan(const std::vector<std::string>& toDestroy, const std::vector<std::string>& notFound,
                      const std::string& project, IoContext& io) {
  if (!io.settings.json) {
    detail::PrintServiceNames(io.out, "\nThe following services were not found:\n", project, notFound);
  }
  if (toDestroy.empty()) {
    // The caller turns this into a success without sending a request: naming only services that do
    // not exist is not an error.
    return false;
  }
  if (!io.settings.json) {
    detail::PrintServiceNames(io.out, "\nDestroying the following services:\n", project, toDestroy);
    PrintMessage(io.out, "\n");
  }
  return true;
}

// The destruction itself, then the volumes the file names, which it leaves alone.
util::Status destroyServices(const Deployments& d, const config::ComposeProject& compose,
                             const std::string& account, DestroyReport& report, IoContext& io) {
  Spinner spinner(io, "Applying changes");
  // Passed without a move, unlike in apply, because the volumes of `compose` are read again after
  // the request.
  auto yaml = compose::MarshalYaml(compose);
  if (!yaml) {
    spinner.Failure();
    PrintError(io.err, "\nCannot parse compose specification file: {}", yaml.Err().Message());
    return yaml.Err();
  }
  auto destroyed = detail::ReconcileStep(
      spinner, {"\nCannot destroy services: ", ""}, "destroyed",
      [&] { return d.s.Destroy(report.Project, account, *yaml); }, io);
  if (!destroyed) {
    return destroyed.Err();
  }
  // Filled before the statuses are judged, so a partly failed destruction still reports each
  // service the platform answered for.
  report.Services = detail::ResultServices(*destroyed);
  report.DomainNameRecords = detail::DomainNameRecords(*destroyed, "destroyed");
  for (const compose::MapEntry& volume : compose.volumes.Entries()) {
    report.RemainingVolumes.push_back(volume.key);
  }
  if (!report.RemainingVolumes.empty() && !io.settings.json) {
    PrintMessage(io.out,
                 "\nThe following volumes are configured in the compose specification file, please run "
                 "`nubo volumes destroy` to destroy them:\n");
    for (const std::string& volume : report.RemainingVolumes) {
      PrintMessage(io.out, "{}/{}\n", report.Project, volume);
    }
  }
  // ReconcileStep treats a partial result as a success, so this check is what makes the command
  // fail when a service was left standing.
  return detail::IsResultFully(*destroyed, "destroyed") ? util::Status()
                                                        : util::Error("some services were not destroyed");
}

// Everything after the project is known; fills `report` as far as it gets.
util::Status destroyInProject(const Deployments& d, const DestroyOptions& options, const std::string& account,
                              DestroyReport& report, IoContext& io) {
  auto compose = getComposeProjectWithNameOnly(options, report.Project);
  if (!compose) {
    PrintError(io.err, "\nCannot destroy services: {}\n", compose.Err().Message());
    return compose.Err();
  }
  // Nothing to destroy counts as a success and ends before the platform is asked for its services.
  if (compose->services.empty()) {
    if (!io.settings.json) {
      PrintMessage(io.out, "\nNo service to destroy.\n");
    }
    return {};
  }
  auto existing = d.s.ListDeploymentsForProjectByName(report.Project, false);
  if (!existing) {
    PrintError(io.err, "\nAn error occurred while fetching existing services: {}\n",
               existing.Err().Message());
    return existing.Err();
  }
  // The split decides what is announced and whether to go on. The specification sent afterwards is
  // still built from the whole of `compose`, including the names that were not found.
  auto [toDestroy, notFound] = detail::SplitByExistence(*compose, *existing);
  report.NotFound = notFound;
  if (!printDestroyPlan(toDestroy, notFound, report.Project, io)) {
    return {};
  }
  return destroyServices(d, *compose, account, report, io);
}

util::Status destroy(const Deployments& d, const DestroyOptions& options, IoContext& io) {
  // Exactly one of file and names must be given; none and both are refused here, before any prompt
  // or request.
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
  DestroyReport report{*project, {}, {}, {}, {}};
  util::Status status = destroyInProject(d, options, *account, report, io);
  // As for apply: the document once the platform has been asked, whatever it answered.
  if (io.settings.json && (status || !report.Services.empty())) {
    // A success prints the document even with no services in it, for example when every name
    // landed in `not_found`. A failure prints it only if the platform answered for at least one
    // service; an earlier failure leaves the output empty.
    PrintJson(io.out, api::EncodeJson(report));
  }
  return status;
}

} // namespace

Outcome Deployments::Destroy(const DestroyOptions& options, IoContext& io) const {
  return Ended(io.err, destroy(*this, options, io));
}

} // namespace nubo::cli::commands
