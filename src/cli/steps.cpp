/*
 * Settles two questions before a command acts: which project it works on, and whether a
 * destruction may go ahead. Both functions talk to the user through the given IoContext and return
 * an error when the command should not proceed. The server is asked for a default project only
 * when the flag was absent.
 */
#include "cli/steps.h"

#include "cli/prompt.h"

namespace nubo::cli {

util::Result<std::string> ProjectOrDefault(const server::Server& server, const std::string& account,
                                           const ProjectChoice& choice, DefaultProjectStyle style,
                                           IoContext& io) {
  // Tests the flag's presence, not its text, so an empty value is returned as given.
  if (choice.given) {
    return choice.project;
  }
  auto found = server.GetDefaultProjectForAccount(account);
  if (!found) {
    if (style == DefaultProjectStyle::kAnnounce) {
      PrintError(io.err, "\nCannot retrieve default project\n");
      return found.Err();
    }
    return util::Error("cannot retrieve default project");
  }
  if (style != DefaultProjectStyle::kSilent) {
    // Under --json standard output is the document alone; the announcement still reaches a person.
    PrintMessage(io.settings.json ? io.err : io.out,
                 "No project name has been specified, your default project will be used ({}).\n{}",
                 found->Name, style == DefaultProjectStyle::kAnnounceParagraph ? "\n" : "");
  }
  return found->Name;
}

util::Status ConfirmDestruction(IoContext& io, bool force, std::string_view cancelled) {
  if (!force) {
    auto answer = StringPrompt(io, "\nAre you sure you want to continue [yes/no]?", false, "--yes");
    if (!answer && answer.Err().Is(AnswerNeededError())) {
      return answer.Err(); // nobody was asked, so nothing was cancelled
    }
    // Only the exact text "yes" goes on; "y" cancels, and so does a prompt that failed for another
    // reason.
    if (!answer || *answer != "yes") {
      PrintMessage(io.out, cancelled);
      return util::Error("operation cancelled");
    }
  }
  PrintMessage(io.out, "\n");
  return {};
}

} // namespace nubo::cli
