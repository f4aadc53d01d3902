/*
 * Carries out `apply`: the options are checked, the account and project settled and the compose
 * file read, then it is either printed as a dry run or acted on. Acting means announcing the
 * services, bringing the volumes in line, sending the YAML and, if asked, polling until the
 * services are ready. The project is moved into the YAML writer, so whatever reads it has to run
 * before that. The functions in `detail` at the end are shared with destroy, which passes
 * "destroyed" where apply passes "deployed".
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <re2/re2.h>

#include "api/json_codec.h"
#include "cli/commands/deployments.h"
#include "cli/commands/volumes.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/service_status.h"
#include "cli/spinner.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "cli/usage.h"
#include "config/build_settings.h"
#include "config/compose/yaml_reader.h"
#include "config/compose_project.h"
#include "util/duration.h"

namespace nubo::cli::commands {
namespace {

// A volume to create (oldSize 0) or to grow, sizes in gigabytes.
struct VolumeChange {
  std::string name;
  std::uint64_t oldSize = 0;
  std::uint64_t newSize = 0;
};

// Completed for the whole file before the first change is sent, so a bad entry late in the file
// stops the run with no volume touched. A volume whose size already matches is in neither list.
struct VolumePlan {
  std::vector<VolumeChange> toCreate;
  std::vector<VolumeChange> toResize;
};

// What `apply --json` prints: the services as the platform answered (or, after --wait, as last
// listed) and the records to add to the user's domain name server.
struct ApplyReport {
  std::string Project;
  std::vector<api::Service> Services;
  std::vector<detail::DomainNameRecord> DomainNameRecords;
};

// How `apply --wait` waits; `interval` is shorter only in tests.
struct WaitPlan {
  // Replaced by waitPlan only with positive values; waitUntilReady relies on that for its deadline
  // and its sleeps.
  std::chrono::nanoseconds timeout{kDefaultWaitTimeout};
  std::chrono::nanoseconds interval{kWaitPollInterval};
};

} // namespace
} // namespace nubo::cli::commands

namespace nubo::api {

// The specialisation belongs to the template's own namespace, which is why the anonymous namespace
// is closed and reopened around it. The key strings are what readers of the output depend on: a
// member can be renamed freely, a key cannot.
template <> struct JsonFields<cli::commands::ApplyReport> {
  using Record = cli::commands::ApplyReport;
  static constexpr auto kList =
      std::tuple{JsonKey("project", &Record::Project), JsonKey("services", &Record::Services),
                 JsonKey("dns_records", &Record::DomainNameRecords)};
};

} // namespace nubo::api

namespace nubo::cli::commands {
namespace {

// Hands the same error back after printing it, so that a caller can report and return in one
// statement. Reading the file, writing the YAML and reading it back for a dry run all fail through
// here.
util::Error parseFailure(const util::Error& error, IoContext& io) {
  PrintError(io.err, "\nCannot parse compose specification file: {}\n", error.Message());
  return error;
}

util::Result<config::ComposeProject> readSpecification(const ApplyOptions& options,
                                                       const std::string& project, IoContext& io) {
  auto compose = config::NewComposeProjectFromFile(options.file, project, options.envFile, io.in, io.err);
  if (!compose) {
    return parseFailure(compose.Err(), io);
  }
  return compose;
}

// The YAML the platform is sent, written once the project is needed for nothing else.
util::Result<std::string> writeSpecification(config::ComposeProject&& compose, IoContext& io) {
  auto yaml = compose::MarshalYaml(std::move(compose));
  if (!yaml) {
    return parseFailure(yaml.Err(), io);
  }
  return yaml;
}

// The project as printed by a dry run: secret values never reach a terminal or a CI log.
util::Status printDryRun(config::ComposeProject&& project, IoContext& io) {
  // The mask is applied while the text is written. The JSON form below is parsed from this text,
  // so it carries the masked values too.
  auto yaml = compose::MarshalYaml(std::move(project), {.secretMask = kSecretMask});
  if (!yaml) {
    return parseFailure(yaml.Err(), io);
  }
  if (!io.settings.json) {
    PrintMessage(io.out, "{}\n", *yaml);
    return {};
  }
  // Read back from the very text the platform would get, so the two dry runs cannot differ.
  auto documents = compose::ParseYaml(*yaml);
  if (!documents) {
    return parseFailure(documents.Err(), io);
  }
  // Text without a document becomes "null", which keeps the output valid JSON. Only the first
  // document is printed.
  PrintJson(io.out, documents->empty() ? "null" : detail::NodeJson(documents->front()));
  return {};
}

// Planning, first step: which services are created and which re-created.
util::Status printServicePlan(const Deployments& d, const config::ComposeProject& compose,
                              const std::string& project, IoContext& io) {
  // The plan is told as text only: the document of --json shows the result instead.
  if (compose.services.empty() || io.settings.json) {
    // Leaving here also saves the listing request, whose result is used for nothing but the
    // printed plan.
    return {};
  }
  auto existing = SpinnerStep(io, "Getting services in project", {"\nCannot get services: "},
                              [&] { return d.s.ListDeploymentsForProjectByName(project, false); });
  if (!existing) {
    return existing.Err();
  }
  // SplitByExistence puts the services the platform already has first. Both halves have the same
  // type, so swapping the names would compile and announce the wrong action.
  const auto [recreated, created] = detail::SplitByExistence(compose, *existing);
  detail::PrintServiceNames(io.out, "\nCreating the following services:\n", project, created);
  detail::PrintServiceNames(io.out, "\nRe-creating the following services:\n", project, recreated);
  PrintMessage(io.out, "\n");
  return {};
}

// Planning, second step for one volume of the file: created when the platform has none of that name,
// grown when its size differs. An unreadable platform size is reported and the volume left alone.
util::Status planVolume(const compose::MapEntry& volume,
                        const std::unordered_map<std::string_view, const api::VolumeInfo*>& existing,
                        VolumePlan& plan, IoContext& io) {
  // The size is read before the lookup, so an unreadable one in the file is an error for new and
  // existing volumes alike.
  auto size = detail::GetVolumeConfigSize(volume.value);
  if (!size) {
    PrintError(io.err, "\nCannot parse 'volumes.{}.driver_opts.size': {}\n", volume.key,
               size.Err().Message());
    return size.Err();
  }
  auto found = existing.find(volume.key);
  if (found == existing.end()) {
    // Only names about to be created are checked; a volume the platform already has is accepted
    // under whatever name it carries. FullMatch requires the whole name to match, not just a part
    // of it.
    if (!re2::RE2::FullMatch(volume.key, VolumeNameValidation())) {
      PrintError(
          io.err,
          "\nCannot apply compose specification file: volume name '{}' is not valid. Enter a name using "
          "only lowercase alphanumeric characters or '-', examples: 'my-volume', 'vol1'\n",
          volume.key);
      return util::Error("apply failed");
    }
    // An old size of 0 marks a volume that does not exist yet.
    plan.toCreate.push_back(VolumeChange{volume.key, 0, *size});
    return {};
  }
  auto current = detail::ParseVolumeSize(found->second->Size);
  if (!current) {
    PrintError(io.err, "Failed to retrieve volume size: {}.\nIf this problem persists, please contact {}.\n",
               current.Err().Message(), config::kSupportEmail);
  } else if (*current != *size) {
    // A difference in either direction lands here: 10 on the platform and 20 in the file gives
    // oldSize 10 and newSize 20. Equal sizes add nothing to the plan.
    plan.toResize.push_back(VolumeChange{volume.key, *current, *size});
  }
  return {};
}

// Lists the platform's volumes once, then compares each volume of the file with that listing, in
// file order. The first failure discards the whole plan.
util::Result<VolumePlan> planVolumes(const Deployments& d, const config::ComposeProject& compose,
                                     const std::string& project, IoContext& io) {
  auto existing = SpinnerStep(io, "Getting volumes in project", {"\nCannot get volumes: "},
                              [&] { return d.s.ListProjectVolumes(project); });
  if (!existing) {
    return existing.Err();
  }
  // By name, the first of a name as a scan would find it.
  std::unordered_map<std::string_view, const api::VolumeInfo*> byName;
  byName.reserve(existing->size());
  for (const api::VolumeInfo& v : *existing) {
    // emplace leaves an existing key alone, where an assignment would let the last duplicate win.
    // Key and pointer both refer into `existing`, which therefore must stay unchanged for as long
    // as the map is used.
    byName.emplace(v.Name, &v);
  }
  VolumePlan plan;
  for (const compose::MapEntry& volume : compose.volumes.Entries()) {
    if (auto planned = planVolume(volume, byName, plan, io); !planned) {
      return planned.Err();
    }
  }
  return plan;
}

// Volume synchronisation: the volumes of the file exist on the platform, at their sizes, before the
// services that mount them are applied.
util::Status syncVolumes(const Deployments& d, const config::ComposeProject& compose,
                         const std::string& project, IoContext& io) {
  // A file without volumes needs no listing, and it gets no "No change" message either.
  if (compose.volumes.Entries().empty()) {
    return {};
  }
  auto plan = planVolumes(d, compose, project, io);
  if (!plan) {
    return plan.Err();
  }
  // Volumes are changed one at a time and the first failure ends the run. Those already created
  // stay, and the next run plans from a new listing.
  for (const VolumeChange& v : plan->toCreate) {
    auto created = SpinnerStep(io, fmt::format("Creating volume '{}/{}' ({}G)", project, v.name, v.newSize),
                               detail::VolumeFailure("create", v.name),
                               [&] { return d.s.CreateVolume(v.name, project, v.newSize); });
    if (!created) {
      return created;
    }
  }
  // Resizing starts only after every creation has succeeded.
  for (const VolumeChange& v : plan->toResize) {
    auto resized = SpinnerStep(
        io, fmt::format("Resizing volume '{}/{}' ({}G -> {}G)", project, v.name, v.oldSize, v.newSize),
        detail::VolumeFailure("resize", v.name),
        [&] { return d.s.ResizeVolume(v.name, project, v.newSize); });
    if (!resized) {
      return resized.Err();
    }
  }
  if (plan->toCreate.empty() && plan->toResize.empty() && !io.settings.json) {
    PrintMessage(io.out, "No change to be made in volumes.\n");
  }
  return {};
}

// The apply itself; the services as the platform answered.
util::Result<std::map<std::string, api::Service>> applySpecification(const Deployments& d,
                                                                     const std::string& project,
                                                                     const std::string& account,
                                                                     const std::string& yaml, IoContext& io) {
  // ReconcileStep shows and stops this spinner and prints the results, so the caller has only the
  // returned map to look at.
  Spinner spinner(io, "Applying specification");
  return detail::ReconcileStep(
      spinner, {"\nCannot apply specification: "}, "deployed",
      [&] { return d.s.Apply(project, account, yaml); }, io);
}

// "shop/web (1/2 ready)" for each service of `names` that `listed` does not show ready.
std::string notReadyList(const std::string& project, const std::vector<std::string>& names,
                         const std::vector<api::Service>& listed) {
  std::string text;
  for (const std::string& name : names) {
    auto found =
        std::find_if(listed.begin(), listed.end(), [&](const api::Service& s) { return s.Name == name; });
    // A name missing from the listing counts as not ready, so it falls through and is reported as
    // "not listed".
    if (found != listed.end() && detail::IsServiceReady(*found)) {
      continue;
    }
    text += fmt::format("{}{}/{}", text.empty() ? "" : ", ", project, name);
    if (found == listed.end()) {
      text += " (not listed)";
    } else {
      // Uses the same fallback as IsServiceReady, so the count shown is the one that was judged:
      // no ready count, 1 completed and 2 expected gives "(1/2 ready)".
      text +=
          fmt::format(" ({}/{} ready)", found->ReadyReplicas.value_or(found->CompletedReplicas.value_or(0)),
                      found->ExpectedReplicas);
    }
  }
  return text;
}

// Lists the project's services every `plan.interval` until each of `names` is ready, or fails naming
// those that are not once `plan.timeout` has passed. Every listing covers all of them; the spinner of
// one service at a time only shows how far the wait has come. The services as last listed.
util::Result<std::vector<api::Service>> waitUntilReady(const Deployments& d, const std::string& project,
                                                       const std::vector<std::string>& names,
                                                       const WaitPlan& plan, IoContext& io) {
  // Set once, before the loop, so the timeout covers all services together and does not start
  // again for each. The steady clock keeps changes of the system time from stretching or cutting
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + plan.timeout;
  std::vector<api::Service> listed;
  bool listedOnce = false;
  // Captures `listed` by reference and so judges the newest listing each time it is called.
  const auto isReady = [&](const std::string& name) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const api::Service& s) { return s.Name == name && detail::IsServiceReady(s); });
  };
  for (const std::string& name : names) {
    Spinner spinner(io, fmt::format("Waiting for '{}/{}' to be ready", project, name));
    spinner.Show();
    // Until the first listing there is nothing to judge, so one request is made at once, without
    // sleeping. A later service already ready in the newest listing skips the loop and succeeds
    // without another request.
    while (!listedOnce || !isReady(name)) {
      if (listedOnce) {
        const auto now = std::chrono::steady_clock::now();
        // Tested only after readiness, so a listing that comes in past the deadline still counts
        // if it shows the service ready.
        if (now >= deadline) {
          spinner.Failure();
          PrintError(io.err, "\nServices not ready after {}: {}\n", util::FormatGoDuration(plan.timeout),
                     notReadyList(project, names, listed));
          return util::Error("services not ready");
        }
        // The sleep is cut to the time left: with an interval of 5s and 2s to go it sleeps 2s,
        // lists once more and only then gives up. `now` is before the deadline here, so the
        // difference is positive.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(plan.interval, deadline - now));
      }
      auto services = d.s.ListDeploymentsForProjectByName(project, false);
      // A failed listing ends the wait at once; it is not tried again at the next interval.
      if (!services) {
        spinner.Failure();
        PrintError(io.err, "\nCannot get services: {}\n", services.Err().Message());
        return services.Err();
      }
      listed = std::move(*services);
      listedOnce = true;
    }
    spinner.Success();
  }
  return listed;
}

// The records of `result` replaced by those of `listed` where it has them.
std::vector<api::Service> latestRecords(const std::map<std::string, api::Service>& result,
                                        const std::vector<api::Service>& listed) {
  // The answer of the apply decides which services appear and in what order. Other services of the
  // project, which the listing may also hold, are left out, and a service absent from the listing
  // keeps its earlier record.
  std::vector<api::Service> services;
  for (const auto& entry : result) {
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const api::Service& s) { return s.Name == entry.first; });
    services.push_back(found != listed.end() ? *found : entry.second);
  }
  return services;
}

// --wait-timeout, checked before anything is sent; the poll interval a test may shorten.
util::Result<WaitPlan> waitPlan(const ApplyOptions& options, IoContext& io) {
  WaitPlan plan;
  if (!options.waitTimeout.empty()) {
    // A timeout without --wait is refused rather than ignored, so the user is not left believing
    // that the command waited.
    if (!options.wait) {
      PrintError(io.err, "Flag \"wait-timeout\" needs flag \"wait\"\n");
      return UsageError("wait timeout without wait");
    }
    auto timeout = util::ParseGoDuration(options.waitTimeout);
    // Zero and negative durations are refused with the same message as text that does not parse.
    if (!timeout || timeout->count() <= 0) {
      PrintError(io.err,
                 "Invalid value \"{}\" for flag \"wait-timeout\": give a positive duration such as \"90s\" "
                 "or \"10m\"\n",
                 options.waitTimeout);
      return UsageError("invalid wait timeout");
    }
    plan.timeout = *timeout;
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment
  if (const char* interval = std::getenv("NUBO_TEST_POLL_INTERVAL"); interval != nullptr) {
    // Unlike the flag, an unusable value here is passed over and the default interval stays.
    // Requiring a positive one keeps the polling loop from running without a pause.
    if (auto parsed = util::ParseGoDuration(interval); parsed && parsed->count() > 0) {
      plan.interval = *parsed;
    }
  }
  return plan;
}

util::Status apply(const Deployments& d, const ApplyOptions& options, IoContext& io) {
  // Comes first so that a mistake in the flags is reported before the user is asked for an account
  // or the file is read.
  auto plan = waitPlan(options, io);
  if (!plan) {
    return plan.Err();
  }
  // An account given as an option wins; the configured one, or a prompt, is used only without it.
  auto account = options.account.empty() ? detail::DeploymentAccount(d.c, io, "Account Id")
                                         : util::Result<std::string>(options.account);
  if (!account) {
    return account.Err();
  }
  if (options.projectSet) {
    // Under --json this goes where the default project's announcement goes.
    PrintMessage(io.settings.json ? io.err : io.out, "Services will be launched within project '{}'.\n",
                 options.project);
  }
  auto project = ProjectOrDefault(d.s, d.c.Account, {options.project, options.projectSet},
                                  DefaultProjectStyle::kAnnounce, io);
  if (!project) {
    return project.Err();
  }
  auto compose = readSpecification(options, *project, io);
  if (!compose) {
    return compose.Err();
  }
  // A dry run ends here, before services or volumes are listed or changed.
  if (options.dryRun) {
    return printDryRun(std::move(*compose), io);
  }
  if (auto planned = printServicePlan(d, *compose, *project, io); !planned) {
    return planned;
  }
  // A failure here returns before the specification is sent, so services are not applied against
  // volumes that could not be prepared.
  if (auto synced = syncVolumes(d, *compose, *project, io); !synced) {
    return synced;
  }
  // `compose` is moved from here on and must not be read below; the later steps work from the YAML
  // and the platform's answer.
  auto yaml = writeSpecification(std::move(*compose), io);
  if (!yaml) {
    return yaml.Err();
  }
  if (!io.settings.json) {
    PrintMessage(io.out, "\n");
  }
  auto result = applySpecification(d, *project, *account, *yaml, io);
  if (!result) {
    return result.Err();
  }
  // Filled from the answer before any waiting, so that a wait that fails still leaves services and
  // records to print. The initialisers follow the order of the members.
  ApplyReport report{*project, detail::ResultServices(*result),
                     detail::DomainNameRecords(*result, "deployed")};
  util::Status status;
  // When a service missed "deployed" the wait is skipped altogether and the command fails right
  // away.
  if (!detail::IsResultFully(*result, "deployed")) {
    status = util::Error("some services were not deployed");
  } else if (options.wait) {
    // The names come from the platform's answer, not from the compose file, so the wait covers
    // exactly the services it reported.
    std::vector<std::string> names;
    for (const auto& [name, service] : *result) {
      names.push_back(name);
    }
    // A blank line sets the wait apart from the results.
    if (!io.settings.json) {
      PrintMessage(io.out, "\n");
    }
    auto listed = waitUntilReady(d, *project, names, *plan, io);
    if (listed) {
      // Only a successful wait replaces the records; after a failed one the report keeps those the
      // apply returned.
      report.Services = latestRecords(*result, *listed);
    } else {
      status = listed.Err();
    }
  }
  // The document is printed whenever the platform answered; the exit status says whether it was all.
  if (io.settings.json) {
    PrintJson(io.out, api::EncodeJson(report));
  }
  return status;
}

} // namespace

namespace detail {

// Compares the exact text of each status, so one service with another status makes the whole
// result false. An empty result counts as full, as all_of is true for an empty range.
bool IsResultFully(const std::map<std::string, api::Service>& result, const std::string& status) {
  return std::all_of(result.begin(), result.end(),
                     [&](const auto& entry) { return entry.second.Status.Status == status; });
}

// Runs one request under the spinner and prints its outcome. An error is returned only when `send`
// itself fails; a result in which some services missed `status` is returned as a success, so
// callers must ask IsResultFully themselves.
util::Result<std::map<std::string, api::Service>>
ReconcileStep(Spinner& spinner, const FailureText& failure, const std::string& status,
              const std::function<util::Result<std::map<std::string, api::Service>>()>& send, IoContext& io) {
  spinner.Show();
  auto result = send();
  if (!result) {
    spinner.Failure();
    PrintError(io.err, "{}{}{}", failure.before, result.Err().Message(), failure.after);
    return result.Err();
  }
  spinner.Stop(IsResultFully(*result, status));
  // With --json nothing is printed here, as the caller writes a single document at the end.
  if (!io.settings.json) {
    PrintReconciliation(io.out, *result, io.settings.Attributes());
    PrintDomainNameInstructions(io.out, *result, status, io.settings.Attributes());
  }
  return result;
}

// Drops the keys and keeps the map's order, so the list is sorted by key.
std::vector<api::Service> ResultServices(const std::map<std::string, api::Service>& result) {
  std::vector<api::Service> services;
  services.reserve(result.size());
  for (const auto& [name, service] : result) {
    services.push_back(service);
  }
  return services;
}

// The first list holds the services of the file that exist, the second those that do not, each in
// file order. With web and db in the file and only db on the platform, the result is {db} and
// {web}.
std::pair<std::vector<std::string>, std::vector<std::string>>
SplitByExistence(const compose::Project& compose, const std::vector<api::Service>& existing) {
  std::pair<std::vector<std::string>, std::vector<std::string>> split;
  // Holds views into the names of `existing`, which outlives the set; the returned names are
  // copies.
  std::unordered_set<std::string_view> names;
  names.reserve(existing.size());
  for (const api::Service& e : existing) {
    names.insert(e.Name);
  }
  for (const compose::Service& service : compose.services) {
    (names.contains(service.name) ? split.first : split.second).push_back(service.name);
  }
  return split;
}

// An empty list prints nothing, not even the heading, so callers need not check first.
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
  // Either level may be missing, `driver_opts` or the `size` in it; both cases mean 1 gigabyte.
  if (size == nullptr) {
    return std::uint64_t{1};
  }
  return ParseVolumeSize(size->ScalarText());
}

// A service counts only if it reached `status` and has a domain name of its own, so one that
// failed to deploy yields no record to add.
std::vector<DomainNameRecord> DomainNameRecords(const std::map<std::string, api::Service>& result,
                                                const std::string& status) {
  std::vector<DomainNameRecord> records;
  for (const auto& [name, service] : result) {
    if (service.Status.Status == status && !service.DomainName.empty()) {
      records.push_back({service.DomainName, "CNAME", service.PublicURL});
    }
  }
  return records;
}

void PrintDomainNameInstructions(std::ostream& out, const std::map<std::string, api::Service>& result,
                                 const std::string& status, bool bold) {
  Table rows = {{"NAME", "TYPE", "VALUE"}};
  for (const DomainNameRecord& record : DomainNameRecords(result, status)) {
    rows.push_back({record.Name, record.Type, record.Value});
  }
  // The heading row is already in the table, so a size of 1 means no records and nothing is
  // printed.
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

// A ready count wins whenever it is present, even at 0: 0 ready, 1 completed and 1 expected is not
// ready. The completed count is used only when there is no ready count, and with neither the
// service is ready only if no replicas are expected.
bool IsServiceReady(const api::Service& service) {
  const std::int64_t done =
      service.ReadyReplicas ? *service.ReadyReplicas : service.CompletedReplicas.value_or(0);
  return done >= service.ExpectedReplicas;
}

// Builds the text by recursion, keeping sequence items and map entries in the order the node holds
// them.
std::string NodeJson(const compose::Node& node) {
  switch (node.Kind()) {
  case compose::NodeKind::kNull:
    return "null";
  case compose::NodeKind::kBool:
    return node.AsBool() ? "true" : "false";
  case compose::NodeKind::kInt:
    return std::to_string(node.AsInt());
  case compose::NodeKind::kFloat:
    return api::FormatJsonNumber(node.AsFloat());
  case compose::NodeKind::kString:
    return api::EncodeJson(std::string_view(node.AsString()));
  case compose::NodeKind::kSeq: {
    std::string out = "[";
    for (const compose::Node& item : node.Items()) {
      // The opening bracket is one character, so a length above 1 means an item has been written
      // and a comma is due. Items 1 and 2 give "[1", then "[1,2". The map case below works the
      // same way.
      out += (out.size() > 1 ? "," : "") + NodeJson(item);
    }
    return out + "]";
  }
  case compose::NodeKind::kMap: {
    std::string out = "{";
    for (const compose::MapEntry& entry : node.Entries()) {
      out += (out.size() > 1 ? "," : "") + api::EncodeJson(std::string_view(entry.key)) + ":" +
             NodeJson(entry.value);
    }
    return out + "}";
  }
  }
  return "null";
}

// An automated run gets the configured account even when it is empty, so that it never stops at a
// prompt.
util::Result<std::string> DeploymentAccount(const config::AppConfig& c, IoContext& io,
                                            std::string_view label) {
  if (!c.Account.empty() || c.IsCICDRun) {
    return c.Account;
  }
  if (io.settings.json) {
    // The prompt is written to the error stream, leaving the output stream to the JSON document
    // alone.
    IoContext prompting(io.in, io.err, io.err, io.terminal, io.settings);
    return StringPrompt(prompting, label, true, "--account");
  }
  return StringPrompt(io, label, true, "--account");
}

} // namespace detail

Outcome Deployments::Apply(const ApplyOptions& options, IoContext& io) const {
  return Ended(io.err, apply(*this, options, io));
}

} // namespace nubo::cli::commands
