/*
 * Builds the set of authorities for Qt's default TLS configuration and installs it once with a TLS
 * 1.2 floor. The system's current authorities are filtered by date and blacklist, then the roots
 * read from the configuration folder's roots.pem are added.
 */
#include "app/ui/TlsDefaults.h"

#include <QFile>
#include <QSslConfiguration>
#include <QString>

#include "Shared/QelBase/QelTrace.h"
#include "app/config/ConfigManager.h"

namespace {

QList<QSslCertificate> OwnRoots() {
  // With no configuration or an unusable folder path, only the system's authorities remain.
  if (TheConfig == nullptr || TheConfig->_configFolder.GetError() != 0) return {};
  QString path = QString::fromUtf8(TheConfig->_configFolder.GetBytes()) + "/roots.pem";
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    QEL_TRACE(QEL_TRACE_ERROR, "Could not read %s: the sign-in pages trust the system's authorities alone",
              path.toUtf8().constData());
    return {};
  }
  return QSslCertificate::fromData(file.readAll(), QSsl::Pem);
}

}  // namespace

QList<QSslCertificate> TlsDefaults::TrustedCertificates(const QList<QSslCertificate>& system,
                                                        const QList<QSslCertificate>& ownRoots,
                                                        const QDateTime& now) {
  QList<QSslCertificate> trusted;
  for (const QSslCertificate& certificate : system) {
    // Both bounds are strict: a certificate that becomes effective or expires exactly at `now` is
    // left out.
    if (certificate.effectiveDate() < now && certificate.expiryDate() > now && !certificate.isBlacklisted())
      trusted << certificate;
  }
  // The folder's roots are appended without the date check.
  return trusted << ownRoots;
}

void TlsDefaults::Prepare() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  QList<QSslCertificate> trusted =
      TrustedCertificates(QSslConfiguration::systemCaCertificates(), OwnRoots(), QDateTime::currentDateTime());
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setProtocol(QSsl::TlsV1_2OrLater);
  configuration.setCaCertificates(trusted);
  QSslConfiguration::setDefaultConfiguration(configuration);
}
