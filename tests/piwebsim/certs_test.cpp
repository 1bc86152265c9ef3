// tools/make-test-certs.sh: a server certificate that chains to a fresh test CA, names
// 127.0.0.1 and localhost and nothing else, and that a verifying TLS client accepts.
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "sim_test.h"

namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Gives null both when the file does not open and when it holds no readable PEM certificate, so
// callers assert on the result before using it.
X509Ptr readCertificate(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return nullptr;
  X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

// X509_V_OK when `server` verifies as a TLS server certificate under `ca` alone.
int verifyUnder(X509* server, X509* ca) {
  // Declared before the context, which refers to it, so that it is destroyed after it.
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                 X509_STORE_free);
  // The store takes its own reference, and the caller keeps ownership of `ca`. No default roots
  // are loaded, so nothing else can anchor the chain.
  X509_STORE_add_cert(store.get(), ca);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  // The null argument means no intermediate certificates are supplied: `server` must be signed by
  // `ca` directly.
  X509_STORE_CTX_init(ctx.get(), store.get(), server, nullptr);
  // Makes the check also cover whether the certificate may be used for a TLS server, not just its
  // signatures and dates.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_verify_cert(ctx.get());
  return X509_STORE_CTX_get_error(ctx.get());
}

TEST(MakeTestCerts, ServerCertificateChainsToItsOwnCaOnly) {
  const TestCertificates& mine = testCertificates();
  TestCertificates other;
  X509Ptr server = readCertificate(mine.certFile());
  X509Ptr ca = readCertificate(mine.caFile());
  X509Ptr otherCa = readCertificate(other.caFile());
  ASSERT_TRUE(server && ca && otherCa);
  EXPECT_EQ(verifyUnder(server.get(), ca.get()), X509_V_OK);
  EXPECT_NE(verifyUnder(server.get(), otherCa.get()), X509_V_OK);
  // Being in the store is not enough: by default OpenSSL wants the chain to end in a self-signed
  // certificate, which one issued by a CA is not.
  EXPECT_NE(verifyUnder(server.get(), server.get()), X509_V_OK) << "the server cert is no CA";
}

TEST(MakeTestCerts, KeyBelongsToTheServerCertificate) {
  X509Ptr server = readCertificate(testCertificates().certFile());
  std::FILE* f = std::fopen(testCertificates().keyFile().c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  // Closed before the assertion, which would leave the function early on failure.
  std::fclose(f);
  ASSERT_TRUE(server && key);
  EXPECT_EQ(X509_check_private_key(server.get(), key.get()), 1);
}

// `isAddress` chooses the check, since a certificate lists IP addresses and DNS names as separate
// kinds of entry.
struct NameCase {
  const char* name;
  bool isAddress;
  bool named;
};

class CertificateNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CertificateNames, SubjectAltNamesAreExactlyLoopback) {
  const NameCase& c = GetParam();
  X509Ptr server = readCertificate(testCertificates().certFile());
  ASSERT_TRUE(server);
  // Both checks return 1 for a match, 0 for none and a negative number on error, hence the
  // comparison with 1 below: a plain truth test would take an error for a match.
  int found = c.isAddress ? X509_check_ip_asc(server.get(), c.name, 0)
                          : X509_check_host(server.get(), c.name, 0, 0, nullptr);
  EXPECT_EQ(found == 1, c.named) << c.name;
}

// The rows that must fail include near misses: another loopback address, the IPv6 loopback, and a
// longer name that begins with localhost.
INSTANTIATE_TEST_SUITE_P(MakeTestCerts, CertificateNames,
                         ::testing::Values(NameCase{"127.0.0.1", true, true},
                                           NameCase{"localhost", false, true},
                                           NameCase{"127.0.0.2", true, false},
                                           NameCase{"::1", true, false},
                                           NameCase{"example.invalid", false, false},
                                           NameCase{"localhost.localdomain", false, false}));

struct TlsCase {
  const char* host;
  bool ownCa;  // trust the CA that signed the server's certificate
  bool connects;
};

class VerifyingClient : public ::testing::TestWithParam<TlsCase> {};

TEST_P(VerifyingClient, AcceptsTheServerOnlyUnderItsCa) {
  const TlsCase& c = GetParam();
  InProcessSimulator sim;
  TestCertificates other;
  auto client = httpsClient(sim.port(), c.ownCa ? testCertificates().caFile() : other.caFile(),
                            c.host);
  auto reply = client->Get("/piwebapi");
  // The result is true once any HTTP response arrives, whatever its status, so the 200 is checked
  // separately.
  EXPECT_EQ(bool(reply), c.connects) << httplib::to_string(reply.error());
  if (c.connects && reply) {
    EXPECT_EQ(reply->status, 200);
  }
  if (!c.connects) {
    // Pins the reason, so that a refused connection or a timeout cannot pass for a rejected
    // certificate.
    EXPECT_EQ(reply.error(), httplib::Error::SSLServerVerification);
  }
}

// The last row differs from the first only in the CA, so its failure comes down to trust and not
// to the host name.
INSTANTIATE_TEST_SUITE_P(MakeTestCerts, VerifyingClient,
                         ::testing::Values(TlsCase{"127.0.0.1", true, true},
                                           TlsCase{"localhost", true, true},
                                           TlsCase{"127.0.0.1", false, false}));

}  // namespace
