#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/json_fields.h"
#include "api/service_records.h"
#include "cli/io.h"
#include "cli/outcome.h"
#include "cli/spinner.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "config/app_config.h"
#include "config/compose/node.h"
#include "config/compose/project.h"
#include "server/server.h"
#include "util/result.h"

#include <utility>

namespace nubo::cli::commands {

struct ApplyOptions {
  std::string file;
  std::string envFile;
  std::string project;
  bool projectSet = false; // given at all, even as ""
  bool dryRun = false;
  // After a successful apply, wait until every applied service has its expected replicas ready.
  bool wait = false;
  std::string waitTimeout; // a duration ("90s", "10m"); empty: kDefaultWaitTimeout
  std::string account;     // --account; empty: the stored one, else asked for outside CI/CD runs
};

// How long `apply --wait` waits without --wait-timeout, and how often it asks.
inline constexpr auto kDefaultWaitTimeout = std::chrono::minutes(5);
inline constexpr auto kWaitPollInterval = std::chrono::seconds(2);
// How often `list --watch` and `ps --watch` redraw.
inline constexpr auto kWatchInterval = std::chrono::seconds(2);

// Whether a listing is shown once, or redrawn every kWatchInterval until Ctrl+C (terminal only).
enum class Refresh { kOnce, kWatch };

struct DestroyOptions {
  std::string file;
  bool fileSet = false;
  std::vector<std::string> names;
  std::string project;
  bool projectSet = false;
  std::string account; // as for ApplyOptions
};

struct LogsOptions {
  std::vector<std::string> args; // SERVICE
  std::string project;
  bool projectSet = false;
  std::string last, start, end, replica;
  std::uint64_t limit = 0; // 0: the default limit
  bool showReplica = false;
  bool timestamps = false;
};

struct ExecOptions {
  std::vector<std::string> args; // SERVICE COMMAND [ARG...]
  std::string project;
  bool projectSet = false;
  std::string container;
  bool detach = false;
  bool interactive = false;
  bool tty = false;
};

// apply, destroy, list, ps, logs and exec. Each handler prints its own messages and returns how the
// command ended.
struct Deployments {
  config::AppConfig c;
  server::Server s;

  Outcome Apply(const ApplyOptions& options, IoContext& io) const;
  Outcome Destroy(const DestroyOptions& options, IoContext& io) const;
  // A watch ends successfully at Ctrl+C, the normal way to leave it; it needs a terminal.
  Outcome ListForAccount(bool showReplicas, bool showSchedule, IoContext& io,
                         Refresh refresh = Refresh::kOnce) const;
  Outcome ListForProject(const std::string& projectName, bool showReplicas, bool showSchedule, IoContext& io,
                         Refresh refresh = Refresh::kOnce) const;
  // Without the flag, the default project is used.
  Outcome Ps(const ProjectChoice& project, IoContext& io, Refresh refresh = Refresh::kOnce) const;
  // One-shot logs of a time window, and logs followed until Ctrl+C or the platform ends them.
  Outcome Logs(const LogsOptions& options, IoContext& io) const;
  Outcome FollowLogs(const LogsOptions& options, IoContext& io) const;
  // Ends at once with the remote command's exit status when the platform reported one, or with 1
  // after a lost connection.
  Outcome Exec(const ExecOptions& options, IoContext& io) const;
};

inline Deployments NewDeployments(config::AppConfig c, server::Server s) {
  return Deployments{std::move(c), std::move(s)};
}

// What replaces every secret's content when a dry run prints what would be sent.
inline constexpr const char* kSecretMask = "********";

namespace detail {

// True when every service of the result reached `status` ("deployed", "destroyed"); true when empty.
bool IsResultFully(const std::map<std::string, api::Service>& result, const std::string& status);

// The services of `compose` split into those `existing` holds (first) and the others, in file order.
std::pair<std::vector<std::string>, std::vector<std::string>>
SplitByExistence(const compose::Project& compose, const std::vector<api::Service>& existing);
// `heading`, then "PROJECT/NAME" on a line per name; nothing at all without names.
void PrintServiceNames(std::ostream& out, std::string_view heading, const std::string& project,
                       const std::vector<std::string>& names);

// Sends a specification with `send` under `spinner`, which ends as failed unless every service
// reached `status` ("deployed", "destroyed"), then shows the results (not under --json, whose document
// shows them); a failed request prints `failure`. The services as the platform answered.
util::Result<std::map<std::string, api::Service>>
ReconcileStep(Spinner& spinner, const FailureText& failure, const std::string& status,
              const std::function<util::Result<std::map<std::string, api::Service>>()>& send, IoContext& io);

// The records of a result, in name order.
std::vector<api::Service> ResultServices(const std::map<std::string, api::Service>& result);

// The size a compose volume asks for, in gigabytes: its "size" driver option, 1 without one.
util::Result<std::uint64_t> GetVolumeConfigSize(const compose::Node& volume);

// A record the user adds to (apply) or removes from (destroy) their domain name server.
struct DomainNameRecord {
  std::string Name;  // the service's custom domain
  std::string Type;  // "CNAME"
  std::string Value; // the service's address on the platform
};

// The CNAME records of services with a custom domain that reached `status`, in name order.
std::vector<DomainNameRecord> DomainNameRecords(const std::map<std::string, api::Service>& result,
                                                const std::string& status);

// The CNAME records of services with a custom domain that reached `status`, with the text that
// tells the user to add them ("deployed") or remove them ("destroyed"). Nothing without any.
void PrintDomainNameInstructions(std::ostream& out, const std::map<std::string, api::Service>& result,
                                 const std::string& status, bool bold = true);

// Whether a service has what it asked for: ready replicas (completed ones for a job without ready
// ones) at least the expected count. A service scaled to zero has nothing to wait for.
bool IsServiceReady(const api::Service& service);

// A YAML document as JSON: mappings in their order, scalars with their YAML type, NaN and the
// infinities as null.
std::string NodeJson(const compose::Node& node);

// The rows of `ps`, header first; ages are measured up to `now`.
Table PsTable(const std::vector<api::ReplicaStatus>& replicas, std::chrono::system_clock::time_point now);

// The window of one-shot logs from the `last`, `start` and `end` flags, measured back from `now`.
util::Result<server::Period> ParseLogsTimeArguments(const std::string& last, const std::string& start,
                                                    const std::string& end,
                                                    std::chrono::system_clock::time_point now);
// By increasing timestamp; entries whose timestamp is not an integer come last, in their order.
void SortLogs(std::vector<api::ServiceLog>& logs);
// "[POD ][TIME ]MESSAGE\n", the time in local RFC 3339, controls shown as PrintMessage shows them.
void PrintLogLine(std::ostream& out, const api::ServiceLog& log, bool showReplicaId, bool showTimestamps);
// The same line appended to `out`.
void AppendLogLine(std::string& out, const api::ServiceLog& log, bool showReplicaId, bool showTimestamps);

// The account for a deployment: the stored one, else asked for outside CI/CD runs (on standard error
// under --json, whose standard output is the document); --account gives it instead.
util::Result<std::string> DeploymentAccount(const config::AppConfig& c, IoContext& io,
                                            std::string_view label);

} // namespace detail

} // namespace nubo::cli::commands

namespace nubo::api {

template <> struct JsonFields<cli::commands::detail::DomainNameRecord> {
  using Record = cli::commands::detail::DomainNameRecord;
  static constexpr auto kList = std::tuple{JsonKey("name", &Record::Name), JsonKey("type", &Record::Type),
                                           JsonKey("value", &Record::Value)};
};

} // namespace nubo::api
