#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace nubo::platform {

// `count` bytes from OpenSSL's generator, as lower-case hexadecimal.
util::Result<std::string> RandomHex(std::size_t count);
// A random (version 4) UUID in its usual text form.
util::Result<std::string> NewUuid();
// SHA-256 of `text`, as lower-case hexadecimal: how tokens are stored.
std::string Sha256Hex(std::string_view text);

// "pbkdf2-sha256$ITERATIONS$SALT$HASH" with a fresh random salt.
util::Result<std::string> HashPassword(std::string_view password);
// Recomputes the hash with the stored salt and compares in constant time; false for a malformed record.
bool VerifyPassword(std::string_view password, std::string_view stored);

} // namespace nubo::platform
