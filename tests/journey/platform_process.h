#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace nubo::testing {

// A real `nubo-platform serve` on a random loopback port, storing its state in `dataDir`.
class PlatformProcess {
public:
  // `serveFlags` are added to `serve --data DIR --listen 127.0.0.1:0`.
  explicit PlatformProcess(std::filesystem::path dataDir, std::vector<std::string> serveFlags = {})
      : dataDir_(std::move(dataDir)), serveFlags_(std::move(serveFlags)) {}
  ~PlatformProcess();
  PlatformProcess(const PlatformProcess&) = delete;
  PlatformProcess& operator=(const PlatformProcess&) = delete;

  // Starts the server and waits for its "listening on" line; the error, or "" on success.
  std::string Start();
  // SIGTERM, then waits for the exit; returns the exit status.
  int Stop();

  const std::string& ApiRoot() const { return apiRoot_; }
  // The server's process id while it runs, -1 otherwise.
  pid_t Pid() const { return pid_; }
  // What the server wrote on standard error, for failure messages.
  std::string Log() const;

private:
  std::filesystem::path dataDir_;
  std::vector<std::string> serveFlags_;
  TempDir logDir_;
  pid_t pid_ = -1;
  std::string apiRoot_;
};

// `nubo-platform ARGS` with `input` on standard input.
ProcessResult RunPlatformCommand(std::vector<std::string> args, const std::string& input = "");

// `nubo-platform user add`; returns the account id, or "" when the command failed.
std::string AddUser(const std::filesystem::path& dataDir, const std::string& email,
                    const std::string& password, std::vector<std::string> extraFlags = {});

struct HttpAnswer {
  int status = 0;
  nlohmann::json body;    // null when the body is not JSON
  std::string retryAfter; // the Retry-After header, "" without one
};

// One plain HTTP request to the platform, for what the client cannot send (malformed or foreign
// requests). `path` is appended to the API root (or to http://127.0.0.1:PORT for other locations).
HttpAnswer CallApi(const std::string& apiRoot, const std::string& method, const std::string& path,
                   const std::string& token = "", const std::string& body = "");
// As CallApi, from the loopback address `source` (127.0.0.2, ...): the platform takes it for another
// client.
HttpAnswer CallApiFrom(const std::string& source, const std::string& apiRoot, const std::string& method,
                       const std::string& path, const std::string& token = "", const std::string& body = "");

} // namespace nubo::testing
