#include "cli/messages.h"

namespace nubo::cli {

// Flushed at once so that messages and prompts on the two streams appear in the order written.
void PrintMessage(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size())).flush();
}

void PrintError(std::ostream& err, std::string_view text) {
  err.write(text.data(), static_cast<std::streamsize>(text.size())).flush();
}

void PrintJson(std::ostream& out, std::string_view document) {
  out.write(document.data(), static_cast<std::streamsize>(document.size())).put('\n').flush();
}

void PrintUnauthenticatedError(std::ostream& err) {
  PrintError(err, std::string_view("Cannot perform this action.\nYou need to login first, please run the "
                                   "following command:\n\tnubo auth login\n"));
}

} // namespace nubo::cli
