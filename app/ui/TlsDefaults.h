#ifndef BRELLOW_APP_UI_TLSDEFAULTS_H
#define BRELLOW_APP_UI_TLSDEFAULTS_H

#include <QDateTime>
#include <QList>
#include <QSslCertificate>

// Qt's default TLS configuration, which the sign-in view's certificate
// check reads (ExtendedWebPage); nothing else of the program uses Qt's
// network stack, the engine's transfers go through libcurl and trust
// "roots.pem" alone. Reading the system's authorities takes about a tenth
// of a second, so it waits for the first sign-in page instead of holding
// up the tray icon at start-up; a start that signs in by its stored token
// never pays it.
class TlsDefaults {
 public:
  // The certificate authorities Qt's network stack trusts: the system's,
  // those valid at `now` and not blacklisted, then the configuration
  // folder's own roots, as given.
  static QList<QSslCertificate> TrustedCertificates(const QList<QSslCertificate>& system,
                                                    const QList<QSslCertificate>& ownRoots, const QDateTime& now);
  // Makes them Qt's default, with TLS 1.2 or later, before the first page
  // that checks a certificate against them; later calls do nothing.
  static void Prepare();
};

#endif
