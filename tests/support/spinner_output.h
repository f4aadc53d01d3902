#pragma once

#include <string>

namespace nubo::testing {

// The output with the spinner's animation frames and carriage returns taken out, so only its final
// line ("PREFIX    successful") is left. Whether a frame was drawn at all depends on timing.
std::string Settled(const std::string& out);

} // namespace nubo::testing
