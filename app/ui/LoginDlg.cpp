/*
 * Builds the sign-in window around one LoginWidgetOAuth that fills it edge to edge. Both
 * loadComplete and a 250 ms timer call showDialog, and loginComplete accepts the dialog.
 */
#include "app/ui/LoginDlg.h"

#include "app/config/OverrideKeys.h"
#include "app/ui/AppUtils.h"
#include "app/ui/LoginWidgetOAuth.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QTimer>

LoginDlg::LoginDlg(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      _loginWidget(nullptr) {
  setObjectName(QStringLiteral("LoginDlg"));
  resize(500, 500);
  setMinimumSize(500, 450);
  QPalette colours = palette();
  colours.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
  colours.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
  colours.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  setPalette(colours);

  QHBoxLayout* layout = new QHBoxLayout(this);
  layout->setObjectName(QStringLiteral("horizontalLayout"));
  layout->setContentsMargins(0, 0, 0, 0);
  _loginWidget = new LoginWidgetOAuth(this);
  _loginWidget->setObjectName(QStringLiteral("ui_loginWidget"));
  _loginWidget->setMinimumSize(300, 400);
  layout->addWidget(_loginWidget);

  setWindowTitle(QGuiApplication::applicationDisplayName());
  // Replaces the 450 minimum height set above, whether the override is larger or smaller.
  setMinimumHeight(OverrideKeys::GetInt("LoginBrowserMinHeight"));

  connect(_loginWidget, &LoginWidgetOAuth::loginComplete, this, &LoginDlg::accept);
  connect(_loginWidget, &LoginWidgetOAuth::loadComplete, this, &LoginDlg::showDialog);
  QTimer::singleShot(250, this, &LoginDlg::showDialog);
}

void LoginDlg::showDialog() {
  // Whichever of the timer and loadComplete comes second returns here, so the window is not
  // centred again after it is shown.
  if (isVisible()) return;
  AppUtils::ShowAndPositionInCenter(this);
}
