#ifndef BRELLOW_APP_UI_EXTERNALWINDOWPAGE_H
#define BRELLOW_APP_UI_EXTERNALWINDOWPAGE_H

#include <QUrl>
#include <QWebEnginePage>

// What a page of the sign-in view gets when it asks for a new window
// (a link with a target, window.open): the new window's first navigation
// goes to the desktop's browser instead, and this page, which never shows
// anything, then goes away.
class ExternalWindowPage : public QWebEnginePage {
  Q_OBJECT

 public:
  ExternalWindowPage(QWebEngineProfile* profile, QObject* parent);

  // Opens `url` in the desktop's browser when it is HTTP or HTTPS; any other
  // scheme (file, javascript, data, a custom handler) is refused with a
  // warning, since the desktop would hand it to whatever program claims it.
  static bool OpenInBrowser(const QUrl& url);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  // A window nobody sees asks nobody anything: a "javascript:" address
  // runs in it without a navigation.
  void javaScriptAlert(const QUrl& securityOrigin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& securityOrigin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                        QString* result) override;

 private:
  bool _handled;
};

#endif
