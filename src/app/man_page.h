#pragma once

#include <ostream>
#include <string_view>

#include "app/command.h"

namespace nubo::app {

// Writes the manual page of `app` in roff (man(7)): every visible command with its aliases, usage,
// description and flags, so the page is made from the same tree as the help and cannot drift from it.
// `version` and `date` ("2026-12-17") go into the page's header.
void WriteManPage(std::ostream& out, const App& app, std::string_view version, std::string_view date);

} // namespace nubo::app
