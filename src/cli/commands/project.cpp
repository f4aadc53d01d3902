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
    return PromptProjectName(io);
  }
  const std::string& name = args.front();
  if (!re2::RE2::PartialMatch(name, kNameValidation)) {
    PrintError(io.err, "Please provide a valid name: the name must contain only lowercase alphanumeric "
                       "characters, '-' or '_'\n");
    return util::Error("invalid project name");
  }
  if (name == "default") {
    PrintError(io.err, "Cannot use 'default' as project name, please provide a different name.\n\n");
    return util::Error("invalid project name");
  }
  return name;
}

} // namespace

Outcome Projects::Create(const std::vector<std::string>& args, IoContext& io) const {
  auto name = projectName(args, io);
  if (!name) {
    return Ended(io.err, name.Err());
  }
  std::string account = c.Account;
  if (account.empty()) {
    auto answer = StringPrompt(io, "Account Id (required)", true);
    if (!answer) {
      return Ended(io.err, answer.Err());
    }
    account = *answer;
  }
  auto description = StringPrompt(io, "Description (optional)", false);
  if (!description) {
    return Ended(io.err, description.Err());
  }
  auto isDefault = StringPrompt(io, "Will this project be the default for your applications? [y/N]", false);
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
