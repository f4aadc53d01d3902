/*
 * Checks hashing, key generation, signing and verification together. Fresh key pairs are made on
 * each run, so the signature test compares properties and error texts rather than stored
 * signatures. One valid signature is made first, and then one input at a time is altered to see
 * verification refuse it with the matching message.
 */
#include "util/signing.h"

#include <string>

#include <gtest/gtest.h>

namespace nubo::util {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 pieces;
  // The split must not matter: "a" followed by "bc" hashes as "abc".
  pieces.Update("a");
  pieces.Update("bc");
  EXPECT_EQ(pieces.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Signature, HoldsOnlyForTheSignedBytesAndTheSigningKey) {
  auto key = GenerateSigningKey();
  ASSERT_TRUE(key) << key.Err().Message();
  auto other = GenerateSigningKey();
  ASSERT_TRUE(other) << other.Err().Message();
  const std::string message = R"({"version":"v1.2.3","size":42})"
                              "\n";
  auto signature = SignMessage(key->privatePem, message);
  ASSERT_TRUE(signature) << signature.Err().Message();
  // 64 signature bytes make 22 base64 groups of 4 characters, the last one padded.
  EXPECT_EQ(signature->size(), 88U);

  auto derived = PublicKeyOf(key->privatePem);
  ASSERT_TRUE(derived);
  EXPECT_EQ(*derived, key->publicPem);
  // A trailing line break after the signature is accepted.
  EXPECT_TRUE(VerifySignature(key->publicPem, message, *signature + "\n"));

  std::string flipped = *signature;
  // Picks a letter that differs from the present one, so the text stays base64 of the right length
  // and fails on the match alone.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string publicPem;
    std::string message;
    std::string signature;
    // Holds the start of the message, as key errors go on with further detail. The cut to 84
    // characters stays a multiple of four, so it fails on length; the row of exclamation marks has
    // the full 88 and fails on its alphabet.
    std::string wantError;
  } refused[] = {
      {"another message", key->publicPem, message + " ", *signature, "the signature does not match"},
      {"another key", other->publicPem, message, *signature, "the signature does not match"},
      {"a changed signature", key->publicPem, message, flipped, "the signature does not match"},
      {"a cut signature", key->publicPem, message, signature->substr(0, 84),
       "the signature is not base64 of the expected length"},
      {"not base64", key->publicPem, message, std::string(86, '!') + "==", "the signature is not base64"},
      {"no key", "", message, *signature, "cannot read the public key: "},
      {"a private key as the public one", key->privatePem, message, *signature,
       "cannot read the public key: "},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Status verified = VerifySignature(c.publicPem, c.message, c.signature);
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.Err().Message().starts_with(c.wantError)) << verified.Err().Message();
  }
}

} // namespace
} // namespace nubo::util
