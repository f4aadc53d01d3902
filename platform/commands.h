#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace nubo::platform {

// The administration commands; each returns the process's exit status (0, 1 on failure, 2 on a
// usage error) and writes only to the streams it is given.
int RunServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunUserAdd(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
int RunPromoAdd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace nubo::platform
