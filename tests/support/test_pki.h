#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nubo::testing {

// A certificate and its private key, PEM-encoded, as a TLS server loads them.
struct PemIdentity {
  std::string certificate;
  std::string privateKey;
};

// A certificate authority made in-process (P-256 keys, one day of validity), issuing server
// certificates for tests. Throws std::runtime_error when OpenSSL fails.
class TestCertificateAuthority {
public:
  TestCertificateAuthority();
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& CertificatePem() const { return certificatePem_; }
  // Writes the CA certificate to `path` (for TlsSettings::caFile) and returns the path as text.
  std::string WriteCertificate(const std::filesystem::path& path) const;
  // Writes it into `folder` under its subject hash, as a system's folder of trusted roots holds it.
  std::string WriteHashedCertificate(const std::filesystem::path& folder) const;

  // A server certificate signed by this CA; subject alternative names in OpenSSL's form, e.g.
  // {"DNS:localhost", "IP:127.0.0.1"}.
  PemIdentity Issue(const std::vector<std::string>& subjectAltNames) const;

  // A certificate signed by its own key, trusted by nobody.
  static PemIdentity SelfSigned(const std::vector<std::string>& subjectAltNames);

private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::string certificatePem_;
};

} // namespace nubo::testing
