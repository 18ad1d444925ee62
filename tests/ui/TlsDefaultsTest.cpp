/*
 * Checks TlsDefaults::TrustedCertificates: system certificates are kept in input order only if
 * valid at the given moment, then the program's own roots are appended without a date check, which
 * is why the expired own root stays. MakeCertificate builds self-signed RSA certificates in memory
 * with OpenSSL and hands them to Qt as DER. Each certificate's dates are set relative to the
 * current clock, and the moment passed in moves the window.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QSslCertificate>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "app/ui/TlsDefaults.h"

namespace {

// A self-signed certificate valid from `startDaysAgo` days ago (negative:
// in the future) for `length` days.
QSslCertificate MakeCertificate(const char* name, long startDaysAgo, long length) {
  // Validity runs from now - startDaysAgo days to now + (length - startDaysAgo) days. Expired
  // (100, 10) covers -100..-90, and future (-10, 100) covers +10..+110. Version value 2 is X.509
  // v3, and every certificate gets serial 1.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -startDaysAgo * 86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate), (length - startDaysAgo) * 86400);
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  // The issuer is the subject, so the certificate is self-signed and checked with its own key.
  X509_set_issuer_name(certificate, subject);
  X509_set_pubkey(certificate, key);
  X509_sign(certificate, key, EVP_sha256());
  unsigned char* der = nullptr;
  // i2d_X509 allocates `der` because it starts null. QByteArray copies the bytes before
  // OPENSSL_free releases them.
  int size = i2d_X509(certificate, &der);
  QSslCertificate result(QByteArray(reinterpret_cast<const char*>(der), size), QSsl::Der);
  OPENSSL_free(der);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return result;
}

TEST(TlsDefaults, TrustIsTheValidSystemAuthoritiesThenOurOwnRoots) {
  QSslCertificate valid = MakeCertificate("valid", 10, 100);
  QSslCertificate expired = MakeCertificate("expired", 100, 10);
  QSslCertificate future = MakeCertificate("future", -10, 100);
  QSslCertificate ownExpired = MakeCertificate("own", 100, 10);
  ASSERT_FALSE(valid.isNull());
  ASSERT_FALSE(expired.isNull());
  ASSERT_FALSE(future.isNull());
  ASSERT_FALSE(ownExpired.isNull());
  QDateTime now = QDateTime::currentDateTime();

  QList<QSslCertificate> trusted = TlsDefaults::TrustedCertificates({expired, valid, future}, {ownExpired}, now);
  QList<QSslCertificate> expected = {valid, ownExpired};
  EXPECT_EQ(trusted, expected);
  // A pure function of the certificates and the moment.
  EXPECT_EQ(TlsDefaults::TrustedCertificates({expired, valid, future}, {}, now.addDays(-95)),
            QList<QSslCertificate>({expired}));
  EXPECT_EQ(TlsDefaults::TrustedCertificates({expired, valid, future}, {}, now.addDays(30)),
            QList<QSslCertificate>({valid, future}));
}

}  // namespace
