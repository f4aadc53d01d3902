/*
 * Produces random identifiers, SHA-256 digests and salted password records on top of OpenSSL.
 * Random bytes come from one helper that reports a generator failure as an error, so callers do
 * not go on with unfilled bytes. HashPassword writes the iteration count, salt and hash into one
 * text record; VerifyPassword parses that record, repeats the derivation and compares the results.
 * The functions share no mutable state.
 */
#include "security/crypto.h"

#include <array>
#include <charconv>
#include <vector>

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace nubo::platform {
namespace {

// OWASP's current advice for PBKDF2-HMAC-SHA256.
constexpr int kIterations = 600000;
constexpr std::size_t kSaltBytes = 16;
// VerifyPassword rejects a stored hash of any other length, so changing this makes existing
// records fail. The salt length has no such check and matters to new records only.
constexpr std::size_t kHashBytes = 32;

std::string toHex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte goes first: 0xa7 gives 'a' and then '7'.
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

// Accepts hex digits in either case, and empty text gives true with empty output. On a bad digit
// `out` keeps the bytes decoded so far, so it is usable only after true.
bool fromHex(std::string_view text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) {
    return false;
  }
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // from_chars stops at the first character it cannot use: for "4g" it reads 4 and reports
    // success. Comparing the end pointer catches such a half-read pair.
    if (ec != std::errc() || end != text.data() + i + 2) {
      return false;
    }
    out.push_back(static_cast<unsigned char>(value));
  }
  return true;
}

util::Result<std::vector<unsigned char>> randomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    return util::Error("the random generator failed");
  }
  return bytes;
}

bool derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
            std::array<unsigned char, kHashBytes>& out) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

} // namespace

util::Result<std::string> RandomHex(std::size_t count) {
  auto bytes = randomBytes(count);
  if (!bytes) {
    return bytes.Err();
  }
  return toHex(bytes->data(), bytes->size());
}

util::Result<std::string> NewUuid() {
  auto bytes = randomBytes(16);
  if (!bytes) {
    return bytes.Err();
  }
  std::vector<unsigned char>& b = *bytes;
  // The top four bits of byte 6 hold the version and the top two bits of byte 8 the variant: 0xf3
  // becomes 0x43 and 0xff becomes 0xbf. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  const std::string hex = toHex(b.data(), b.size());
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

std::string Sha256Hex(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return toHex(digest.data(), digest.size());
}

util::Result<std::string> HashPassword(std::string_view password) {
  auto salt = randomBytes(kSaltBytes);
  if (!salt) {
    return salt.Err();
  }
  std::array<unsigned char, kHashBytes> hash{};
  if (!derive(password, *salt, kIterations, hash)) {
    return util::Error("password hashing failed");
  }
  return fmt::format("pbkdf2-sha256${}${}${}", kIterations, toHex(salt->data(), salt->size()),
                     toHex(hash.data(), hash.size()));
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
  constexpr std::string_view kPrefix = "pbkdf2-sha256$";
  if (!stored.starts_with(kPrefix)) {
    return false;
  }
  stored.remove_prefix(kPrefix.size());
  const std::size_t first = stored.find('$');
  // When the first separator is missing, npos carries over to `second`, so the one test below
  // covers both.
  const std::size_t second = first == std::string_view::npos ? first : stored.find('$', first + 1);
  if (second == std::string_view::npos) {
    return false;
  }
  int iterations = 0;
  const std::string_view count = stored.substr(0, first);
  // The count comes from the record, so records made with another kIterations still verify. Zero,
  // negative and overflowing counts are refused before they reach OpenSSL.
  if (std::from_chars(count.data(), count.data() + count.size(), iterations).ec != std::errc() ||
      iterations <= 0) {
    return false;
  }
  std::vector<unsigned char> salt;
  std::vector<unsigned char> expected;
  if (!fromHex(stored.substr(first + 1, second - first - 1), salt) ||
      !fromHex(stored.substr(second + 1), expected) || expected.size() != kHashBytes) {
    return false;
  }
  std::array<unsigned char, kHashBytes> actual{};
  if (!derive(password, salt, iterations, actual)) {
    return false;
  }
  // CRYPTO_memcmp reads kHashBytes from both buffers, which is why the length of `expected` is
  // checked above.
  return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

} // namespace nubo::platform
