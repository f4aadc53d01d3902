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
#include "cli/table.h"
#include "config/build_settings.h"
#include "config/compose_project.h"

namespace nubo::cli::commands {
namespace {

struct volumeConfig { // NOLINT(readability-identifier-naming)
  std::string name;
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
};

// The project as printed by a dry run: secret values never reach a terminal or a CI log.
util::Result<std::string> maskedYaml(const config::ComposeProject& project) {
  config::ComposeProject shown = project;
  for (compose::MapEntry& secret : shown.secrets.Entries()) {
    if (compose::Node* content = secret.value.Find("content")) {
      *content = compose::Node::String(kSecretMask);
    }
  }
  return compose::MarshalYaml(shown);
}

util::Status failed() { return util::Error("apply failed"); }

} // namespace

namespace detail {

bool isResultFully(const std::map<std::string, api::Service>& result, const std::string& status) {
  return std::all_of(result.begin(), result.end(),
                     [&](const auto& entry) { return entry.second.Status.Status == status; });
}

util::Result<std::uint64_t> getVolumeConfigSize(const compose::Node& volume) {
  const compose::Node* options = volume.Find("driver_opts");
  const compose::Node* size = options != nullptr ? options->Find("size") : nullptr;
  if (size == nullptr) {
    return std::uint64_t{1};
  }
  return parseVolumeSize(size->ScalarText());
}

void printDomainNameInstructions(std::ostream& out, const std::map<std::string, api::Service>& result,
                                 const std::string& status) {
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
  PrintTabularData(out, rows);
}

util::Result<std::string> projectOrDefault(const Deployments& d, const std::string* given, IoContext& io) {
  if (given != nullptr) {
    return *given;
  }
  auto project = d.s.GetDefaultProjectForAccount(d.c.Account);
  if (!project) {
    PrintError(io.err, "\nCannot retrieve default project\n");
    return project.Err();
  }
  PrintMessage(io.out, "No project name has been specified, your default project will be used ({}).\n",
               project->Name);
  return project->Name;
}

util::Result<std::string> deploymentAccount(const config::AppConfig& c, IoContext& io,
                                            std::string_view label) {
  if (!c.Account.empty() || c.IsCICDRun) {
    return c.Account;
  }
  return StringPrompt(io, label, true);
}

} // namespace detail

util::Status Deployments::Apply(const ApplyOptions& options, IoContext& io) const {
  auto account = detail::deploymentAccount(c, io, "Account Id");
  if (!account) {
    return account.Err();
  }

  if (options.projectSet) {
    PrintMessage(io.out, "Services will be launched within project '{}'.\n", options.project);
  }
  auto project = detail::projectOrDefault(*this, options.projectSet ? &options.project : nullptr, io);
  if (!project) {
    return project.Err();
  }
  const std::string& projectName = *project;

  auto compose = config::NewComposeProjectFromFile(options.file, projectName, options.envFile, io.in, io.err);
  if (!compose) {
    PrintError(io.err, "\nCannot parse compose specification file: {}\n", compose.Err().Message());
    return compose.Err();
  }
  auto yaml = compose::MarshalYaml(*compose);
  if (!yaml) {
    PrintError(io.err, "\nCannot parse compose specification file: {}\n", yaml.Err().Message());
    return yaml.Err();
  }

  if (options.dryRun) {
    auto shown = maskedYaml(*compose);
    if (!shown) {
      PrintError(io.err, "\nCannot parse compose specification file: {}\n", shown.Err().Message());
      return shown.Err();
    }
    PrintMessage(io.out, "{}\n", *shown);
    return {};
  }

  if (!compose->services.empty()) {
    Spinner spinner(io.out, "Getting services in project");
    spinner.Show();
    auto existing = s.ListDeploymentsForProjectByName(projectName, false);
    if (!existing) {
      spinner.Failure();
      PrintError(io.err, "\nCannot get services: {}\n", existing.Err().Message());
      return existing.Err();
    }
    spinner.Success();
    std::vector<std::string> created;
    std::vector<std::string> recreated;
    for (const compose::Service& service : compose->services) {
      bool found = std::any_of(existing->begin(), existing->end(),
                               [&](const api::Service& e) { return e.Name == service.name; });
      (found ? recreated : created).push_back(service.name);
    }
    if (!created.empty()) {
      PrintMessage(io.out, "\nCreating the following services:\n");
      for (const std::string& name : created) {
        PrintMessage(io.out, "{}/{}\n", projectName, name);
      }
    }
    if (!recreated.empty()) {
      PrintMessage(io.out, "\nRe-creating the following services:\n");
      for (const std::string& name : recreated) {
        PrintMessage(io.out, "{}/{}\n", projectName, name);
      }
    }
    PrintMessage(io.out, "\n");
  }

  if (!compose->volumes.Entries().empty()) {
    Spinner spinner(io.out, "Getting volumes in project");
    spinner.Show();
    auto platformVolumes = s.ListProjectVolumes(projectName);
    if (!platformVolumes) {
      spinner.Failure();
      PrintError(io.err, "\nCannot get volumes: {}\n", platformVolumes.Err().Message());
      return platformVolumes.Err();
    }
    spinner.Success();
    std::vector<volumeConfig> toCreate;
    std::vector<volumeConfig> toResize;
    for (const compose::MapEntry& volume : compose->volumes.Entries()) {
      auto size = detail::getVolumeConfigSize(volume.value);
      if (!size) {
        PrintError(io.err, "\nCannot parse 'volumes.{}.driver_opts.size': {}\n", volume.key,
                   size.Err().Message());
        return size.Err();
      }
      const auto& list = platformVolumes->Data;
      auto found = std::find_if(list.begin(), list.end(),
                                [&](const api::VolumeInfo& v) { return v.Name == volume.key; });
      if (found == list.end()) {
        if (!re2::RE2::FullMatch(volume.key, VolumeNameValidation)) {
          PrintError(
              io.err,
              "\nCannot apply compose specification file: volume name '{}' is not valid. Enter a name using "
              "only lowercase alphanumeric characters or '-', examples: 'my-volume', 'vol1'\n",
              volume.key);
          return failed();
        }
        toCreate.push_back(volumeConfig{volume.key, 0, *size});
        continue;
      }
      auto current = detail::parseVolumeSize(found->Size);
      if (!current) {
        PrintError(io.err,
                   "Failed to retrieve volume size: {}.\nIf this problem persists, please contact {}.\n",
                   current.Err().Message(), config::SupportEmail);
        continue;
      }
      if (*current != *size) {
        toResize.push_back(volumeConfig{volume.key, *current, *size});
      }
    }
    for (const volumeConfig& v : toCreate) {
      spinner.Reset(fmt::format("Creating volume '{}/{}' ({}G)", projectName, v.name, v.newSize));
      spinner.Show();
      if (auto status = s.CreateVolume(v.name, projectName, v.newSize); !status) {
        spinner.Failure();
        PrintError(io.err, "\nCannot create volume '{}': {}.\n", v.name, status.Err().Message());
        return status;
      }
      spinner.Success();
    }
    for (const volumeConfig& v : toResize) {
      spinner.Reset(
          fmt::format("Resizing volume '{}/{}' ({}G -> {}G)", projectName, v.name, v.oldSize, v.newSize));
      spinner.Show();
      if (auto resized = s.ResizeVolume(v.name, projectName, v.newSize); !resized) {
        spinner.Failure();
        PrintError(io.err, "\nCannot resize volume '{}': {}.\n", v.name, resized.Err().Message());
        return resized.Err();
      }
      spinner.Success();
    }
    if (toCreate.empty() && toResize.empty()) {
      PrintMessage(io.out, "No change to be made in volumes.\n");
    }
  }
  PrintMessage(io.out, "\n");

  Spinner spinner(io.out, "Applying specification");
  spinner.Show();
  auto result = s.Apply(projectName, *account, *yaml);
  if (!result) {
    spinner.Failure();
    PrintError(io.err, "\nCannot apply specification: {}\n", result.Err().Message());
    return result.Err();
  }
  const bool deployed = detail::isResultFullyDeployed(*result);
  spinner.Stop(deployed);
  PrintReconciliation(io.out, *result);
  detail::printDomainNameInstructions(io.out, *result, "deployed");
  return deployed ? util::Status() : util::Error("some services were not deployed");
}

} // namespace nubo::cli::commands
