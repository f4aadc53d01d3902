#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

// Release checksums and Ed25519 signatures, on OpenSSL's EVP interface. Keys are PEM texts as
// `openssl genpkey -algorithm ed25519` and `openssl pkey -pubout` write them; signatures travel as
// one line of base64 so that they can be published as text.
namespace nubo::util {

inline constexpr std::size_t kSha256HexLength = 64;

// The SHA-256 of `data` in lower-case hex.
std::string Sha256Hex(std::string_view data);

// Incremental SHA-256, for data that arrives in pieces.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) = delete;
  Sha256& operator=(Sha256&&) = delete;

  void Update(std::string_view data);
  // Lower-case hex; the object is spent afterwards.
  std::string HexDigest();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Succeeds only when `signatureBase64` is an Ed25519 signature of exactly `message` by the private
// half of `publicKeyPem`. Surrounding white space in the signature text is ignored.
Status VerifySignature(std::string_view publicKeyPem, std::string_view message,
                       std::string_view signatureBase64);

// The base64 signature of `message` (no line break) with an Ed25519 private key.
Result<std::string> SignMessage(std::string_view privateKeyPem, std::string_view message);

struct SigningKeyPair {
  std::string privatePem;
  std::string publicPem;
};

// A fresh Ed25519 key pair.
Result<SigningKeyPair> GenerateSigningKey();

// The public half of a private key, as PEM.
Result<std::string> PublicKeyOf(std::string_view privateKeyPem);

} // namespace nubo::util
