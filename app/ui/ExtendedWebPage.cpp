/*
 * Keeps the sign-in view on the home site. setHome stores the host and port that mayShow checks
 * every main-frame navigation against, and acceptNavigationRequest lets those pages load and
 * refuses the rest. A refused link click goes to the desktop's browser only when takeUserInput
 * finds a gesture recorded by noteUserInput; createWindow spends that gesture and returns an
 * ExternalWindowPage. certificateError checks Chromium's refusals again with Qt's verifier.
 */
#include "app/ui/ExtendedWebPage.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/ui/ExternalWindowPage.h"
#include "app/ui/TlsDefaults.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QSslError>
#include <QStringList>
#include <QWebEngineCertificateError>
#include <QWebEngineSettings>

namespace {

// As long as Chromium lets a page act on the user's gesture.
constexpr qint64 kUserInputLifespanMs = 5000;

constexpr int kHttpsPort = 443;

QByteArray Utf8(const QString& text) { return text.toUtf8(); }

// The first value of a name field, empty when there is none.
QByteArray First(const QStringList& values) { return values.isEmpty() ? QByteArray() : values.first().toUtf8(); }

// Logs one line per certificate, in chain order, with the first value of each subject and issuer
// field and the expiry date; the verdict line after it reflects isBlacklisted only, not the
// chain's verification.
void LogChain(const QList<QSslCertificate>& chain) {
  for (const QSslCertificate& certificate : chain) {
    QEL_TRACE(QEL_TRACE_INFO,
              "Peer cert chain C=%s, O=%s, OU=%s, CN=%s - Expires %s -- issuer C=%s, O=%s, OU=%s, CN=%s",
              First(certificate.subjectInfo(QSslCertificate::CountryName)).constData(),
              First(certificate.subjectInfo(QSslCertificate::Organization)).constData(),
              First(certificate.subjectInfo(QSslCertificate::OrganizationalUnitName)).constData(),
              First(certificate.subjectInfo(QSslCertificate::CommonName)).constData(),
              Utf8(certificate.expiryDate().toString(Qt::TextDate)).constData(),
              First(certificate.issuerInfo(QSslCertificate::CountryName)).constData(),
              First(certificate.issuerInfo(QSslCertificate::Organization)).constData(),
              First(certificate.issuerInfo(QSslCertificate::OrganizationalUnitName)).constData(),
              First(certificate.issuerInfo(QSslCertificate::CommonName)).constData());
    if (certificate.isBlacklisted())
      QEL_TRACE(QEL_TRACE_ERROR, "!!!!INVALID!!!!");
    else
      QEL_TRACE(QEL_TRACE_INFO, "valid");
  }
}

}  // namespace

ExtendedWebPage::ExtendedWebPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), _port(kHttpsPort) {
  TlsDefaults::Prepare();
  // A window a script opens without the user's gesture never reaches
  // createWindow.
  settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

void ExtendedWebPage::setHome(const QUrl& url) {
  _host = url.host();
  _port = url.port(kHttpsPort);
}

bool ExtendedWebPage::mayShow(const QUrl& url) const {
  if (url.scheme() != QLatin1String("https") || _host.isEmpty()) return false;
  if (url.port(kHttpsPort) != _port) return false;
  const QString host = url.host();
  return host == _host || host.endsWith(QLatin1Char('.') + _host);
}

void ExtendedWebPage::noteUserInput() { _sinceUserInput.start(); }

// The timer is invalidated whether or not the gesture was recent: input at 0 ms lets a link at
// 4900 ms through, and a second link at 4950 ms is refused because the first one spent it.
bool ExtendedWebPage::takeUserInput() {
  const bool recent = _sinceUserInput.isValid() && _sinceUserInput.elapsed() <= kUserInputLifespanMs;
  _sinceUserInput.invalidate();
  return recent;
}

bool ExtendedWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  QEL_TRACE(QEL_TRACE_DEBUG, "URL: (%s)", Utf8(url.toDisplayString()).constData());
  if (!isMainFrame) {
    // Sign-in pages embed frames of other hosts (challenges, helpers); they
    // never replace the page, but still go over HTTPS only.
    if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("about")) return true;
    // Any other scheme in a sub-frame, such as plain HTTP, is refused without signalling
    // navigationRefused.
    QEL_TRACE(QEL_TRACE_WARNING, "Refused the frame %s", Utf8(url.toDisplayString()).constData());
    return false;
  }
  if (mayShow(url)) return true;
  // Signalled for every refused main-frame navigation, before it is sorted into a browser hand-off
  // or an error.
  emit navigationRefused();
  if (type == NavigationTypeLinkClicked) {
    // A script can follow a link too; only the user's own click may take
    // the desktop anywhere.
    if (takeUserInput())
      ExternalWindowPage::OpenInBrowser(url);
    else
      QEL_TRACE(QEL_TRACE_WARNING, "Refused to open %s in the browser without the user's click",
                Utf8(url.toDisplayString()).constData());
    return false;
  }
  // Any other refused main-frame navigation, such as a redirect or a form submission, stops the
  // sign-in.
  QEL_TRACE(QEL_TRACE_ERROR, "Refused to show %s in the sign-in view", Utf8(url.toDisplayString()).constData());
  emit error(QStringLiteral("Navigation refused"));
  return false;
}

QWebEnginePage* ExtendedWebPage::createWindow(WebWindowType) {
  // The gesture that let Chromium open this window is spent.
  _sinceUserInput.invalidate();
  // The new page is a child of this page and deletes itself once it has passed its first
  // navigation on.
  return new ExternalWindowPage(profile(), this);
}

bool ExtendedWebPage::certificateError(const QWebEngineCertificateError& certificateError) {
  const QList<QSslCertificate> chain = certificateError.certificateChain();
  QList<QSslError> errors;
  // An empty chain gives Qt nothing to verify, so it is recorded as a missing peer certificate and
  // always refused.
  if (chain.isEmpty())
    errors.append(QSslError(QSslError::NoPeerCertificate));
  else
    errors = QSslCertificate::verify(chain, certificateError.url().host());
  // Accepted only when Qt finds no error for the URL's host and Chromium allows an override; a
  // chain that Qt accepts is still refused for a non-overridable error.
  if (errors.isEmpty() && certificateError.isOverridable()) return true;

  for (const QSslError& sslError : errors) {
    QEL_TRACE(QEL_TRACE_ERROR, "SSL error (%i): %s", static_cast<int>(sslError.error()),
              Utf8(sslError.errorString()).constData());
    if (sslError.certificate().isNull())
      QEL_TRACE(QEL_TRACE_ERROR, "Null certificate");
    else
      QEL_TRACE(QEL_TRACE_ERROR, "Certificate PEM: %s", sslError.certificate().toPem().constData());
  }
  // When Qt found nothing wrong, Chromium's own error is logged instead, so every refusal records
  // a reason.
  if (errors.isEmpty())
    QEL_TRACE(QEL_TRACE_ERROR, "SSL error (%i): %s", static_cast<int>(certificateError.error()),
              Utf8(certificateError.errorDescription()).constData());
  LogChain(chain);
  QEL_TRACE(QEL_TRACE_ERROR, "SSL error accessing %s", Utf8(certificateError.url().toDisplayString()).constData());
  emit error(QStringLiteral("SSL error"));
  return false;
}
