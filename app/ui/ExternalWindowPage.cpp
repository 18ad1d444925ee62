/*
 * Stands in for each window the sign-in page opens. Its first main-frame navigation goes to
 * OpenInBrowser and the page schedules its own deletion; every navigation returns false, so the
 * page never loads anything.
 */
#include "app/ui/ExternalWindowPage.h"

#include "Shared/QelBase/QelTrace.h"
#include "app/ui/AppUtils.h"

ExternalWindowPage::ExternalWindowPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), _handled(false) {}

bool ExternalWindowPage::OpenInBrowser(const QUrl& url) {
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
    QEL_TRACE(QEL_TRACE_WARNING, "Refused to open %s in the browser", url.toDisplayString().toUtf8().constData());
    return false;
  }
  QEL_TRACE(QEL_TRACE_INFO, "Opening %s in the browser", url.toDisplayString().toUtf8().constData());
  return AppUtils::OpenUrl(url);
}

bool ExternalWindowPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  // _handled stops further navigations that arrive before the pending deletion runs from opening
  // anything more.
  if (isMainFrame && !_handled) {
    _handled = true;
    OpenInBrowser(url);
    deleteLater();
  }
  return false;
}

void ExternalWindowPage::javaScriptAlert(const QUrl&, const QString&) {}

bool ExternalWindowPage::javaScriptConfirm(const QUrl&, const QString&) { return false; }

bool ExternalWindowPage::javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) { return false; }
