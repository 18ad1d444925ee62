/*
 * Builds the dialog's whole content in its constructor: a logo, a status widget given a new
 * UploadStatus, three buttons forwarded to the dialog's own signals, and a Close button. The
 * dialog then shows itself centred. The initial tab is only stored, for callers to read.
 */
#include "app/shell/OptionsDlgStandIn.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/AppUtils.h"
#include "app/ui/StatusWidget.h"
#include "app/ui/UploadStatus.h"

OptionsDlgStandIn::OptionsDlgStandIn(TabName initialTab) : QDialog(nullptr), _initialTab(initialTab) {
  setWindowTitle(QGuiApplication::applicationDisplayName());
  QVBoxLayout* layout = new QVBoxLayout(this);
  QLabel* logo = new QLabel(this);
  logo->setPixmap(QPixmap(":/img/PrefpaneLogo.png"));
  layout->addWidget(logo);
  StatusWidget* status = new StatusWidget(this);
  status->setMinimumWidth(320);
  layout->addWidget(status);
  status->setStatus(new UploadStatus);
  // Link clicks in the status widget leave through the dialog's own signal, so the main window
  // needs to connect only to the dialog.
  connect(status, &StatusWidget::openStatusLink, this, &OptionsDlgStandIn::openStatusLink);

  QHBoxLayout* row = new QHBoxLayout;
  QPushButton* player = new QPushButton(tr("Go to music player", "Options button"), this);
  QPushButton* setup = new QPushButton(tr("Change music source...", "Options button"), this);
  QPushButton* signOutButton = new QPushButton(tr("Sign Out", "Options button"), this);
  row->addWidget(player);
  row->addWidget(setup);
  row->addStretch();
  row->addWidget(signOutButton);
  layout->addLayout(row);
  connect(player, &QPushButton::clicked, this, &OptionsDlgStandIn::showZephrin);
  connect(setup, &QPushButton::clicked, this, &OptionsDlgStandIn::rerunUploadSetupWizard);
  // Signing out from here always asks for the sign-in dialog afterwards.
  connect(signOutButton, &QPushButton::clicked, this, [this] { emit signOut(true); });

  QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  layout->addWidget(buttons);
  // Close only rejects the dialog; there is no button that accepts it.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  AppUtils::ShowAndPositionInCenter(this);
}
