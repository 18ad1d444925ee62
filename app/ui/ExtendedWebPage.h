#ifndef BRELLOW_APP_UI_EXTENDEDWEBPAGE_H
#define BRELLOW_APP_UI_EXTENDEDWEBPAGE_H

#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>

class QWebEngineCertificateError;

// The page of the sign-in view. It keeps the view on the identity provider:
// the main frame shows only HTTPS pages of the home page's host or its
// sub-domains, on the home page's port; a link the user clicks elsewhere,
// and a new window the user's click asks for, opens in the desktop's
// browser (HTTP and HTTPS only); any other navigation away is refused and
// reported as an error, since the sign-in cannot go on from there. A page's
// script alone opens nothing on the desktop: Chromium refuses a new window
// without the user's gesture, and a link followed with no click or key of
// the user's just before is refused here.
//
// Chromium checks server certificates against its own store, which does
// not hold the program's trust anchors: a certificate it refuses is
// accepted only when Qt's default TLS configuration (the system's roots
// and the configuration folder's "roots.pem", which the first page
// installs, TlsDefaults) verifies the chain for the host. A refusal logs the chain and reports
// "SSL error".
class ExtendedWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  ExtendedWebPage(QWebEngineProfile* profile, QObject* parent);

  // The page whose host (with its sub-domains) the view may show from now
  // on; its own navigation follows the same rule, so an HTTP home page is
  // refused.
  void setHome(const QUrl& url);
  // Whether the main frame may show `url`.
  bool mayShow(const QUrl& url) const;
  // The user pressed a mouse button or a key in the view: the next link
  // to another site within a few seconds may open in the browser.
  void noteUserInput();

 signals:
  void error(const QString& error);
  // A navigation of the main frame was refused; the view reports the
  // refused load as failed right after.
  void navigationRefused();

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  bool certificateError(const QWebEngineCertificateError& certificateError) override;

 private:
  // Whether a click or key of the user's came recently enough to open a
  // link in the browser; each one opens at most one.
  bool takeUserInput();

  QString _host;
  int _port;
  QElapsedTimer _sinceUserInput;
};

#endif
