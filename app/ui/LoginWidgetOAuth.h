#ifndef BRELLOW_APP_UI_LOGINWIDGETOAUTH_H
#define BRELLOW_APP_UI_LOGINWIDGETOAUTH_H

#include "Core/AccountManager/AccountSessionSignals.h"
#include "Shared/QelThread/ConnectorGroup.h"
#include <QList>
#include <QNetworkCookie>
#include <QUrl>
#include <QWidget>

#include <memory>

class DisconnectDlg;
class QAbstractButton;
class QKeyEvent;
class QMovie;
class WebWidget;

namespace Ui {
class LoginWidgetOAuth;
}

// The sign-in: the identity provider's programmatic page in an embedded web
// view hands the authorisation code over in the cookie "oauth_code", which
// goes to the account session. When the embedded page cannot be used, the
// browser page opens the provider's page in the desktop's browser and takes
// the code the user pastes. Every failed attempt shows a titled page with
// Retry.
//
// The code is taken only from an HTTPS page on the host, port and path of
// "ProgrammaticOauthUrl", from a cookie of that very host and path, and
// only when it is ASCII text; once handed on, the cookie is removed, so a
// later load of the page does not hand it on again.
class LoginWidgetOAuth : public QWidget {
  Q_OBJECT

 public:
  explicit LoginWidgetOAuth(QWidget* parent);
  ~LoginWidgetOAuth() override;

  // The account session's verdict on an attempt.
  void onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry);

  // `base` with the query items every sign-in page gets: "client_id",
  // "scope" and, for a language other than "es_419", "hl".
  static QUrl makeOAuthUrl(const QString& base);

 signals:
  void loginComplete();
  void loadComplete();

 public slots:
  void startWebLogin();
  void keyPressEvent(QKeyEvent* event) override;
  void onNavigateComplete(const QUrl& url, const QList<QNetworkCookie>& cookies);
  void onError(const QString& error);
  void onLaunchBrowser();
  void onSubmitCode();

 private:
  void submitCode(const QString& code);
  void setDisconnectWidget(DisconnectDlg* dialog);
  void dropDisconnectDialog();
  void showBrowserPage();
  // Whether `cookie`, found on the page `url`, is the sign-in page's own.
  bool fromSignInPage(const QUrl& url, const QNetworkCookie& cookie) const;

  std::unique_ptr<Ui::LoginWidgetOAuth> _form;
  std::unique_ptr<ConnectorGroup<LoginWidgetOAuth> > _connectors;
  WebWidget* _webWidget;
  QUrl _signInUrl;
  bool _firstPageLoaded;
  bool _errorSeen;
  bool _fallbackMode;
  DisconnectDlg* _disconnectDialog;
  QMovie* _spinner;
  QAbstractButton* _retryButton;
  QAbstractButton* _secondaryButton;
  int _keyProgress;
};

#endif
