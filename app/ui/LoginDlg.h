#ifndef BRELLOW_APP_UI_LOGINDLG_H
#define BRELLOW_APP_UI_LOGINDLG_H

#include <QDialog>

class LoginWidgetOAuth;

// The sign-in window: one sign-in widget, which starts signing in at once.
// The window shows itself when the first page has loaded, and 250 ms after
// its creation at the latest; it accepts when the sign-in succeeds.
class LoginDlg : public QDialog {
  Q_OBJECT

 public:
  explicit LoginDlg(QWidget* parent);

  LoginWidgetOAuth* loginWidget() const { return _loginWidget; }

 public slots:
  void showDialog();

 private:
  LoginWidgetOAuth* _loginWidget;
};

#endif
