#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "api/service_records.h"
#include "cli/io.h"
#include "cli/table.h"
#include "config/app_config.h"
#include "config/compose/node.h"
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
};

struct DestroyOptions {
  std::string file;
  bool fileSet = false;
  std::vector<std::string> names;
  std::string project;
  bool projectSet = false;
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

// apply, destroy, list, ps, logs and exec. Each handler reports its own failures; a returned
// error only tells the caller the command failed.
// The followed logs' connection was lost, which has been reported; compared by identity.
const util::Error& ConnectionLostError();

struct Deployments {
  config::AppConfig c;
  server::Server s;

  util::Status Apply(const ApplyOptions& options, IoContext& io) const;
  util::Status Destroy(const DestroyOptions& options, IoContext& io) const;
  util::Status ListForAccount(bool showReplicas, bool showSchedule, IoContext& io) const;
  util::Status ListForProject(const std::string& projectName, bool showReplicas, bool showSchedule,
                              IoContext& io) const;
  // `project` is nullptr when the flag was not given (then the default project is used).
  util::Status Ps(const std::string* project, IoContext& io) const;
  // One-shot logs of a time window, and logs followed until Ctrl+C or the platform ends them.
  util::Status Logs(const LogsOptions& options, IoContext& io) const;
  util::Status FollowLogs(const LogsOptions& options, IoContext& io) const;
  // The remote command's exit status when the platform reported one, or 1 after a lost connection
  // (reported here); errors are not printed.
  util::Result<std::optional<int>> Exec(const ExecOptions& options, IoContext& io) const;
};

inline Deployments NewDeployments(config::AppConfig c, server::Server s) {
  return Deployments{std::move(c), std::move(s)};
}

// What replaces every secret's content when a dry run prints what would be sent.
inline constexpr const char* kSecretMask = "********";

namespace detail {

// True when every service of the result reached `status` ("deployed", "destroyed"); true when empty.
bool isResultFully(const std::map<std::string, api::Service>& result, const std::string& status);
inline bool isResultFullyDeployed(const std::map<std::string, api::Service>& result) {
  return isResultFully(result, "deployed");
}
inline bool isResultFullyDestroyed(const std::map<std::string, api::Service>& result) {
  return isResultFully(result, "destroyed");
}

// The size a compose volume asks for, in gigabytes: its "size" driver option, 1 without one.
util::Result<std::uint64_t> getVolumeConfigSize(const compose::Node& volume);

// The CNAME records of services with a custom domain that reached `status`, with the text that
// tells the user to add them ("deployed") or remove them ("destroyed"). Nothing without any.
void printDomainNameInstructions(std::ostream& out, const std::map<std::string, api::Service>& result,
                                 const std::string& status);

// The rows of `ps`, header first; ages are measured up to `now`.
Table psTable(const std::vector<api::ReplicaStatus>& replicas, std::chrono::system_clock::time_point now);

// The project a deployment command works in: `given` when the flag was given at all, else the
// account's default project, announced on standard output. The lookup's failure is reported.
util::Result<std::string> projectOrDefault(const Deployments& d, const std::string* given, IoContext& io);

// The window of one-shot logs from the `last`, `start` and `end` flags, measured back from `now`.
util::Result<server::Period> parseLogsTimeArguments(const std::string& last, const std::string& start,
                                                    const std::string& end,
                                                    std::chrono::system_clock::time_point now);
// By increasing timestamp; entries whose timestamp is not an integer come last, in their order.
void sortLogs(std::vector<api::ServiceLog>& logs);
// "[POD ][TIME ]MESSAGE\n", the time in local RFC 3339.
void printLogLine(std::ostream& out, const api::ServiceLog& log, bool showReplicaId, bool showTimestamps);

// The account for a deployment: the stored one, else asked for outside CI/CD runs.
util::Result<std::string> deploymentAccount(const config::AppConfig& c, IoContext& io,
                                            std::string_view label);

} // namespace detail

} // namespace nubo::cli::commands
