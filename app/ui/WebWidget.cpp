/*
 * Hosts the sign-in web view in its own profile and tells its owner when a page has loaded,
 * together with the cookies that apply to it, or when loading failed. A QNetworkCookieJar mirrors
 * the profile's cookie store through its added and removed signals, so the cookies for a URL can
 * be looked up at once. A single-shot timer bounds each load, and flags keep one failure from
 * being reported twice.
 */
#include "app/ui/WebWidget.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/config/OverrideKeys.h"
#include "app/ui/ExtendedWebPage.h"
#include "app/ui/WebEngineEnvironment.h"

#include <QChildEvent>
#include <QNetworkCookieJar>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>

WebWidget::WebWidget(QWidget* parent)
    : QWidget(parent),
      _profile(nullptr),
      _view(nullptr),
      _page(nullptr),
      _cookies(new QNetworkCookieJar()),
      _errorReported(false),
      _refused(false) {
  WebEngineEnvironment::Prepare();
  _profile = new QWebEngineProfile(this);
  if (objectName().isEmpty()) setObjectName(QStringLiteral("WebWidget"));
  resize(400, 300);
  setWindowTitle(QStringLiteral("Form"));
  QVBoxLayout* layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setContentsMargins(0, 0, 0, 0);
  _view = new QWebEngineView(this);
  _view->setObjectName(QStringLiteral("ui_webView"));
  // Chromium's input arrives through widgets the view makes as it renders.
  _view->installEventFilter(this);
  layout->addWidget(_view);

  // A cookie that came over plain HTTP, from a page or from anything a page
  // loads, could pose as the identity provider's: the view neither keeps
  // nor sends one.
  _profile->cookieStore()->setCookieFilter(
      [](const QWebEngineCookieStore::FilterRequest& request) { return request.origin.scheme() == "https"; });
  connect(_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this, &WebWidget::onCookieAdded);
  connect(_profile->cookieStore(), &QWebEngineCookieStore::cookieRemoved, this, &WebWidget::onCookieRemoved);

  _page = new ExtendedWebPage(_profile, _view);
  _view->setPage(_page);
  connect(_page, &QWebEnginePage::loadStarted, this, &WebWidget::onLoadStarted);
  connect(_page, &QWebEnginePage::loadFinished, this, &WebWidget::onLoadFinished);
  connect(_page, &ExtendedWebPage::error, this, &WebWidget::onPageError);
  connect(_page, &ExtendedWebPage::navigationRefused, this, &WebWidget::onNavigationRefused);

  _loadTimer.setSingleShot(true);
  connect(&_loadTimer, &QTimer::timeout, this, &WebWidget::onLoadTimeout);
  // The profile starts with an empty store and the mirror with an empty jar.
  clearCookies();
}

// What the page and the cookie store report while they go must not reach
// this widget, whose own members are gone by then; the page goes before
// its profile, which Chromium requires.
WebWidget::~WebWidget() {
  disconnect(_page, nullptr, this, nullptr);
  disconnect(_profile->cookieStore(), nullptr, this, nullptr);
  delete _page;
  _page = nullptr;
  delete _profile;
}

void WebWidget::loadUrl(const QUrl& url) {
  _page->setHome(url);
  // Cleared so that cookies arriving before this load finishes do not trigger navigateComplete for
  // the previous page.
  _loadedUrl = QUrl();
  startLoadTimer();
  _view->setUrl(url);
}

void WebWidget::clearCookies() {
  _profile->cookieStore()->deleteAllCookies();
  // The mirror is replaced rather than emptied entry by entry.
  _cookies.reset(new QNetworkCookieJar());
}

void WebWidget::deleteCookie(const QNetworkCookie& cookie, const QUrl& origin) {
  _profile->cookieStore()->deleteCookie(cookie, origin);
  _cookies->deleteCookie(cookie);
}

bool WebWidget::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      // Only widgets added directly to the view are watched; each one then reports its clicks and
      // keys here.
      if (watched == _view && child->isWidgetType()) child->installEventFilter(this);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
      if (_page != nullptr) _page->noteUserInput();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void WebWidget::startLoadTimer() {
  // A setting below 1 still gives one second.
  const int seconds = std::max(1, OverrideKeys::GetInt("LoginPageTimeoutSeconds"));
  _loadTimer.start(seconds * 1000);
}

// Every load the page starts, not only those from loadUrl, restarts the timer and may report its
// own error.
void WebWidget::onLoadStarted() {
  _loadedUrl = QUrl();
  _errorReported = false;
  startLoadTimer();
}

void WebWidget::onLoadFinished(bool ok) {
  _loadTimer.stop();
  if (!ok) {
    // A failed load that follows a refused navigation is expected and is not reported; the flag
    // covers that one failure.
    if (_refused) {
      _refused = false;
      return;
    }
    // Already reported by the page or by the time-out.
    if (_errorReported) return;
    _errorReported = true;
    QEL_TRACE(QEL_TRACE_ERROR, "Failed to load %s", _page->requestedUrl().toDisplayString().toUtf8().constData());
    emit error(QStringLiteral("Load failed"));
    return;
  }
  _loadedUrl = _page->url();
  emit navigateComplete(_loadedUrl, _cookies->cookiesForUrl(_loadedUrl));
}

void WebWidget::onPageError(const QString& error) {
  _errorReported = true;
  emit this->error(error);
}

void WebWidget::onNavigationRefused() { _refused = true; }

void WebWidget::onCookieAdded(const QNetworkCookie& cookie) {
  _cookies->insertCookie(cookie);
  if (_loadedUrl.isEmpty()) return;
  const QList<QNetworkCookie> cookies = _cookies->cookiesForUrl(_loadedUrl);
  for (const QNetworkCookie& applying : cookies) {
    // Re-emitted only when the new cookie is among those that apply to the loaded page, so the
    // owner also sees cookies set after the load finished.
    if (applying.hasSameIdentifier(cookie)) {
      emit navigateComplete(_loadedUrl, cookies);
      return;
    }
  }
}

void WebWidget::onCookieRemoved(const QNetworkCookie& cookie) { _cookies->deleteCookie(cookie); }

void WebWidget::onLoadTimeout() {
  // Set before stopping, so that a failed load reported after this does not become a second error.
  _errorReported = true;
  const int seconds = std::max(1, OverrideKeys::GetInt("LoginPageTimeoutSeconds"));
  QEL_TRACE(QEL_TRACE_ERROR, "The page %s did not load within %d seconds",
            _page->requestedUrl().toDisplayString().toUtf8().constData(), seconds);
  _view->stop();
  emit error(QStringLiteral("Time-out"));
}
