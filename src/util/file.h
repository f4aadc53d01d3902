#pragma once

#include <cstddef>
#include <istream>
#include <limits>
#include <string>

#include "util/result.h"

namespace nubo::util {

// The operating system's text for an errno value, as short lower-case text
// ("no such file or directory").
std::string SystemErrorText(int errnoValue);

// Reads a whole file. Failures read like "open PATH: no such file or directory" or
// "read PATH: is a directory"; a file longer than maxBytes fails with
// "read PATH: file is larger than N bytes".
Result<std::string> ReadWholeFile(const std::string& path,
                                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Reads a whole stream with the same size bound; `name` stands for the stream in messages.
Result<std::string> ReadWholeStream(std::istream& in, const std::string& name,
                                    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

} // namespace nubo::util
