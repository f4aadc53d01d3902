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

// The most a local file named on the command line or in a compose file may hold: its content travels
// to the platform in one request, and is held in memory whole before that.
inline constexpr std::size_t kLocalFileMaxBytes = std::size_t{16} << 20;

// Reads a whole file of any kind, a pipe included. Failures read like
// "open PATH: no such file or directory" or "read PATH: is a directory"; a file longer than maxBytes
// fails with "read PATH: file is larger than N bytes" ("16 MiB" for whole mebibytes).
Result<std::string> ReadWholeFile(const std::string& path,
                                  std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Reads a whole regular file of at most maxBytes. Anything else is refused before a byte is read, as a
// FIFO could block for ever and a device never end: "read PATH: is a directory",
// "read PATH: not a regular file". A file that grows while it is read is still cut off at the bound.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes = kLocalFileMaxBytes);

// Reads a whole stream with a size bound ("read NAME: input is larger than N bytes"); `name` stands for
// the stream in messages.
Result<std::string> ReadWholeStream(std::istream& in, const std::string& name,
                                    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

} // namespace nubo::util
