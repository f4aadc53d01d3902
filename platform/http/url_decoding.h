#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo::platform {

// Undoes %XX escapes; nullopt for a malformed escape. With `plusIsSpace`, "+" reads as a space, as in
// query components (and in the bucket names the client places in paths that way).
std::optional<std::string> Unescape(std::string_view text, bool plusIsSpace);

// "a=1&b=x+y" into its decoded pairs; a repeated key keeps its first value, malformed pairs are dropped.
std::map<std::string, std::string> ParseQuery(std::string_view query);
// Every value of `key` in `query`, in order; badly escaped pairs are skipped.
std::vector<std::string> QueryValues(std::string_view query, std::string_view key);

} // namespace nubo::platform
