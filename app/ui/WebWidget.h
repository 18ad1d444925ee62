#ifndef BRELLOW_APP_UI_WEBWIDGET_H
#define BRELLOW_APP_UI_WEBWIDGET_H

#include <QList>
#include <QNetworkCookie>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>

class ExtendedWebPage;
class QNetworkCookieJar;
class QWebEngineProfile;
class QWebEngineView;

// Hosts the embedded web view of the sign-in. The view runs on a private,
// off-the-record profile of its own (nothing of a sign-in reaches the disk
// or another view) whose cookie store is mirrored here, so that every
// completed page load is reported together with the cookies that apply to
// its address. Only cookies set over HTTPS are kept at all. Every failure
// ends in one `error` signal: a refused certificate, a failed or refused
// load, or a page that does not finish loading within
// "LoginPageTimeoutSeconds". The page hears of the user's clicks and keys
// in the view, which alone may send a link to the desktop's browser.
class WebWidget : public QWidget {
  Q_OBJECT

 public:
  explicit WebWidget(QWidget* parent);
  ~WebWidget() override;

  // Loads `url`, whose host (with its sub-domains) the view may show from
  // now on.
  virtual void loadUrl(const QUrl& url);
  // Forgets every cookie of the view.
  virtual void clearCookies();
  // Forgets one cookie that `origin` set.
  void deleteCookie(const QNetworkCookie& cookie, const QUrl& origin);

 signals:
  // A page load completed; `cookies` are those that apply to `url`. A
  // cookie that arrives after its page completed announces that page again.
  void navigateComplete(const QUrl& url, const QList<QNetworkCookie>& cookies);
  void error(const QString& error);

 public slots:
  void onLoadFinished(bool ok);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onLoadStarted();
  void onPageError(const QString& error);
  void onNavigationRefused();
  void onCookieAdded(const QNetworkCookie& cookie);
  void onCookieRemoved(const QNetworkCookie& cookie);
  void onLoadTimeout();

 private:
  void startLoadTimer();

  QWebEngineProfile* _profile;
  QWebEngineView* _view;
  ExtendedWebPage* _page;
  std::unique_ptr<QNetworkCookieJar> _cookies;
  QTimer _loadTimer;
  // The page completed last, while no other load runs; empty otherwise.
  QUrl _loadedUrl;
  // The running load's failure was reported already.
  bool _errorReported;
  // The main frame refused a navigation, whose failed load follows.
  bool _refused;
};

#endif
