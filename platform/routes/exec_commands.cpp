/*
 * Emulates a handful of shell commands in process, without starting a program. RunBuiltin picks a
 * command by its first word and returns its exit status; input, output and waiting all go through
 * ExecIo, so the commands need not know what is connected behind it.
 */
#include "routes/exec_commands.h"

#include <charconv>
#include <chrono>

#include <fmt/core.h>

namespace nubo::platform {
namespace {

// 127 and 2 are the statuses shells customarily give for an unknown command and for wrong usage.
constexpr int kNotFound = 127;
constexpr int kUsage = 2;
constexpr std::int64_t kMaxSleepSeconds = 3600;

std::optional<std::int64_t> number(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

int echo(const std::vector<std::string>& words, ExecIo& io) {
  std::string line;
  for (std::size_t i = 1; i < words.size(); ++i) {
    line += (i > 1 ? " " : "") + words[i];
  }
  io.write(line + "\n");
  return 0;
}

// Ends with 0 when read has no more chunks, or with 1 once a chunk cannot be written.
int cat(ExecIo& io) {
  while (auto chunk = io.read()) {
    if (!io.write(*chunk)) {
      return 1;
    }
  }
  return 0;
}

int env(ExecIo& io) {
  std::map<std::string, std::string> values = io.environment;
  // HOSTNAME replaces a configured value, while emplace lets a configured PATH win over the
  // default. The map prints in key order.
  values["HOSTNAME"] = io.hostname;
  values.emplace("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  std::string text;
  for (const auto& [key, value] : values) {
    text += key + "=" + value + "\n";
  }
  io.write(text);
  return 0;
}

// Sleeps in small steps so that a stopping server is not held up; ends early when the client left.
int sleep(const std::vector<std::string>& words, ExecIo& io) {
  auto seconds = words.size() == 2 ? number(words[1]) : std::nullopt;
  if (!seconds || *seconds < 0) {
    io.write("sleep: invalid time interval\n");
    return kUsage;
  }
  // Capped at an hour, so 7200 waits 3600 seconds. The steady clock keeps the wait unaffected by
  // changes to the system time.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::min(*seconds, kMaxSleepSeconds));
  while (std::chrono::steady_clock::now() < until && !io.stopping()) {
    if (!io.wait(std::chrono::milliseconds(50))) {
      break;
    }
  }
  return 0;
}

int exit(const std::vector<std::string>& words, ExecIo& io) {
  auto status = words.size() >= 2 ? number(words[1]) : std::optional<std::int64_t>(0);
  if (!status) {
    io.write(fmt::format("exit: {}: numeric argument required\n", words[1]));
    return kUsage;
  }
  // Keeps the low eight bits, as a shell does: 256 becomes 0, 300 becomes 44 and -1 becomes 255.
  return static_cast<int>(*status & 0xff);
}

} // namespace

int RunBuiltin(const std::vector<std::string>& words, ExecIo& io) {
  if (words.empty()) {
    io.write("exec: no command given\n");
    return kNotFound;
  }
  const std::string& name = words.front();
  if (name == "echo") {
    return echo(words, io);
  }
  // Like env and hostname below, cat matches only without arguments, so "cat file" falls through
  // to "command not found" and 127.
  if (name == "cat" && words.size() == 1) {
    return cat(io);
  }
  if (name == "env" && words.size() == 1) {
    return env(io);
  }
  if (name == "hostname" && words.size() == 1) {
    io.write(io.hostname + "\n");
    return 0;
  }
  if (name == "sleep") {
    return sleep(words, io);
  }
  if (name == "exit") {
    return exit(words, io);
  }
  io.write(fmt::format("{}: command not found\n", name));
  return kNotFound;
}

} // namespace nubo::platform
