/*
 * Drives one sign-in attempt after another. startWebLogin resets the attempt and loads the
 * programmatic page with client id, scope, language and stored email. onNavigateComplete reveals
 * the page on its first load and hands a matching "oauth_code" cookie to submitCode, which emits
 * it to the account session. The session's verdict arrives through the connector group in
 * onLoginAttemptComplete, which either emits loginComplete or installs a failure page whose Retry
 * runs startWebLogin again. Once showBrowserPage has run, every later start shows the browser page
 * instead, where onLaunchBrowser and onSubmitCode carry the code.
 */
#include "app/ui/LoginWidgetOAuth.h"

#include "ui_LoginWidgetOAuth.h"

#include "Core/HttpClients/ExchangeTokenClient.h"
#include "Shared/QelBase/QelTrace.h"
#include "Shared/QelEncoding/QelUtf8String.h"
#include "app/config/ConfigManager.h"
#include "app/config/LanguageInfo.h"
#include "app/config/OverrideKeys.h"
#include "app/ui/AppUtils.h"
#include "app/ui/DisconnectBasicTextDlg.h"
#include "app/ui/DisconnectNotOnServiceDlg.h"
#include "app/ui/DisconnectTooManyAccountsDlg.h"
#include "app/ui/DisconnectTooManyMachinesDlg.h"
#include "app/ui/QTMainEventLoop.h"
#include "app/ui/WebWidget.h"

#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMovie>
#include <QPushButton>
#include <QUrlQuery>

#include <string>

