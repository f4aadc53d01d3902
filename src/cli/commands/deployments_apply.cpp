#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <re2/re2.h>

#include "cli/commands/deployments.h"
#include "cli/commands/volumes.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/service_status.h"
#include "cli/spinner.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "config/build_settings.h"
#include "config/compose_project.h"

namespace nubo::cli::commands {
namespace {

// A volume to create (oldSize 0) or to grow, sizes in gigabytes.
struct VolumeChange {
  std::string name;
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
};

struct VolumePlan {
  std::vector<VolumeChange> toCreate;
  std::vector<VolumeChange> toResize;
};

// The compose file read into the project, and the YAML the platform is sent.
struct Specification {
  config::ComposeProject compose;
  std::string yaml;
};

util::Error parseFailure(const util::Error& error, IoContext& io) {
  PrintError(io.err, "\nCannot parse compose specification file: {}\n", error.Message());
  return error;
}

util::Result<Specification> readSpecification(const ApplyOptions& options, const std::string& project,
                                              IoContext& io) {
  auto compose = config::NewComposeProjectFromFile(options.file, project, options.envFile, io.in, io.err);
  if (!compose) {
    return parseFailure(compose.Err(), io);
  }
  auto yaml = compose::MarshalYaml(*compose);
  if (!yaml) {
    return parseFailure(yaml.Err(), io);
  }
  return Specification{std::move(*compose), std::move(*yaml)};
}

// The project as printed by a dry run: secret values never reach a terminal or a CI log.
util::Status printDryRun(const config::ComposeProject& project, IoContext& io) {
  config::ComposeProject shown = project;
  for (compose::MapEntry& secret : shown.secrets.Entries()) {
    if (compose::Node* content = secret.value.Find("content")) {
      *content = compose::Node::String(kSecretMask);
    }
  }
  auto yaml = compose::MarshalYaml(shown);
  if (!yaml) {
    return parseFailure(yaml.Err(), io);
  }
  PrintMessage(io.out, "{}\n", *yaml);
  return {};
}

// Planning, first step: which services are created and which re-created.
util::Status printServicePlan(const Deployments& d, const config::ComposeProject& compose,
                              const std::string& project, IoContext& io) {
  if (compose.services.empty()) {
    return {};
  }
  auto existing = SpinnerStep(io, "Getting services in project", {"\nCannot get services: "},
                              [&] { return d.s.ListDeploymentsForProjectByName(project, false); });
  if (!existing) {
    return existing.Err();
  }
  const auto [recreated, created] = detail::SplitByExistence(compose, *existing);
  detail::PrintServiceNames(io.out, "\nCreating the following services:\n", project, created);
  detail::PrintServiceNames(io.out, "\nRe-creating the following services:\n", project, recreated);
  PrintMessage(io.out, "\n");
  return {};
}

// Planning, second step for one volume of the file: created when the platform has none of that name,
// grown when its size differs. An unreadable platform size is reported and the volume left alone.
util::Status planVolume(const compose::MapEntry& volume, const std::vector<api::VolumeInfo>& existing,
                        VolumePlan& plan, IoContext& io) {
  auto size = detail::GetVolumeConfigSize(volume.value);
  if (!size) {
    PrintError(io.err, "\nCannot parse 'volumes.{}.driver_opts.size': {}\n", volume.key,
               size.Err().Message());
    return size.Err();
  }
  auto found = std::find_if(existing.begin(), existing.end(),
                            [&](const api::VolumeInfo& v) { return v.Name == volume.key; });
  if (found == existing.end()) {
    if (!re2::RE2::FullMatch(volume.key, kVolumeNameValidation)) {
      PrintError(
          io.err,
          "\nCannot apply compose specification file: volume name '{}' is not valid. Enter a name using "
          "only lowercase alphanumeric characters or '-', examples: 'my-volume', 'vol1'\n",
          volume.key);
      return util::Error("apply failed");
    }
    plan.toCreate.push_back(VolumeChange{volume.key, 0, *size});
    return {};
  }
  auto current = detail::ParseVolumeSize(found->Size);
  if (!current) {
    PrintError(io.err, "Failed to retrieve volume size: {}.\nIf this problem persists, please contact {}.\n",
               current.Err().Message(), config::kSupportEmail);
  } else if (*current != *size) {
    plan.toResize.push_back(VolumeChange{volume.key, *current, *size});
  }
  return {};
}

util::Result<VolumePlan> planVolumes(const Deployments& d, const config::ComposeProject& compose,
                                     const std::string& project, IoContext& io) {
  auto existing = SpinnerStep(io, "Getting volumes in project", {"\nCannot get volumes: "},
                              [&] { return d.s.ListProjectVolumes(project); });
  if (!existing) {
    return existing.Err();
  }
  VolumePlan plan;
  for (const compose::MapEntry& volume : compose.volumes.Entries()) {
    if (auto planned = planVolume(volume, *existing, plan, io); !planned) {
      return planned.Err();
    }
  }
  return plan;
}

// Volume synchronisation: the volumes of the file exist on the platform, at their sizes, before the
// services that mount them are applied.
util::Status syncVolumes(const Deployments& d, const config::ComposeProject& compose,
                         const std::string& project, IoContext& io) {
  if (compose.volumes.Entries().empty()) {
    return {};
  }
  auto plan = planVolumes(d, compose, project, io);
  if (!plan) {
    return plan.Err();
  }
  for (const VolumeChange& v : plan->toCreate) {
    auto created = SpinnerStep(io, fmt::format("Creating volume '{}/{}' ({}G)", project, v.name, v.newSize),
                               detail::VolumeFailure("create", v.name),
                               [&] { return d.s.CreateVolume(v.name, project, v.newSize); });
    if (!created) {
      return created;
    }
  }
  for (const VolumeChange& v : plan->toResize) {
    auto resized = SpinnerStep(
        io, fmt::format("Resizing volume '{}/{}' ({}G -> {}G)", project, v.name, v.oldSize, v.newSize),
        detail::VolumeFailure("resize", v.name),
        [&] { return d.s.ResizeVolume(v.name, project, v.newSize); });
    if (!resized) {
      return resized.Err();
    }
  }
  if (plan->toCreate.empty() && plan->toResize.empty()) {
    PrintMessage(io.out, "No change to be made in volumes.\n");
  }
  return {};
}

// The apply itself.
util::Status applySpecification(const Deployments& d, const std::string& project, const std::string& account,
                                const std::string& yaml, IoContext& io) {
  Spinner spinner(io, "Applying specification");
  auto deployed = detail::ReconcileStep(
      spinner, {"\nCannot apply specification: "}, "deployed",
      [&] { return d.s.Apply(project, account, yaml); }, io);
  if (!deployed) {
    return deployed.Err();
  }
  return *deployed ? util::Status() : util::Error("some services were not deployed");
}

util::Status apply(const Deployments& d, const ApplyOptions& options, IoContext& io) {
  auto account = options.account.empty() ? detail::DeploymentAccount(d.c, io, "Account Id")
                                         : util::Result<std::string>(options.account);
  if (!account) {
    return account.Err();
  }
  if (options.projectSet) {
    PrintMessage(io.out, "Services will be launched within project '{}'.\n", options.project);
  }
  auto project = ProjectOrDefault(d.s, d.c.Account, {options.project, options.projectSet},
                                  DefaultProjectStyle::kAnnounce, io);
  if (!project) {
    return project.Err();
  }
  auto specification = readSpecification(options, *project, io);
  if (!specification) {
    return specification.Err();
  }
  if (options.dryRun) {
    return printDryRun(specification->compose, io);
  }
  if (auto planned = printServicePlan(d, specification->compose, *project, io); !planned) {
    return planned;
  }
  if (auto synced = syncVolumes(d, specification->compose, *project, io); !synced) {
    return synced;
  }
  PrintMessage(io.out, "\n");
  return applySpecification(d, *project, *account, specification->yaml, io);
}

} // namespace

namespace detail {

bool IsResultFully(const std::map<std::string, api::Service>& result, const std::string& status) {
  return std::all_of(result.begin(), result.end(),
                     [&](const auto& entry) { return entry.second.Status.Status == status; });
}

util::Result<bool>
ReconcileStep(Spinner& spinner, const FailureText& failure, const std::string& status,
              const std::function<util::Result<std::map<std::string, api::Service>>()>& send, IoContext& io) {
  spinner.Show();
  auto result = send();
  if (!result) {
    spinner.Failure();
    PrintError(io.err, "{}{}{}", failure.before, result.Err().Message(), failure.after);
    return result.Err();
  }
  const bool reached = IsResultFully(*result, status);
  spinner.Stop(reached);
  PrintReconciliation(io.out, *result, io.settings.Attributes());
  PrintDomainNameInstructions(io.out, *result, status, io.settings.Attributes());
  return reached;
}

std::pair<std::vector<std::string>, std::vector<std::string>>
SplitByExistence(const compose::Project& compose, const std::vector<api::Service>& existing) {
  std::pair<std::vector<std::string>, std::vector<std::string>> split;
  for (const compose::Service& service : compose.services) {
    const bool found = std::any_of(existing.begin(), existing.end(),
                                   [&](const api::Service& e) { return e.Name == service.name; });
    (found ? split.first : split.second).push_back(service.name);
  }
  return split;
}

void PrintServiceNames(std::ostream& out, std::string_view heading, const std::string& project,
                       const std::vector<std::string>& names) {
  if (names.empty()) {
    return;
  }
  PrintMessage(out, heading);
  for (const std::string& name : names) {
    PrintMessage(out, "{}/{}\n", project, name);
  }
}

util::Result<std::uint64_t> GetVolumeConfigSize(const compose::Node& volume) {
  const compose::Node* options = volume.Find("driver_opts");
  const compose::Node* size = options != nullptr ? options->Find("size") : nullptr;
  if (size == nullptr) {
    return std::uint64_t{1};
  }
  return ParseVolumeSize(size->ScalarText());
}

void PrintDomainNameInstructions(std::ostream& out, const std::map<std::string, api::Service>& result,
                                 const std::string& status, bool bold) {
  Table rows = {{"NAME", "TYPE", "VALUE"}};
  for (const auto& [name, service] : result) {
    if (service.Status.Status == status && !service.DomainName.empty()) {
      rows.push_back({service.DomainName, "CNAME", service.PublicURL});
    }
  }
  if (rows.size() == 1) {
    return;
  }
  if (status == "destroyed") {
    PrintMessage(out,
                 "\nTo remove access to your app via its custom domain name, please delete the following "
                 "record(s) from your domain name server(s):\n\n");
  } else {
    PrintMessage(out,
                 "\nTo access your app via its custom domain name, please add the following record(s) to "
                 "your domain name server(s):\n\n");
  }
  PrintTabularData(out, rows, bold);
}

util::Result<std::string> DeploymentAccount(const config::AppConfig& c, IoContext& io,
                                            std::string_view label) {
  if (!c.Account.empty() || c.IsCICDRun) {
    return c.Account;
  }
  return StringPrompt(io, label, true, "--account");
}

} // namespace detail

Outcome Deployments::Apply(const ApplyOptions& options, IoContext& io) const {
  return Ended(io.err, apply(*this, options, io));
}

} // namespace nubo::cli::commands
