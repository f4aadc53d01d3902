#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nubo::platform {

// What a built-in command may use of its session. No host program is ever run: exec sessions only
// ever reach the commands of RunBuiltin.
struct ExecIo {
  std::function<bool(const std::string&)> write;    // false once the client is gone
  std::function<std::optional<std::string>()> read; // nullopt at the end of the client's input
  std::function<bool()> stopping;
  // Lets time pass while the session stays served (pings answered); false once the client has left.
  std::function<bool(std::chrono::milliseconds)> wait;
  std::string hostname;
  std::map<std::string, std::string> environment;
};

// Runs `words` (echo, cat, env, hostname, sleep N, exit N) and returns its exit status; anything else
// prints "<name>: command not found" and ends with 127.
int RunBuiltin(const std::vector<std::string>& words, ExecIo& io);

} // namespace nubo::platform