namespace {

// Typed in a row on the sign-in window, these switch it to the browser
// page for good: a way out when the embedded page shows but cannot be used.
const int kFallbackKeys[] = {Qt::Key_B, Qt::Key_R, Qt::Key_O, Qt::Key_W, Qt::Key_S,
                             Qt::Key_E, Qt::Key_R, Qt::Key_L, Qt::Key_O, Qt::Key_G};
// Number of keys in the sequence, taken from the array itself; keyPressEvent completes the switch
// when _keyProgress reaches it.
const int kFallbackKeyCount = sizeof kFallbackKeys / sizeof kFallbackKeys[0];

const char kCodeCookie[] = "oauth_code";

QString OverrideText(const char* key) { return QString::fromStdString(OverrideKeys::GetString(key)); }

// Visible ASCII only: what an authorisation code is made of.
bool IsCodeText(const QByteArray& value) {
  // Bytes at or above 0x80 fail either way: they are negative where char is signed and above 0x7e
  // where it is not. An empty value passes the loop.
  for (char c : value) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

LoginWidgetOAuth::LoginWidgetOAuth(QWidget* parent)
    : QWidget(parent),
      _form(new Ui::LoginWidgetOAuth()),
      _webWidget(nullptr),
      _firstPageLoaded(false),
      _errorSeen(false),
      _fallbackMode(false),
      _disconnectDialog(nullptr),
      _spinner(nullptr),
      _retryButton(nullptr),
      _secondaryButton(nullptr),
      _keyProgress(0) {
  _form->setupUi(this);
  // The group is bound to the main-thread loop from QTMainEventLoop::instance() and held in
  // _connectors so the destructor can cut it before anything else.
  _connectors.reset(new ConnectorGroup<LoginWidgetOAuth>(this, QTMainEventLoop::instance()));
  _connectors->Connect(AccountSessionSignals::loginAttemptComplete, &LoginWidgetOAuth::onLoginAttemptComplete);

  // The same two buttons are handed to every failure page that onLoginAttemptComplete builds.
  _retryButton = _form->ui_disconnectButtonBox->button(QDialogButtonBox::Ok);
  _secondaryButton = _form->ui_disconnectButtonBox->button(QDialogButtonBox::Cancel);
  // The buttons take other meanings than OK and Cancel: their stock icons
  // would say otherwise.
  _retryButton->setIcon(QIcon());
  _secondaryButton->setIcon(QIcon());
  _form->ui_disconnectButtonBox->button(QDialogButtonBox::Ok)->setDefault(true);

  // The view sits inside the login page of the stack, which stays hidden behind the spinner page
  // until the first load completes.
  _webWidget = new WebWidget(_form->ui_loginPage);
  _form->verticalLayout_4->addWidget(_webWidget);
  connect(_webWidget, &WebWidget::navigateComplete, this, &LoginWidgetOAuth::onNavigateComplete);
  connect(_webWidget, &WebWidget::error, this, &LoginWidgetOAuth::onError);
  connect(_form->ui_launchBrowserButton, &QPushButton::clicked, this, &LoginWidgetOAuth::onLaunchBrowser);
  connect(_form->ui_submitOauthCode, &QPushButton::clicked, this, &LoginWidgetOAuth::onSubmitCode);

  _spinner = new QMovie(QStringLiteral(":/img/Spinner.gif"), QByteArray(), this);
  _form->ui_successLabel->setMovie(_spinner);
  _spinner->start();

  // Once a sign-in window has been shown, later starts sign in with the
  // stored refresh token by themselves.
  TheConfig->SetAccountAutologon(1);
  startWebLogin();
}

// No result of the session, and nothing the web view reports while its
// children go, may reach a widget that is going away.
LoginWidgetOAuth::~LoginWidgetOAuth() {
  _connectors.reset();
  disconnect(_webWidget, nullptr, this, nullptr);
}

// setQuery replaces the whole query, so any query already in `base` is dropped. A null language
// info also leaves out "hl".
QUrl LoginWidgetOAuth::makeOAuthUrl(const QString& base) {
  QUrl url(base);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("client_id"), QString::fromStdString(ExchangeTokenClient::ClientIdentifier()));
  query.addQueryItem(QStringLiteral("scope"), OverrideText("OAuthScopes"));
  const LanguageInfo* language = TheConfig->GetCurrentLanguageInfo(true);
  if (language != nullptr && language->IsoCode != "es_419")
    query.addQueryItem(QStringLiteral("hl"), QString::fromStdString(language->IsoCode));
  url.setQuery(query);
  return url;
}

void LoginWidgetOAuth::startWebLogin() {
  // Shift is read when this runs, on Retry as well as at construction; once _fallbackMode is set,
  // every start goes to the browser page.
  if (_fallbackMode || (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) {
    showBrowserPage();
    return;
  }
  // Cleared so that the next first load shows the page again and a new error is counted afresh.
  _firstPageLoaded = false;
  _errorSeen = false;
  dropDisconnectDialog();
  // Cuts every connection to the secondary button's clicked signal, whichever failure page made
  // it, and hides the button until a page shows it again.
  disconnect(_secondaryButton, &QAbstractButton::clicked, nullptr, nullptr);
  _secondaryButton->hide();
  _form->ui_widgetStack->setCurrentWidget(_form->ui_spinnerPage);

  // Kept without the added query items: fromSignInPage compares only scheme, host, port and path.
  _signInUrl = QUrl(OverrideText("ProgrammaticOauthUrl"));
  QUrl url = makeOAuthUrl(OverrideText("ProgrammaticOauthUrl"));
  QelUtf8String username;
  TheConfig->GetUsername(username);
  // The email is added only when the stored name reads without error and is not empty.
  if (username.GetError() == 0 && !username.IsEmpty()) {
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("email"), QString::fromUtf8(username.GetBytes()));
    url.setQuery(query);
  }
  // Cleared before loading so that a code cookie left by an earlier attempt cannot be picked up
  // again.
  _webWidget->clearCookies();
  _webWidget->loadUrl(url);
}

void LoginWidgetOAuth::showBrowserPage() {
  _fallbackMode = true;
  _form->ui_widgetStack->setCurrentWidget(_form->ui_alternatePage);
}

void LoginWidgetOAuth::keyPressEvent(QKeyEvent* event) {
  // A wrong key resets to 0 without being checked as the start of a new run: after the first three
  // keys, a key equal to the first one still leaves _keyProgress at 0.
  if (event->key() == kFallbackKeys[_keyProgress]) {
    if (++_keyProgress == kFallbackKeyCount) {
      _keyProgress = 0;
      showBrowserPage();
    }
  } else {
    _keyProgress = 0;
  }
  // The key is passed on in every case, whether or not it advanced the sequence.
  QWidget::keyPressEvent(event);
}

bool LoginWidgetOAuth::fromSignInPage(const QUrl& url, const QNetworkCookie& cookie) const {
  // Each condition must hold. A cookie whose domain differs in text from the page's host, such as
  // one set for a parent domain, fails even on the right page.
  return url.scheme() == QLatin1String("https") && _signInUrl.scheme() == QLatin1String("https") &&
         url.host() == _signInUrl.host() && url.port(443) == _signInUrl.port(443) &&
         url.path(QUrl::FullyDecoded) == _signInUrl.path(QUrl::FullyDecoded) && cookie.domain() == url.host();
}

void LoginWidgetOAuth::onNavigateComplete(const QUrl& url, const QList<QNetworkCookie>& cookies) {
  // After onError, loads are ignored until startWebLogin clears the flag, so no code is taken from
  // a view already reported as failed.
  if (_errorSeen) return;
  if (!_firstPageLoaded) {
    _firstPageLoaded = true;
    _form->ui_widgetStack->setCurrentWidget(_form->ui_loginPage);
    // LoginDlg shows itself on this signal if its timer has not done so already.
    emit loadComplete();
  }
  for (const QNetworkCookie& cookie : cookies) {
    // Both name and path must match: on the page "/oauth/done" the cookie path must be exactly
    // "/oauth/done", so a cookie with path "/" is skipped.
    if (cookie.name() != kCodeCookie || cookie.path() != url.path(QUrl::FullyDecoded)) continue;
    if (!fromSignInPage(url, cookie)) {
      QEL_TRACE(QEL_TRACE_WARNING, "Ignored the cookie %s of %s: not the sign-in page's", kCodeCookie,
                cookie.domain().toUtf8().constData());
      continue;
    }
    // Removed before anything else: the code is good for one attempt only.
    _webWidget->deleteCookie(cookie, url);
    if (!IsCodeText(cookie.value())) {
      QEL_TRACE(QEL_TRACE_WARNING, "Ignored the cookie %s: its value is no code", kCodeCookie);
      continue;
    }
    QEL_TRACE(QEL_TRACE_INFO, "Found oauth code");
    // Latin-1 decoding is exact here because IsCodeText allows only ASCII. Each matching cookie in
    // the list is submitted in turn.
    submitCode(QString::fromLatin1(cookie.value()));
  }
}

void LoginWidgetOAuth::submitCode(const QString& code) {
  _form->ui_widgetStack->setCurrentWidget(_form->ui_spinnerPage);
  const QByteArray text = code.toUtf8();
  // The size is passed explicitly, so every byte of the UTF-8 text reaches the session; its
  // verdict comes back through onLoginAttemptComplete.
  AccountSessionSignals::loginWithAuthCode.Emit(std::string(text.constData(), static_cast<size_t>(text.size())));
}

// Sends the line edit's text as it stands.
void LoginWidgetOAuth::onSubmitCode() { submitCode(_form->ui_oauthCodeLineEdit->text()); }

void LoginWidgetOAuth::onLaunchBrowser() {
  QUrl url = makeOAuthUrl(OverrideText("BrowserOauthUrl"));
  QUrlQuery query(url);
  query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
  // The out-of-band redirect has the provider show the code to the user, who pastes it into
  // ui_oauthCodeLineEdit for onSubmitCode.
  query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("urn:ietf:wg:oauth:2.0:oob"));
  url.setQuery(query);
  AppUtils::OpenUrl(url);
}

