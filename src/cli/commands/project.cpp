/*
 * Creates and lists projects from the command line. Creation settles the name, the account, the
 * description and the default choice in that order, each from its argument or flag when given,
 * otherwise from a stored value, a prompt or a default. The server is called once all four are
 * known, so an answer that fails ends the command before anything is created. Listing makes one
 * server call and renders the result as JSON or as a table.
 */
#include "cli/commands/project.h"

#include <string_view>

#include <re2/re2.h>

#include "api/json_codec.h"
#include "api/project_records.h"
#include "cli/commands/auth.h"
#include "cli/messages.h"
#include "cli/prompt.h"
#include "cli/steps.h"
#include "cli/table.h"
#include "util/text.h"

namespace nubo::cli::commands {
namespace {

// The usual yes of a [y/N] question: "y" or "yes" in any case. Anything else, the empty answer
// included, is no.
bool isYes(std::string_view answer) {
  return util::EqualsIgnoreCase(answer, "y") || util::EqualsIgnoreCase(answer, "yes");
}

// The name from the first argument, checked as the prompt would check it, or asked for.
util::Result<std::string> projectName(const std::vector<std::string>& args, IoContext& io) {
  if (args.empty()) {
    return PromptProjectName(io, "the PROJECT argument");
  }
  const std::string& name = args.front();
  // A name given as an argument gets no second chance: a rejected one ends the command instead of
  // falling back to the prompt.
  if (!re2::RE2::PartialMatch(name, NameValidation())) {
    PrintError(io.err, "Please provide a valid name: the name must contain only lowercase alphanumeric "
                       "characters, '-' or '_'\n");
    return util::Error("invalid project name");
  }
  // The comparison is exact, so a name that merely contains the word, such as "default-api", is
  // not refused here.
  if (name == "default") {
    PrintError(io.err, "Cannot use 'default' as project name, please provide a different name.\n\n");
    return util::Error("invalid project name");
  }
  return name;
}

// The answer to an optional question: the flag's when given; none asked under NUBO_NO_INPUT, where
// the question keeps its default (the empty answer).
util::Result<std::string> optionalAnswer(const std::optional<std::string>& given, std::string_view question,
                                         IoContext& io) {
  // The flag is looked at before noInput, so a given value counts whether or not questions are
  // allowed.
  if (given) {
    return *given;
  }
  if (io.settings.noInput) {
    return std::string();
  }
  return StringPrompt(io, question, false);
}

} // namespace

Outcome Projects::Create(const CreateProjectOptions& options, IoContext& io) const {
  auto name = projectName(options.args, io);
  if (!name) {
    return Ended(io.err, name.Err());
  }
  std::string account = options.account.empty() ? c.Account : options.account;
  if (account.empty()) {
    // The account has no default to fall back on, so this prompt does not go through
    // optionalAnswer, which would turn it into an empty string under noInput.
    auto answer = StringPrompt(io, "Account Id (required)", true, "--account");
    if (!answer) {
      return Ended(io.err, answer.Err());
    }
    account = *answer;
  }
  auto description = optionalAnswer(options.description, "Description (optional)", io);
  if (!description) {
    return Ended(io.err, description.Err());
  }
  // The flag becomes the text a user would type, so that flag, prompt and skipped question all end
  // in isYes: --default gives "yes" and true, --default=false gives "no" and false, and no flag
  // under noInput gives the empty answer and false.
  std::optional<std::string> defaultAnswer;
  if (options.makeDefault) {
    defaultAnswer = *options.makeDefault ? "yes" : "no";
  }
  auto isDefault =
      optionalAnswer(defaultAnswer, "Will this project be the default for your applications? [y/N]", io);
  if (!isDefault) {
    return Ended(io.err, isDefault.Err());
  }
  const bool makeDefault = isYes(*isDefault);

  PrintMessage(io.out, "\n");
  auto created = SpinnerStep(io, "Creating project", {"\nCannot create project: "},
                             [&] { return s.CreateProject(*name, account, *description, makeDefault); });
  if (!created) {
    return Ended(io.err, created.Err());
  }
  PrintMessage(io.out, "\nProject '{}' has been created.", *name);
  if (makeDefault) {
    PrintMessage(io.out, "\nAs this is your default project, commands do not need to specify it as an "
                         "argument.\nFor more information, see the corresponding command's help section.\n");
  } else {
    PrintMessage(io.out, "\nAs this is not your default project, any command needs to specify this project "
                         "name as an argument.\nFor more information, see the corresponding command's help "
                         "section.\n");
  }
  return Outcome::Success();
}

Outcome Projects::List(IoContext& io) const {
  auto projects =
      SpinnerStep(io, "Getting projects", {"\nCannot list projects: "}, [&] { return s.ListProjects(); });
  if (!projects) {
    return Reported(io.err, projects.Err());
  }
  // This branch comes before the blank line and the hint for an empty list, so neither gets mixed
  // into the JSON; an empty list is encoded like any other.
  if (io.settings.json) {
    PrintJson(io.out, api::EncodeJson(*projects));
    return Outcome::Success();
  }
  PrintMessage(io.out, "\n");
  if (projects->empty()) {
    PrintMessage(io.out, "You have no projects. You can create one by executing \n\tnubo projects create\n");
    return Outcome::Success();
  }
  Table rows = {{"NAME", "CREATED AT", "IS DEFAULT", "DESCRIPTION"}};
  for (const api::Project& project : *projects) {
    rows.push_back({project.Name, FormatDateTime(project.CreatedAt), project.IsDefault ? "yes" : "no",
                    project.Description});
  }
  PrintTable(io, rows);
  return Outcome::Success();
}

} // namespace nubo::cli::commands
