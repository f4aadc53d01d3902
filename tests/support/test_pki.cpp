/*
 * Makes throwaway X.509 certificates in memory with OpenSSL. The constructor generates a key and a
 * self-signed CA certificate; Issue signs new server certificates with that key, while SelfSigned
 * involves no CA. Both kinds go through makeCertificate, which sets the fields, adds the
 * extensions and signs last, and the results leave as PEM text. A failing OpenSSL step throws
 * through check, and the unique_ptr wrappers release what was already allocated.
 */
#include "support/test_pki.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace nubo::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* step) {
  if (!ok) {
    throw std::runtime_error(std::string("test certificates: ") + step + " failed");
  }
}

Key newKey() {
  // The null arguments select the default library context and properties.
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context{};
  // Gives the extension parser both certificates, since "hash" is computed from the subject's key
  // and "keyid" is taken from the issuer.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "certificate extension");
  // X509_add_ext stores a copy, and -1 appends it. The original is therefore freed in either case,
  // and before check can throw.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check(added == 1, "certificate extension");
}

// Signed by `issuerKey` under `issuer`, or self-signed when `issuer` is null.
Certificate makeCertificate(EVP_PKEY* key, const std::string& commonName, bool authority,
                            const std::vector<std::string>& subjectAltNames, X509* issuer,
                            EVP_PKEY* issuerKey) {
  // Shared by all certificates made in this process, so serials do not repeat, even across threads
  // or several authorities.
  static std::atomic<long> serial{1};
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate allocation");
  X509* cert = certificate.get();
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  check(X509_set_version(cert, 2) == 1, "certificate version");
  check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++) == 1, "certificate serial");
  // Starting an hour in the past keeps a slightly slow clock from seeing the certificate as not
  // yet valid.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "certificate validity");
  check(X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600) != nullptr, "certificate validity");
  check(X509_set_pubkey(cert, key) == 1, "certificate key");
  // This points into the certificate, so the entry added below changes the subject directly and
  // nothing has to be freed.
  X509_NAME* name = X509_get_subject_name(cert);
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                   0) == 1,
        "certificate name");
  check(X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
        "certificate issuer");
  X509* signer = issuer != nullptr ? issuer : cert;
  addExtension(cert, signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExtension(cert, signer, NID_key_usage,
               authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  // The key must already be set for this hash. It also has to precede the authority identifier,
  // because a self-signed certificate is its own issuer and its key id is read from this
  // extension.
  addExtension(cert, signer, NID_subject_key_identifier, "hash");
  addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (!authority) {
    addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  }
  if (!subjectAltNames.empty()) {
    std::string list;
    for (const auto& entry : subjectAltNames) {
      list += (list.empty() ? "" : ",") + entry;
    }
    addExtension(cert, signer, NID_subject_alt_name, list);
  }
  // The signature covers the fields and extensions above, so nothing may change after it.
  // X509_sign returns the signature's length, hence the test for a positive value.
  check(X509_sign(cert, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "certificate signature");
  return certificate;
}

// `write` must return 1 on success, as the PEM_write_bio functions do. The memory BIO is then read
// back in one call sized by its pending byte count.
template <class Write> std::string pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
  std::string pem(BIO_ctrl_pending(bio.get()), '\0');
  check(BIO_read(bio.get(), pem.data(), static_cast<int>(pem.size())) == static_cast<int>(pem.size()),
        "PEM encoding");
  return pem;
}

std::string pemOf(X509* certificate) {
  return pem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

std::string keyPem(EVP_PKEY* key) {
  // A null cipher writes the private key unencrypted, so no passphrase is needed to load it.
  return pem(
      [key](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

} // namespace

struct TestCertificateAuthority::Keys {
  Key key;
  Certificate certificate;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(std::make_unique<Keys>()) {
  keys_->key = newKey();
  keys_->certificate = makeCertificate(keys_->key.get(), "nubo test CA", true, {}, nullptr, nullptr);
  certificatePem_ = pemOf(keys_->certificate.get());
}

// Defined here because unique_ptr needs the complete Keys type to delete it, and the header only
// declares it.
TestCertificateAuthority::~TestCertificateAuthority() = default;

std::string TestCertificateAuthority::WriteCertificate(const std::filesystem::path& path) const {
  std::ofstream out(path);
  out << certificatePem_;
  // Closing flushes the buffer, so the test below also catches write errors that show up only
  // then.
  out.close();
  if (!out) {
    throw std::runtime_error("test certificates: cannot write " + path.string());
  }
  return path.string();
}

std::string TestCertificateAuthority::WriteHashedCertificate(const std::filesystem::path& folder) const {
  char name[16];
  // Eight hex digits, ".0" and the terminator need 11 of the 16 bytes; a hash of 0x1a2b3c gives
  // "001a2b3c.0". OpenSSL looks up certificates in a folder by this name, where the suffix tells
  // apart subjects with equal hashes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(keys_->certificate.get()));
  return WriteCertificate(folder / name);
}

PemIdentity TestCertificateAuthority::Issue(const std::vector<std::string>& subjectAltNames) const {
  const Key key = newKey();
  // The issuer's certificate and key must come from the same authority, or the signature would not
  // verify against the CA certificate.
  const Certificate certificate = makeCertificate(key.get(), "nubo test server", false, subjectAltNames,
                                                  keys_->certificate.get(), keys_->key.get());
  return {pemOf(certificate.get()), keyPem(key.get())};
}

PemIdentity TestCertificateAuthority::SelfSigned(const std::vector<std::string>& subjectAltNames) {
  const Key key = newKey();
  const Certificate certificate =
      makeCertificate(key.get(), "nubo self-signed", false, subjectAltNames, nullptr, nullptr);
  return {pemOf(certificate.get()), keyPem(key.get())};
}

} // namespace nubo::testing