void LoginWidgetOAuth::onError(const QString&) {
  _errorSeen = true;
  // Every web view error is shown as a lost connection.
  onLoginAttemptComplete(AccountSessionSignals::LOGIN_NO_CONNECTION, false);
}

void LoginWidgetOAuth::onLoginAttemptComplete(AccountSessionSignals::LoginResult result, bool willRetry) {
  using namespace AccountSessionSignals;
  // An attempt the session will retry leaves the current page in place.
  if (willRetry) return;
  const QString loginFailed = tr("Login failed", "Title of a sign-in failure page");
  const QString couldNotConnect = tr("Couldn't connect to Korvane Quilm.", "Title of a sign-in failure page");
  DisconnectDlg* page = nullptr;
  switch (result) {
    case LOGIN_OK:
      emit loginComplete();
      // No failure page: the spinner stays until LoginDlg accepts on loginComplete.
      return;
    case LOGIN_NO_CONNECTION:
      page = new DisconnectBasicTextDlg(this, couldNotConnect, _retryButton, _secondaryButton,
                                        tr("Check your Internet connection and try again.", "Sign-in failure page"));
      break;
    case LOGIN_WRONG_CREDENTIALS:
      page = new DisconnectBasicTextDlg(this, loginFailed, _retryButton, _secondaryButton,
                                        tr("Incorrect email or password.", "Sign-in failure page"));
      break;
    case LOGIN_ACCOUNT_NOT_ON_SERVICE:
      page = new DisconnectNotOnServiceDlg(this, _retryButton, _secondaryButton);
      break;
    case LOGIN_TOO_MANY_ACCOUNTS_ON_MACHINE:
      // Called only for the three results about the machine's identity.
      AppUtils::DumpMachineIdentifierDebugInfo();
      page = new DisconnectTooManyAccountsDlg(this, _retryButton, _secondaryButton);
      break;
    case LOGIN_TOO_MANY_MACHINES_FOR_ACCOUNT:
      AppUtils::DumpMachineIdentifierDebugInfo();
      page = new DisconnectTooManyMachinesDlg(this, _retryButton, _secondaryButton);
      break;
    case LOGIN_TEMPORARY_SERVER_ERROR:
      page = new DisconnectBasicTextDlg(
          this, loginFailed, _retryButton, _secondaryButton,
          tr("There was a temporary server error.  Please try logging in again.", "Sign-in failure page"));
      break;
    case LOGIN_STORE_FAILED:
      page = new DisconnectBasicTextDlg(this, loginFailed, _retryButton, _secondaryButton,
                                        tr("Could not securely save your user information.", "Sign-in failure page"));
      break;
    case LOGIN_SERVICE_UNAVAILABLE:
      page = new DisconnectBasicTextDlg(
          this, tr("Connection to service failed", "Title of a sign-in failure page"), _retryButton,
          _secondaryButton,
          tr("The server is currently unavailable. Please try logging in again at a later time.",
             "Sign-in failure page"));
      break;
    case LOGIN_NO_MACHINE_IDENTIFIER:
      AppUtils::DumpMachineIdentifierDebugInfo();
      page = new DisconnectBasicTextDlg(this, loginFailed, _retryButton, _secondaryButton,
                                        tr("Could not identify your computer. <a href=\"%1\">Learn more</a>",
                                           "Sign-in failure page; %1 is the address of a help page")
                                            .arg(AppUtils::GetHelpUrl(5).toString().toHtmlEscaped()));
      break;
    case LOGIN_VERSION_TOO_OLD:
      page = new DisconnectBasicTextDlg(
          this, tr("Upgrade Brellow", "Title of a sign-in failure page"), _retryButton, _secondaryButton,
          tr("This version of Brellow has been deprecated. Please install a newer version.", "Sign-in failure page"));
      break;
    case LOGIN_SECURE_CONNECTION_FAILED:
      page = new DisconnectBasicTextDlg(
          this, couldNotConnect, _retryButton, _secondaryButton,
          tr("Could not establish a secure connection to Korvane Quilm. <a href=\"%1\">Learn more</a>",
             "Sign-in failure page; %1 is the address of a help page")
              .arg(AppUtils::GetHelpUrl(11).toString().toHtmlEscaped()));
      break;
    default:
      // An unlisted result shows its number, so result 42 reads "Connection to server failed with
      // error code 42.", and it is also logged as a warning.
      page = new DisconnectBasicTextDlg(this, loginFailed, _retryButton, _secondaryButton,
                                        tr("Connection to server failed with error code %1.",
                                           "Sign-in failure page; %1 is a number")
                                            .arg(static_cast<int>(result)));
      setDisconnectWidget(page);
      QEL_TRACE(QEL_TRACE_WARNING, "Received unknown connection status %d", static_cast<int>(result));
      return;
  }
  setDisconnectWidget(page);
}

// Later, not now: Retry, which leads here, is a signal of that very dialog.
void LoginWidgetOAuth::dropDisconnectDialog() {
  // A null pointer means no failure page is up. Hiding takes the page off screen at once while its
  // deletion waits.
  if (_disconnectDialog == nullptr) return;
  _disconnectDialog->hide();
  _disconnectDialog->deleteLater();
  _disconnectDialog = nullptr;
}

void LoginWidgetOAuth::setDisconnectWidget(DisconnectDlg* dialog) {
  dropDisconnectDialog();
  _disconnectDialog = dialog;
  // Index 0 puts the page above whatever else the layout holds.
  _form->ui_disconnectCentralLayout->insertWidget(0, dialog);
  _form->ui_widgetStack->setCurrentWidget(_form->ui_disconnectPage);
  // Retry runs startWebLogin, which drops this very page through dropDisconnectDialog.
  connect(dialog, &DisconnectDlg::retryClicked, this, &LoginWidgetOAuth::startWebLogin);
}
