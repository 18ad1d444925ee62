/*
 * The download tab shows the counts and state reported by a DownloadStatus, and each of its three
 * download links opens a window-modal location dialog before starting. chooseLocationAndDownload
 * builds that dialog around a DownloadLocationWidget and a LocationAcceptFilter, which closes it
 * only once the choice is stored. The dialog's finished signal reaches one of the two ...Chosen
 * slots. That slot deletes the dialog, emits startDownload on acceptance, and refreshes the
 * automatic-download controls from the config just written.
 */
#include "app/dialogs/DownloadWidget.h"

#include "app/config/ConfigManager.h"
#include "app/dialogs/DownloadLocationWidget.h"
#include "app/dialogs/LocationAcceptFilter.h"
#include "app/ui/AppUtils.h"
#include "app/ui/DownloadStatus.h"
#include "ui_DownloadWidget.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The help topic that explains downloads from the music player.
const int kDownloadHelpTopic = 8;

}  // namespace

DownloadWidget::DownloadWidget(QWidget* parent) : QWidget(parent), _ui(new Ui::DownloadWidget) {
  _ui->setupUi(this);
  // The label stays hidden until updateAutoDownloadControls, at the end of the constructor, shows
  // it when automatic download is on.
  _ui->ui_downloadPurchasedAutoLabel->hide();
  connect(_ui->ui_downloadAllButton, &QPushButton::clicked, this, &DownloadWidget::downloadAllButtonClicked);
  connect(_ui->ui_downloadPurchasedButton, &QPushButton::clicked, this,
          &DownloadWidget::downloadPurchasedButtonClicked);
  connect(_ui->ui_downloadPurchasedAutoLabel, &QLabel::linkActivated, this,
          &DownloadWidget::downloadPurchasedChangeClicked);

  // Connected before the first poll, so that the counts and buttons are
  // right from the start.
  connect(_ui->ui_downloadStatus, &StatusWidget::statusUpdated, this, &DownloadWidget::downloadStatusUpdated);
  connect(_ui->ui_downloadStatus, &StatusWidget::openStatusLink, this, &DownloadWidget::openStatusLink);
  auto* status = new DownloadStatus;
  status->requestServerCounts();
  _ui->ui_downloadStatus->setStatus(status);
  connect(_ui->ui_educationLabel, &QLabel::linkActivated, this, &DownloadWidget::learnMoreClicked);
  updateAutoDownloadControls();
}

DownloadWidget::~DownloadWidget() = default;

void DownloadWidget::downloadStatusUpdated(const Status& status) {
  // Only a DownloadStatus carries these counts; any other Status is ignored.
  const auto* download = dynamic_cast<const DownloadStatus*>(&status);
  if (download == nullptr) return;
  // When purchased downloads are off, both the manual controls and the automatic link are
  // disabled, whichever of them is shown.
  const bool purchased = download->isPurchasedDownloadEnabled();
  _ui->ui_downloadPurchasedManual->setEnabled(purchased);
  _ui->ui_downloadPurchasedAutoLabel->setEnabled(purchased);
  _ui->ui_downloadAllButtons->setEnabled(download->isLibraryDownloadEnabled());
  _ui->ui_purchasedCountLabel->setText(download->getPurchasedCountText());
  _ui->ui_allCountLabel->setText(download->getLibraryCountText());
}

void DownloadWidget::updateAutoDownloadControls() {
  const bool automatic = TheConfig->GetDownloadPurchasedAuto();
  // Exactly one of the two is shown: the manual controls when automatic download is off, or the
  // link describing the automatic settings when it is on.
  _ui->ui_downloadPurchasedManual->setHidden(automatic);
  _ui->ui_downloadPurchasedAutoLabel->setVisible(automatic);
  // The link text comes from the status; without a DownloadStatus, the previous text stays.
  const auto* download = dynamic_cast<const DownloadStatus*>(_ui->ui_downloadStatus->getStatus());
  if (download != nullptr) {
    _ui->ui_downloadPurchasedAutoLabel->setText(download->getAutoSettingsDescription());
    _ui->ui_downloadPurchasedAutoLabel->setToolTip(download->getAutoSettingsToolTip());
  }
}

// The flags per entry are: whole library (false, false), manual purchased (false, true), and the
// automatic link (true, true). So only the link path stores automatic download as on, and the
// whole-library path does not store it at all.
void DownloadWidget::downloadAllButtonClicked() { chooseLocationAndDownload(false, false); }

void DownloadWidget::downloadPurchasedButtonClicked() { chooseLocationAndDownload(false, true); }

void DownloadWidget::downloadPurchasedChangeClicked() { chooseLocationAndDownload(true, true); }

// exec blocks until the dialog finishes. The location widget is created with this as parent, but
// adding it to the dialog's layout moves it into the dialog, so it goes when the dialog is
// deleted.
void DownloadWidget::chooseLocationAndDownload(bool autoDownload, bool purchasesOnly) {
  auto* dialog = new QDialog(this);
  dialog->setWindowTitle(QGuiApplication::applicationDisplayName());
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(tr("Choose a download location"), dialog));
  auto* location = new DownloadLocationWidget(this, autoDownload);
  layout->addWidget(location);
  location->setPurchasesOnly(purchasesOnly);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Save)->setText(tr("Start download"));
  layout->addWidget(buttons);
  // Save goes through the filter, which accepts only when the location widget stored the choice;
  // Cancel rejects directly.
  auto* filter = new LocationAcceptFilter(dialog, location);
  connect(buttons, &QDialogButtonBox::accepted, filter, &LocationAcceptFilter::tryAccept);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // purchasesOnly picks the slot, and with it the arguments startDownload will carry.
  connect(dialog, &QDialog::finished, this,
          purchasesOnly ? &DownloadWidget::downloadPurchasedLocationChosen : &DownloadWidget::downloadAllLocationChosen);
  dialog->exec();
}

void DownloadWidget::downloadAllLocationChosen(int result) {
  // When called other than through a signal there is no dialog to delete, so nothing is done.
  if (sender() == nullptr) return;
  // deleteLater is used because finished is emitted while exec is still running on the dialog.
  sender()->deleteLater();
  // This starts a whole-library download that is not incremental.
  if (result == QDialog::Accepted) emit startDownload(false, false);
  updateAutoDownloadControls();
}

void DownloadWidget::downloadPurchasedLocationChosen(int result) {
  if (sender() == nullptr) return;
  sender()->deleteLater();
  // This starts a purchased-only download that is incremental.
  if (result == QDialog::Accepted) emit startDownload(true, true);
  // The controls are refreshed after every close, since an accepted dialog may have changed the
  // automatic setting.
  updateAutoDownloadControls();
}

void DownloadWidget::learnMoreClicked() { AppUtils::OpenHelpTopic(kDownloadHelpTopic); }
