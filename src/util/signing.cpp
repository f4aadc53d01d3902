/*
 * Computes SHA-256 digests, and makes, reads, writes and uses Ed25519 keys, through OpenSSL's EVP
 * calls. Key texts passed in go through one reader that bounds their size and insists on Ed25519;
 * signatures enter and leave as base64 of 64 raw bytes. OpenSSL objects sit in owning pointers, so
 * an early error return frees them. The key and signature functions return errors, often with a
 * reason taken from OpenSSL's error queue, while the digest class has no error result and gives an
 * empty text instead.
 */
#include "util/signing.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <memory>

#include <fmt/format.h>

namespace nubo::util {
namespace {

constexpr std::size_t kEd25519SignatureBytes = 64;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The reason OpenSSL queued for the last failure, and an empty queue for the next caller.
std::string openSslReason() {
  // ERR_get_error removes and returns the oldest entry; the rest are dropped so that they cannot
  // be mistaken for the reason of a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown error";
  }
  // OpenSSL returns null for a code it has no text for, and a std::string must not be built from
  // null.
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : fmt::format("error {:#x}", code);
}

// The BIO reads the caller's bytes in place, so `text` must outlive it. The size has to fit an
// int, which readKey's limit of 64 KiB ensures.
Bio memoryBio(std::string_view text) {
  return {BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free};
}

Result<Key> readKey(std::string_view pem, bool isPrivate) {
  if (pem.size() > std::size_t{64} << 10U) {
    return Error("the key is too large");
  }
  const Bio bio = memoryBio(pem);
  Key key(bio ? (isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                           : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr))
              : nullptr,
          EVP_PKEY_free);
  if (!key) {
    return Error(
        fmt::format("cannot read the {} key: {}", isPrivate ? "private" : "public", openSslReason()));
  }
  // The PEM readers accept other key types too, so the algorithm is checked here, once for
  // signing, verifying and deriving the public key.
  if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    return Error(fmt::format("the {} key is not an Ed25519 key", isPrivate ? "private" : "public"));
  }
  return key;
}

// High half of the byte first: 0x3f gives "3f", and 0x0a keeps its zero as "0a".
std::string hex(const unsigned char* bytes, std::size_t size) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4U];
    text += kDigits[bytes[i] & 0xfU];
  }
  return text;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kSpace);
  // A text of nothing but white space becomes empty, which decodeBase64 then refuses for its
  // length.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Strict base64 of exactly `expected` bytes.
Result<std::string> decodeBase64(std::string_view text, std::size_t expected) {
  // Padded base64 of n bytes is 4 * ceil(n / 3) characters.
  if (text.size() != (expected + 2) / 3 * 4) {
    return Error("the signature is not base64 of the expected length");
  }
  // EVP_DecodeBlock writes three bytes for every four characters, padding included: the 88
  // characters of a 64-byte signature need room for 66 bytes.
  std::string bytes(text.size() / 4 * 3, '\0');
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0) {
    return Error("the signature is not base64");
  }
  // EVP_DecodeBlock keeps the bytes the padding stands for; they must be zero.
  const std::size_t padding = text.ends_with("==") ? 2 : (text.ends_with("=") ? 1 : 0);
  // The length check above cannot tell 64 bytes from 65 or 66, which also take 88 characters. Only
  // two padding characters give 66 - 2 = 64.
  if (bytes.size() - padding != expected) {
    return Error("the signature is not base64 of the expected length");
  }
  bytes.resize(expected);
  return bytes;
}

std::string encodeBase64(std::string_view bytes) {
  // The extra byte is for the NUL that EVP_EncodeBlock appends and does not count in its result:
  // 64 bytes need 88 + 1, and the resize below drops the NUL.
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

Result<std::string> writePem(EVP_PKEY* key, bool isPrivate) {
  const Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher or passphrase is given, so the private key is written as unencrypted PEM. A BIO that
  // could not be made counts as a failed write.
  const int written =
      bio ? (isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PUBKEY(bio.get(), key))
          : 0;
  if (written != 1) {
    return Error("cannot write the key: " + openSslReason());
  }
  char* data = nullptr;
  // `data` points into the BIO's own buffer without a terminating NUL, so the text is copied by
  // size before the BIO is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

} // namespace

// `ok` is true only while the context can take more data or be finished; once false it stays
// false, and the context is not touched again.
struct Sha256::State {
  DigestContext context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ok = state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
Sha256::~Sha256() = default;

// A failure is not reported here: it sticks in `ok`, and HexDigest shows it as an empty text. Data
// passed after HexDigest is ignored.
void Sha256::Update(std::string_view data) {
  state_->ok = state_->ok && EVP_DigestUpdate(state_->context.get(), data.data(), data.size()) == 1;
}

std::string Sha256::HexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!state_->ok || EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1) {
    state_->ok = false;
    return {}; // equal to no digest
  }
  // A finished context cannot be finished again, so a second HexDigest returns the empty text.
  state_->ok = false;
  return hex(digest.data(), length);
}

std::string Sha256Hex(std::string_view data) {
  Sha256 digest;
  digest.Update(data);
  return digest.HexDigest();
}

Status VerifySignature(std::string_view publicKeyPem, std::string_view message,
                       std::string_view signatureBase64) {
  auto key = readKey(publicKeyPem, false);
  if (!key) {
    return key.Err();
  }
  auto signature = decodeBase64(trimmed(signatureBase64), kEd25519SignatureBytes);
  if (!signature) {
    return signature.Err();
  }
  const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes the message itself: no digest is named, and the message goes in one call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1) {
    return Error("cannot verify: " + openSslReason());
  }
  const int verified = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // A failed check can leave entries in the queue, and openSslReason would report them for an
  // unrelated later failure. Zero and negative results alike count as no match.
  ERR_clear_error();
  if (verified != 1) {
    return Error("the signature does not match");
  }
  return {};
}

Result<std::string> SignMessage(std::string_view privateKeyPem, std::string_view message) {
  auto key = readKey(privateKeyPem, true);
  if (!key) {
    return key.Err();
  }
  const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, kEd25519SignatureBytes> signature{};
  // Goes in as the room in the buffer and comes back as the number of bytes written.
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return Error("cannot sign: " + openSslReason());
  }
  return encodeBase64(std::string_view(reinterpret_cast<const char*>(signature.data()), length));
}

Result<SigningKeyPair> GenerateSigningKey() {
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  // Must start as null, which tells EVP_PKEY_keygen to allocate the key. `key` takes ownership
  // right after the call, before either writePem can return early.
  EVP_PKEY* made = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
    return Error("cannot make a key: " + openSslReason());
  }
  const Key key(made, EVP_PKEY_free);
  auto privatePem = writePem(key.get(), true);
  if (!privatePem) {
    return privatePem.Err();
  }
  auto publicPem = writePem(key.get(), false);
  if (!publicPem) {
    return publicPem.Err();
  }
  return SigningKeyPair{std::move(*privatePem), std::move(*publicPem)};
}

// OpenSSL works out the public half when it loads an Ed25519 private key, so writing the loaded
// key as public PEM is enough.
Result<std::string> PublicKeyOf(std::string_view privateKeyPem) {
  auto key = readKey(privateKeyPem, true);
  if (!key) {
    return key.Err();
  }
  return writePem(key->get(), false);
}

} // namespace nubo::util
