#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::compose {

// Looks a variable up; nullopt when it is not set (set to "" is a value).
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;
// Receives each warning text (without a line break), e.g. for an unset variable.
using WarningSink = std::function<void(const std::string& warning)>;

// Substitutes $NAME, ${NAME} and the ${NAME:-d} ${NAME-d} ${NAME:?e} ${NAME?e} ${NAME:+a}
// ${NAME+a} forms in one text; "$$" is a literal "$". Errors are bare ("Invalid template: ...",
// "required variable X is missing a value: ...").
util::Result<std::string> Substitute(std::string_view text, const VariableLookup& lookup,
                                     const WarningSink& warn);

// For an "Invalid template" error of Substitute: the text that was invalid (the whole text, or
// the default/message of a ${...} form that was itself invalid). nullopt for any other error.
std::optional<std::string> InvalidTemplateText(const util::Error& error);

} // namespace nubo::compose
