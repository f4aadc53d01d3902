#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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
  std::string account; // --account; empty: the stored one, else asked for outside CI/CD runs
};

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
  Outcome ListForAccount(bool showReplicas, bool showSchedule, IoContext& io) const;
  Outcome ListForProject(const std::string& projectName, bool showReplicas, bool showSchedule,
                         IoContext& io) const;
  // Without the flag, the default project is used.
  Outcome Ps(const ProjectChoice& project, IoContext& io) const;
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
// reached `status` ("deployed", "destroyed"), then shows the results; a failed request prints
// `failure`. True when every service reached `status`.
util::Result<bool>
ReconcileStep(Spinner& spinner, const FailureText& failure, const std::string& status,
              const std::function<util::Result<std::map<std::string, api::Service>>()>& send, IoContext& io);

// The size a compose volume asks for, in gigabytes: its "size" driver option, 1 without one.
util::Result<std::uint64_t> GetVolumeConfigSize(const compose::Node& volume);

// The CNAME records of services with a custom domain that reached `status`, with the text that
// tells the user to add them ("deployed") or remove them ("destroyed"). Nothing without any.
void PrintDomainNameInstructions(std::ostream& out, const std::map<std::string, api::Service>& result,
                                 const std::string& status, bool bold = true);

// The rows of `ps`, header first; ages are measured up to `now`.
Table PsTable(const std::vector<api::ReplicaStatus>& replicas, std::chrono::system_clock::time_point now);

// The window of one-shot logs from the `last`, `start` and `end` flags, measured back from `now`.
util::Result<server::Period> ParseLogsTimeArguments(const std::string& last, const std::string& start,
                                                    const std::string& end,
                                                    std::chrono::system_clock::time_point now);
// By increasing timestamp; entries whose timestamp is not an integer come last, in their order.
void SortLogs(std::vector<api::ServiceLog>& logs);
// "[POD ][TIME ]MESSAGE\n", the time in local RFC 3339.
void PrintLogLine(std::ostream& out, const api::ServiceLog& log, bool showReplicaId, bool showTimestamps);

// The account for a deployment: the stored one, else asked for outside CI/CD runs (--account gives
// it instead).
util::Result<std::string> DeploymentAccount(const config::AppConfig& c, IoContext& io,
                                            std::string_view label);

} // namespace detail

} // namespace nubo::cli::commands
