#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/outcome.h"
#include "cli/io.h"

namespace nubo::app {

enum class FlagKind { kPath, kText, kTextList, kBool, kUint };

struct Flag {
  std::string name;
  std::string alias; // one letter, or empty
  FlagKind kind = FlagKind::kBool;
  std::string usage;
  bool required = false;
  std::string defaultText; // shown in help as "(default: ...)" when not empty
};

// The flag values given on one command's part of the command line. A flag not given reads as the
// empty text, false, an empty list or 0.
class FlagValues {
public:
  bool IsSet(const std::string& name) const { return values_.contains(name); }
  std::string String(const std::string& name) const;
  std::vector<std::string> StringList(const std::string& name) const;
  bool Bool(const std::string& name) const;
  std::uint64_t Uint(const std::string& name) const;

  // Used by the parser: records one occurrence (list flags keep all, others the last).
  void Add(const std::string& name, std::string value);

private:
  std::map<std::string, std::vector<std::string>> values_;
};

struct Command;

// What an action or hook receives: the command, its flags and positional arguments, and the IO.
struct Context {
  const Command& command;
  std::string fullName; // "nubo auth tokens create"
  FlagValues flags;
  std::vector<std::string> args;
  cli::IoContext& io;
};

using Action = std::function<Outcome(Context&)>;

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;
  std::string argsUsage;
  std::string description;
  // Guard: runs, root first, only when an action below it is about to run (never for help, usage
  // errors or unknown commands).
  Action before;
  // Refuses a command line that the action cannot serve; runs before any guard, so it sends nothing.
  Action precheck;
  Action action;
  std::vector<Command> subcommands;
  std::vector<Flag> flags;
  bool hidden = false;             // left out of help listings and completion
  bool skipFlagParsing = false;    // every word after the command is an argument
  bool hideHelp = false;           // no help flag and no help subcommand
  bool flagsEndAtFirstArg = false; // the first positional argument ends the flags

  bool IsGroup() const { return !subcommands.empty(); }
  bool HasName(const std::string& word) const;
};

// The application: the root of the tree.
struct App {
  std::string name;
  std::string usage;
  std::vector<Command> commands;
};

} // namespace nubo::app
