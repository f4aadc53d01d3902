#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::util {

// Writes `data` as the whole content of `path`, readable and writable by its owner only. A new file
// is created with mode 0600; an existing regular file is narrowed to 0600 before anything is written
// to it, so a secret never sits in a file others can read. A file this call created is removed again
// when the write fails. Failures read like "open PATH: no such file or directory".
Status WritePrivateFile(const std::string& path, std::string_view data);

} // namespace nubo::util
