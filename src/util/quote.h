#pragma once

#include <string>
#include <string_view>

namespace nubo::util {

// A text in double quotes with Go's %q escapes: \" \\ \a \b \f \n \r \t \v, other control
// bytes and invalid UTF-8 as \xNN; printable UTF-8 kept as is.
std::string Quote(std::string_view text);

} // namespace nubo::util
