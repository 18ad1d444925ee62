/*
 * Builds a dialog without parent that holds two plain-text lines and a Close button, then shows it
 * centred. The lines come from the main window's AccountSession and from TheConfig's
 * communication-problem flag.
 */
#include "app/shell/TroubleshooterStandIn.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "Core/AccountManager/AccountSession.h"
#include "app/config/ConfigManager.h"
#include "app/shell/MainWindow.h"
#include "app/ui/AppUtils.h"

TroubleshooterStandIn::TroubleshooterStandIn(MainWindow* mainWindow) : QDialog(nullptr) {
  setWindowTitle(QGuiApplication::applicationDisplayName());
  QVBoxLayout* layout = new QVBoxLayout(this);
  const bool signedIn = mainWindow->getAccountSession().IsLoggedIn();
  // TheConfig is read without a null check, so it must exist before this dialog is built.
  const bool problems = TheConfig->GetCommunicationProblems();
  QLabel* text = new QLabel(this);
  // Plain text keeps the translated lines from being read as rich text.
  text->setTextFormat(Qt::PlainText);
  text->setText(
      QStringList({signedIn ? tr("Signed in: yes", "Troubleshooter line") : tr("Signed in: no", "Troubleshooter line"),
                   problems ? tr("Connection to the service: failing lately", "Troubleshooter line")
                            : tr("Connection to the service: no problems", "Troubleshooter line")})
          .join('\n'));
  layout->addWidget(text);
  QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  layout->addWidget(buttons);
  // The Close button emits rejected, which closes the dialog.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  AppUtils::ShowAndPositionInCenter(this);
}
