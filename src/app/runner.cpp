/*
 * Walks the command tree from a synthetic root, one recursive step per level: parse that level's
 * flags, answer help or usage errors, then either descend or act. Each step keeps its context on
 * the stack and adds its guard to a list that is passed down without being called. The guards run
 * only when an action has been chosen, so help and mistakes cost no login. Failures travel back as
 * outcomes through the returns.
 */
#include "app/runner.h"

#include <span>
#include <vector>

#include "app/help.h"
#include "app/parser.h"

namespace nubo::app {
namespace {

// The first match in list order wins, by name or by alias.
const Command* findSubcommand(const Command& group, const std::string& word) {
  for (const Command& sub : group.subcommands) {
    if (sub.HasName(word)) {
      return &sub;
    }
  }
  return nullptr;
}

// A guard met on the way down, with the context of its command; called only once an action runs.
struct PendingGuard {
  // Both point into run() frames further up the recursion or into the tree, and stay valid because
  // the list is used only while those frames are live.
  const Action* guard;
  Context* context;
};
using PendingGuards = std::vector<PendingGuard>;

class Runner {
public:
  // The root holds a copy of the commands and declares no flags, so help is the only global option
  // understood. Its address is what tells the root from other groups.
  Runner(const App& app, cli::IoContext& io) : app_(app), io_(io) {
    root_.name = app.name;
    root_.usage = app.usage;
    root_.subcommands = app.commands;
  }

  Outcome RunRoot(std::span<const std::string> words) { return run(root_, app_.name, words, {}); }

private:
  void printHelp(const Command& command, const std::string& fullName) {
    if (&command == &root_) {
      PrintAppHelp(io_.out, app_);
    } else {
      PrintCommandHelp(io_.out, command, fullName);
    }
  }

  // `guards` is taken by value: each level extends its own copy.
  Outcome run(const Command& command, const std::string& fullName, std::span<const std::string> words,
              PendingGuards guards) {
    auto parsed = ParseFlags(command, words);
    if (!parsed) {
      io_.out << "Incorrect Usage: " << parsed.Err().Message() << "\n\n";
      printHelp(command, fullName);
      return Outcome::UsageError(parsed.Err());
    }
    if (parsed->help) {
      printHelp(command, fullName);
      return Outcome::Success();
    }
    // Comes after the help check, so `nubo apply --help` works without `--file`. A group's own
    // required flags are checked before its subcommand is looked up.
    if (util::Status required = CheckRequiredFlags(command, parsed->flags); !required) {
      printHelp(command, fullName);
      return Outcome::UsageError(required.Err());
    }

    // Takes over the parsed values, so `parsed` must not be read below.
    Context context{command, fullName, std::move(parsed->flags), std::move(parsed->args), io_};
    // Everything printed from here on, the entry point's notice included, knows output is JSON.
    if (context.flags.Bool("json")) {
      io_.settings.json = true;
    }
    if (command.before) {
      // Appending on the way down is what gives the root-first order.
      guards.push_back({&command.before, &context});
    }
    if (command.IsGroup()) {
      return dispatch(command, context, guards);
    }
    if (command.action) {
      return runAction(command, context, guards);
    }
    // Neither a group nor an action: help is the only answer left.
    printHelp(command, fullName);
    return Outcome::Success();
  }

  // The precheck, then the guards from the root down, then the action; the first refusal ends it.
  static Outcome runAction(const Command& command, Context& context, const PendingGuards& guards) {
    // Only the chosen command's own precheck runs; a parent's is not inherited.
    if (command.precheck) {
      if (Outcome refused = command.precheck(context); !refused.IsSuccess()) {
        return refused;
      }
    }
    for (const PendingGuard& pending : guards) {
      // A guard gets the context of the command that declared it, so it sees that level's flags.
      if (Outcome guard = (*pending.guard)(*pending.context); !guard.IsSuccess()) {
        return guard;
      }
    }
    return command.action(context);
  }

  Outcome dispatch(const Command& group, Context& context, const PendingGuards& guards) {
    const std::vector<std::string>& args = context.args;
    if (args.empty()) {
      if (group.action) {
        return runAction(group, context, guards);
      }
      printHelp(group, context.fullName);
      return Outcome::Success();
    }
    const std::string& word = args.front();
    // `args` is not empty here, so the pointer is valid; for a single word the span is empty. It
    // views the context's own vector, which outlives the nested run.
    std::span<const std::string> rest(args.data() + 1, args.size() - 1);
    // Tested before the subcommands, so a group that shows help cannot have a reachable subcommand
    // named "help" or "h".
    if (&group != &root_ && !group.hideHelp && (word == "help" || word == "h")) {
      return helpTopic(group, context.fullName, rest);
    }
    if (const Command* sub = findSubcommand(group, word); sub != nullptr) {
      // The path uses the command's main name even if an alias was typed: `nubo ls` becomes "nubo
      // list".
      return run(*sub, context.fullName + " " + sub->name, rest, guards);
    }
    // An unknown word is an argument when the group has an action of its own.
    if (group.action) {
      return runAction(group, context, guards);
    }
    return CommandNotFound(word, io_);
  }

  // `nubo GROUP help [COMMAND]`.
  Outcome helpTopic(const Command& group, const std::string& fullName, std::span<const std::string> words) {
    if (words.empty()) {
      printHelp(group, fullName);
      return Outcome::Success();
    }
    if (const Command* sub = findSubcommand(group, words.front()); sub != nullptr) {
      PrintCommandHelp(io_.out, *sub, fullName + " " + sub->name);
      return Outcome::Success();
    }
    return CommandNotFound(words.front(), io_);
  }

  const App& app_;
  cli::IoContext& io_;
  Command root_;
};

} // namespace

Outcome CommandNotFound(const std::string& name, cli::IoContext& io) {
  io.err << "nubo: unknown command '" << name << "'\n\n"
         << "Run 'nubo --help' for more information\n";
  io.err.flush();
  // Carries no error, since the message is already printed.
  return Outcome::UsageError();
}

Outcome Run(const App& app, const std::vector<std::string>& args, cli::IoContext& io) {
  return Runner(app, io).RunRoot(args);
}

} // namespace nubo::app
